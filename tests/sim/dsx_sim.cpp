#include "sim/dsx_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace kestrix::sim {
namespace {

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DsxSim::DsxSim(DsxSimScript script) : script_(std::move(script)) {
  pty_.set_handler([this](PtyInstrument&, Bytes& input) { on_input(input); });
}

void DsxSim::set_fault(DsxSimFault fault, DsxSimRequest request, int nth) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  fault_request_ = request;
  fault_nth_ = nth;
  for (int& c : counts_) c = 0;
}

std::vector<std::string> DsxSim::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<std::string> DsxSim::wrong_rate_commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wrong_rate_;
}

std::vector<uint32_t> DsxSim::command_rates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rates_;
}

std::vector<DsxSim::Write> DsxSim::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

void DsxSim::on_input(Bytes& input) {
  for (;;) {
    const auto cr = std::find(input.begin(), input.end(), static_cast<uint8_t>('\r'));
    if (cr == input.end()) return;
    std::string command(input.begin(), cr);
    input.erase(input.begin(), cr + 1);
    on_command(command);
  }
}

void DsxSim::on_command(const std::string& command) {
  DsxSimScript script;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t line_rate = pty_.line_settings().baud_rate;
    if (line_rate != rate_) {
      wrong_rate_.push_back(command);
      return;
    }
    commands_.push_back(command);
    rates_.push_back(line_rate);
    script = script_;
    if (command == "V4") rate_ = 38400;
    if (command == "V0") rate_ = 9600;
    if (!command.empty() && (command[0] == 'H' || command[0] == 'C')) {
      const long long now = now_ms();
      writes_.push_back({command, last_write_ms_ < 0 ? 0 : now - last_write_ms_});
      last_write_ms_ = now;
    }
  }
  if (command == "V1") {
    answer(DsxSimRequest::kWake, "Conn\n\r\r\n#", false);
  } else if (command == "FL") {
    std::string text = script.list_text;
    if (text.empty()) {
      for (const DsxSimTrack& t : script.tracks) {
        char line[64];
        std::snprintf(line, sizeof line, "%03d recs n.%06d", t.number, t.records);
        text += line + t.list_tail + "\r\n";
      }
      text += "#";
    }
    answer(DsxSimRequest::kTrackList, text, false);
  } else if (command.size() == 4 && command[0] == 'F') {
    const int number = std::atoi(command.c_str() + 1);
    for (const DsxSimTrack& t : script.tracks) {
      if (t.number == number) answer(DsxSimRequest::kTrack, "\r\n#" + t.igc, true);
    }
  } else if (command.size() == 2 && command[0] == 'E' && command[1] >= '1' && command[1] <= '5') {
    answer(DsxSimRequest::kField, script.fields[static_cast<size_t>(command[1] - '1')] + "\r\n",
           false);
  }
}

void DsxSim::answer(DsxSimRequest request, std::string text, bool is_track) {
  DsxSimFault fault = DsxSimFault::kNone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int n = ++counts_[static_cast<int>(request)];
    if (fault_request_ == request) {
      if (fault_ == DsxSimFault::kAnswerOnlyRetry) {
        if (n == 1) return;
      } else if (n == fault_nth_) {
        fault = fault_;
      }
    }
  }
  if (is_track && fault != DsxSimFault::kNoEndLine) text += "ZZZZ\r\n";
  switch (fault) {
    case DsxSimFault::kNone:
    case DsxSimFault::kAnswerOnlyRetry:
    case DsxSimFault::kNoEndLine:
      break;
    case DsxSimFault::kSilence:
      return;
    case DsxSimFault::kGarbage: {
      std::string garbage(std::max<size_t>(text.size(), 64), '\0');
      unsigned value = 0x3C;
      for (char& c : garbage) {
        value = (value * 37 + 11) & 0xFF;
        c = static_cast<char>(value == '#' || value == '\r' ? 0xFE : value);
      }
      text = garbage;
      break;
    }
    case DsxSimFault::kCutLine:
      text.resize(text.size() / 2);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      break;
    case DsxSimFault::kSlow:
      for (size_t at = 0; at < text.size(); at += 200) {
        pty_.send(std::string_view(text).substr(at, 200));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
      return;
  }
  if (request == DsxSimRequest::kWake && fault == DsxSimFault::kNone) {
    // Noise, then the answer in pieces: only the whole sequence counts.
    pty_.send(
        "Con\x01"
        "C");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty_.send(text.substr(0, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty_.send(text.substr(3));
    return;
  }
  pty_.send(text);
}

}  // namespace kestrix::sim
