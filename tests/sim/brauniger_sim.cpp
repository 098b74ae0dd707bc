#include "sim/brauniger_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace kestrix::sim {
namespace {

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

unsigned checksum_of(const std::string& text) {
  unsigned sum = 0;
  for (char c : text) sum ^= static_cast<unsigned char>(c);
  return sum;
}

bool starts_with(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The checksum of a received "$...*hh" line is right.
bool checksum_ok(const std::string& line) {
  size_t star = line.rfind('*');
  if (line.empty() || line[0] != '$' || star == std::string::npos || star + 3 != line.size()) {
    return false;
  }
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", checksum_of(line.substr(1, star - 1)));
  return line.compare(star + 1, 2, hex) == 0;
}

}  // namespace

std::string brauniger_sim_sentence(const std::string& body) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", checksum_of(body));
  return "$" + body + "*" + hex + "\r\n";
}

std::string brauniger_sim_igc(const std::string& ddmmyy, int first_seconds, int points,
                              bool with_g_record, int step_seconds) {
  std::string text = "AFLY05094\r\nHFDTE" + ddmmyy + "\r\nHFPLTPILOT:Jane Pilot\r\n";
  text += "HFFTYFRTYPE:FLYTEC,COMPEO+\r\nI013638TAS\r\n";
  for (int i = 0; i < points; ++i) {
    const int t = (first_seconds + i * step_seconds) % 86400;
    char line[64];
    std::snprintf(line, sizeof line, "B%02d%02d%02d46%02d%03dN007%02d%03dEA%05d%05d000\r\n",
                  t / 3600, t / 60 % 60, t % 60, 30 + i % 20, (i * 37) % 1000, 10 + i % 30,
                  (i * 53) % 1000, 1000 + i, 1100 + i);
    text += line;
  }
  if (with_g_record) text += "G0860B06E0574FE6FD3B60B8306B82463\r\nG83F387C06B0E79BBE5CA99\r\n";
  return text;
}

std::string brauniger_sim_waypoint(const std::string& lat, char ns, const std::string& lon, char ew,
                                   const std::string& id, const std::string& name, int altitude) {
  return brauniger_sim_sentence("PBRWPS," + lat + "," + std::string(1, ns) + "," + lon + "," +
                                std::string(1, ew) + "," + id + "," + name + "," +
                                std::to_string(altitude));
}

BraunigerSim::BraunigerSim(BraunigerSimScript script) : script_(std::move(script)) {
  pty_.set_handler([this](PtyInstrument&, Bytes& input) { on_input(input); });
}

void BraunigerSim::set_script(BraunigerSimScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

void BraunigerSim::set_fault(BraunigerSimFault fault, BraunigerSimRequest request, int nth) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  fault_request_ = request;
  fault_nth_ = nth;
  for (int& c : counts_) c = 0;
}

void BraunigerSim::set_cut_after(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  cut_after_ = bytes;
}

void BraunigerSim::set_slow_pause_ms(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  slow_pause_ms_ = ms;
}

std::vector<std::string> BraunigerSim::host_sentences() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_sentences_;
}
std::vector<std::string> BraunigerSim::waypoint_uploads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waypoint_uploads_;
}
std::vector<std::string> BraunigerSim::ctr_uploads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ctr_uploads_;
}
int BraunigerSim::host_checksum_errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return checksum_errors_;
}
int BraunigerSim::requests_without_xon() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return without_xon_;
}
LineSettings BraunigerSim::settings_at_first_request() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return first_settings_;
}
bool BraunigerSim::saw_request() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return saw_request_;
}
std::vector<std::string> BraunigerSim::served_flights() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return served_flights_;
}

void BraunigerSim::on_input(Bytes& input) {
  // Lines run from '$' to LF; an XON byte may come before the '$'.
  for (;;) {
    size_t start = 0;
    while (start < input.size() && input[start] != '$') ++start;
    const bool after_xon = start > 0 && input[start - 1] == static_cast<uint8_t>(kXon);
    if (start == input.size()) {
      // Keep a trailing XON: the '$' of its request may come in the next read.
      const bool keep_xon = !input.empty() && input.back() == static_cast<uint8_t>(kXon);
      input.assign(keep_xon ? 1 : 0, static_cast<uint8_t>(kXon));
      return;
    }
    size_t end = start;
    while (end < input.size() && input[end] != '\n') ++end;
    if (end == input.size()) {
      input.erase(input.begin(), input.begin() + static_cast<long>(after_xon ? start - 1 : start));
      return;
    }
    std::string line(input.begin() + static_cast<long>(start),
                     input.begin() + static_cast<long>(end));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    input.erase(input.begin(), input.begin() + static_cast<long>(end + 1));
    on_line(line, after_xon);
  }
}

