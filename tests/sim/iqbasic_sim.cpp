/*
 * Turns the host's bytes into lines, matches each against fixed request strings and sends the
 * scripted reply, altered by a fault if one is due. The terminal's handler drives it: on_input
 * cuts the lines, on_line records them and picks the reply text, and answer counts the request,
 * applies the fault and sends. The mutex is not recursive, so on_line copies the script and lets
 * go of the lock before answer takes it again. Lines that match no request are recorded and get no
 * reply.
 */
#include "sim/iqbasic_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace kestrix::sim {
namespace {

bool starts_with(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// The low byte goes first: serial 1137 is 0x00000471, so four pairs give "RPA_00_71040000".
// `pairs` must be 4 or less, since shifting a 32-bit value by 32 bits is undefined.
std::string iqbasic_sim_hex_reply(int n, uint32_t value, int pairs) {
  char text[48];
  int at = std::snprintf(text, sizeof text, "RPA_%02d_", n);
  for (int i = 0; i < pairs; ++i) {
    at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%02X",
                        static_cast<unsigned>((value >> (8 * i)) & 0xFF));
  }
  return std::string(text) + "\r\n";
}

IqBasicSim::IqBasicSim(IqBasicSimScript script) : script_(std::move(script)) {
  pty_.set_handler([this](PtyInstrument&, Bytes& input) { on_input(input); });
}

void IqBasicSim::set_fault(IqBasicSimFault fault, IqBasicSimRequest request, int nth) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  fault_request_ = request;
  fault_nth_ = nth;
  // Counting starts afresh, so `nth` means the nth such request after this call.
  for (int& c : counts_) c = 0;
}

std::vector<std::string> IqBasicSim::host_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return host_lines_;
}

std::vector<std::string> IqBasicSim::stored_waypoints() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stored_;
}

LineSettings IqBasicSim::settings_at_first_request() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return first_settings_;
}

// Bytes after the last LF stay in `input` as the start of a line still to be completed.
void IqBasicSim::on_input(Bytes& input) {
  for (;;) {
    const auto lf = std::find(input.begin(), input.end(), static_cast<uint8_t>('\n'));
    if (lf == input.end()) return;
    std::string line(input.begin(), lf);
    input.erase(input.begin(), lf + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    on_line(line);
  }
}

void IqBasicSim::on_line(const std::string& line) {
  IqBasicSimScript script;
  bool waypoint = false;
  std::string store_reply = " Done";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    host_lines_.push_back(line);
    if (!saw_request_) {
      saw_request_ = true;
      first_settings_ = pty_.line_settings();
    }
    script = script_;
    // The flag is read before it is renewed: the line after "ACT_32_00" is stored as a waypoint
    // whatever it says, even if it looks like a request.
    waypoint = next_is_waypoint_;
    next_is_waypoint_ = line == "ACT_32_00";
    if (waypoint) {
      stored_.push_back(line);
      if (replies_sent_ < script.store_replies.size())
        store_reply = script.store_replies[replies_sent_];
      ++replies_sent_;
    }
  }
  if (waypoint) {
    answer(IqBasicSimRequest::kStore, store_reply + "\r\n");
  } else if (line == "RPA_00") {
    answer(IqBasicSimRequest::kSerial, iqbasic_sim_hex_reply(0, script.serial, 4));
  } else if (line == "RPA_01") {
    answer(IqBasicSimRequest::kType, iqbasic_sim_hex_reply(1, script.device_type, 1));
  } else if (line == "RPA_02") {
    answer(IqBasicSimRequest::kSoftware, iqbasic_sim_hex_reply(2, script.software, 2));
  } else if (line == "ACT_20_  ") {
    std::string text;
    for (const IqBasicSimTrack& t : script.tracks) text += t.list_line + "\r\n";
    answer(IqBasicSimRequest::kTrackList, text);
  } else if (starts_with(line, "ACT_21_") && line.size() == 9) {
    const int high = hex_value(line[7]), low = hex_value(line[8]);
    std::string text;
    // An unknown reference or a bad hex digit leaves the text empty. For "ACT_21_1A" the digits 1
    // and 10 give reference 26.
    if (high >= 0 && low >= 0) {
      const auto reference = static_cast<uint32_t>(high * 16 + low);
      for (const IqBasicSimTrack& t : script.tracks) {
        if (t.reference == reference) text = t.igc;
      }
    }
    answer(IqBasicSimRequest::kTrack, text);
  } else if (line == "ACT_31_00") {
    std::string text;
    for (const std::string& w : script.waypoint_lines) text += w + "\r\n";
    if (!script.waypoint_end.empty()) text += script.waypoint_end + "\r\n";
    answer(IqBasicSimRequest::kWaypoints, text);
  }
}

void IqBasicSim::answer(IqBasicSimRequest request, std::string text) {
  IqBasicSimFault fault = IqBasicSimFault::kNone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int n = ++counts_[static_cast<int>(request)];
    if (fault_request_ == request) {
      if (fault_ == IqBasicSimFault::kAnswerOnlyRetry) {
        if (n == 1) return;
      } else if (n == fault_nth_) {
        fault = fault_;
      }
    }
  }
  switch (fault) {
    case IqBasicSimFault::kNone:
    case IqBasicSimFault::kAnswerOnlyRetry:
      break;
    case IqBasicSimFault::kSilence:
      return;
    case IqBasicSimFault::kGarbage: {
      // A fixed generator makes the noise repeatable: 0x5A gives 90 * 37 + 11 = 3341, whose low
      // byte is 0x0D, then 0xEC. LF would end the line early, and 0x11 and 0x13 are XON and XOFF,
      // which a terminal may swallow, so these become 0xFE.
      std::string garbage(std::max<size_t>(text.size(), 64), '\0');
      unsigned value = 0x5A;
      for (char& c : garbage) {
        value = (value * 37 + 11) & 0xFF;
        c = static_cast<char>(value == '\n' || value == 0x11 || value == 0x13 ? 0xFE : value);
      }
      text = garbage + "\r\n";
      break;
    }
    case IqBasicSimFault::kCutLine: {
      // " Done\r\n" has 7 characters and is cut to " Do". Line ends left at the cut are dropped
      // too, or the host would get a whole last line.
      text.resize(text.size() / 2);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      break;
    }
    case IqBasicSimFault::kBadHex: {
      // The search starts past the underscore of "RPA_": in "RPA_00_71040000" it finds index 6,
      // and the 7 after it becomes G.
      const size_t at = text.find('_', 4);
      if (at != std::string::npos && at + 1 < text.size()) text[at + 1] = 'G';
      break;
    }
    case IqBasicSimFault::kSlow: {
      for (size_t at = 0; at < text.size(); at += 300) {
        pty_.send(std::string_view(text).substr(at, 300));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
      return;
    }
  }
  pty_.send(text);
}

}  // namespace kestrix::sim