void BraunigerSim::on_line(const std::string& line, bool after_xon) {
  BraunigerSimScript script;
  bool record_only = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    host_sentences_.push_back(line);
    if (!checksum_ok(line)) ++checksum_errors_;
    script = script_;
    const bool upload = starts_with(line, "$PBRWPR,") || starts_with(line, "$PBRCTRW,");
    if (!upload) {
      if (!after_xon) ++without_xon_;
      if (!saw_request_) {
        saw_request_ = true;
        first_settings_ = pty_.line_settings();
      }
    }
    if (starts_with(line, "$PBRWPR,")) {
      waypoint_uploads_.push_back(line);
      record_only = true;
    }
  }
  if (record_only) return;

  if (starts_with(line, "$PBRSNP,")) {
    answer(BraunigerSimRequest::kProduct,
           brauniger_sim_sentence("PBRSNP," + script.device_name + "," + script.pilot_name + "," +
                                  script.serial_number + "," + script.software_version));
  } else if (starts_with(line, "$PBRTL,")) {
    std::string text;
    const size_t count = script.flights.size();
    for (size_t i = 0; i < count; ++i) {
      const BraunigerSimFlight& f = script.flights[i];
      text += brauniger_sim_sentence("PBRTL," + std::to_string(count) + "," + std::to_string(i) +
                                     "," + f.date + "," + f.start + "," + f.duration);
    }
    answer(BraunigerSimRequest::kFlightList, text);
  } else if (starts_with(line, "$PBRTR,") || starts_with(line, "$PBRIGC,")) {
    size_t index = 0;
    if (starts_with(line, "$PBRTR,") && line.size() >= 9) {
      index = static_cast<size_t>((line[7] - '0') * 10 + (line[8] - '0'));
    }
    answer(BraunigerSimRequest::kFlight,
           index < script.flights.size() ? script.flights[index].igc : std::string());
  } else if (starts_with(line, "$PBRWPS,")) {
    std::string text;
    for (const std::string& s : script.waypoint_sentences) text += s;
    answer(BraunigerSimRequest::kWaypoints, text);
  } else if (starts_with(line, "$PBRCTR,")) {
    std::string text;
    for (const std::string& s : script.ctr_sentences) text += s;
    text += brauniger_sim_sentence("PBRANS,1");
    answer(BraunigerSimRequest::kCtrList, text);
  } else if (starts_with(line, "$PBRCTRW,")) {
    // "$PBRCTRW,LLL,NNN,...": the last line of an airspace is acknowledged.
    int lines = 0, index = 0;
    bool last = false;
    char status = '1';
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ctr_uploads_.push_back(line);
      if (std::sscanf(line.c_str(), "$PBRCTRW,%d,%d", &lines, &index) == 2 && index == lines - 1) {
        last = true;
        if (acks_sent_ < script.ack_statuses.size()) status = script.ack_statuses[acks_sent_];
        ++acks_sent_;
      }
    }
    if (last) {
      answer(BraunigerSimRequest::kCtrAck,
             brauniger_sim_sentence("PBRANS," + std::string(1, status)));
    }
  }
}

void BraunigerSim::answer(BraunigerSimRequest request, std::string text) {
  BraunigerSimFault fault = BraunigerSimFault::kNone;
  int pause_ms = 0;
  size_t cut_after = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int n = ++counts_[static_cast<int>(request)];
    if (fault_request_ == request) {
      if (fault_ == BraunigerSimFault::kAnswerOnlyRetry) {
        if (n == 1) return;
      } else if (n == fault_nth_) {
        fault = fault_;
      }
    }
    pause_ms = slow_pause_ms_;
    cut_after = cut_after_;
  }
  bool closing_xon = true;
  switch (fault) {
    case BraunigerSimFault::kNone:
    case BraunigerSimFault::kAnswerOnlyRetry:
    case BraunigerSimFault::kSlow:
      break;
    case BraunigerSimFault::kSilence:
      return;
    case BraunigerSimFault::kGarbage: {
      std::string garbage(std::max<size_t>(text.size(), 64), '\0');
      unsigned value = 0xA5;
      for (char& c : garbage) {
        value = (value * 37 + 11) & 0xFF;
        c = static_cast<char>(value == 0x11 || value == 0x13 || value == '$' ? 0xFE : value);
      }
      text = garbage;
      break;
    }
    case BraunigerSimFault::kCutLine:
      if (cut_after < text.size()) {
        text.resize(cut_after);
      } else {
        text.resize(text.size() / 2);
        if (!text.empty() && text.back() == '\n') text.pop_back();
      }
      closing_xon = false;
      break;
    case BraunigerSimFault::kCutAtLineEnd: {
      size_t at = text.find('\n', text.size() / 2);
      text.resize(at == std::string::npos ? text.size() : at + 1);
      closing_xon = false;
      break;
    }
    case BraunigerSimFault::kBadChecksum: {
      size_t star = text.find('*');
      if (star != std::string::npos && star + 2 < text.size()) {
        text[star + 2] = text[star + 2] == '0' ? '1' : '0';
      }
      break;
    }
    case BraunigerSimFault::kXoffHeld:
      pty_.hold_xoff();
      return;
  }
  if (request == BraunigerSimRequest::kFlight) {
    std::lock_guard<std::mutex> lock(mutex_);
    served_flights_.push_back(text);
  }
  pty_.send(std::string(1, kXoff));
  if (fault == BraunigerSimFault::kSlow) {
    for (size_t at = 0; at < text.size(); at += 1000) {
      pty_.send(text.substr(at, 1000));
      pty_.send(std::string(1, kXon));
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      pty_.send(std::string(1, kXoff));
    }
  } else {
    // In pieces, so a long flight never meets the writer's deadline.
    for (size_t at = 0; at < text.size(); at += 4096) pty_.send(text.substr(at, 4096));
  }
  if (closing_xon) pty_.send(std::string(1, kXon));
}

}  // namespace kestrix::sim
