/*
 * Collects the host's bytes into lines, records them and answers version, track and waypoint
 * commands by their prefix. Data passes from on_input through on_line and answer to send_text,
 * which may stretch it byte by byte. Script and fault can change while the simulator runs, so
 * these steps copy what they need under the mutex and send without it; holding it would deadlock
 * in the nested calls.
 */
#include "sim/magellan_sim.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace kestrix::sim {

// The XOR runs over the body without '$': "AB" gives 0x41 ^ 0x42 and so "$AB*03".
std::string MagellanSim::sentence(const std::string& body) {
  uint8_t sum = 0;
  for (char c : body) sum ^= static_cast<uint8_t>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

MagellanSim::MagellanSim(MagellanSimScript script) : script_(std::move(script)) {
  pty_.set_handler([this](PtyInstrument&, Bytes& input) { on_input(input); });
}

void MagellanSim::set_script(MagellanSimScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

void MagellanSim::set_fault(MagellanSimStage stage, MagellanSimFault fault, int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_stage_ = stage;
  fault_ = fault;
  fault_index_ = index;
}

std::vector<std::string> MagellanSim::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// Polls a copy of the record every 10 ms. Lines from before the call count too, so clear_record
// has to come first when a new one is meant; a timeout of 0 returns false without a look.
bool MagellanSim::wait_line(const std::string& prefix, int timeout_ms) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    for (const std::string& line : lines()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void MagellanSim::clear_record() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

// An unfinished line is kept in `line_` until its LF comes in a later call.
void MagellanSim::on_input(Bytes& input) {
  for (uint8_t byte : input) {
    if (byte == '\n') {
      std::string line = line_;
      line_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      on_line(line);
    } else {
      line_.push_back(static_cast<char>(byte));
    }
  }
  input.clear();
}

void MagellanSim::send_text(const std::string& text) {
  int delay;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delay = script_.byte_delay_us;
  }
  if (delay <= 0) {
    pty_.send(text);
    return;
  }
  for (char c : text) {
    pty_.send(std::string_view(&c, 1));
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
  }
}

void MagellanSim::on_line(const std::string& line) {
  MagellanSimScript script;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    script = script_;
  }
  if (script.handshake && line.rfind("$PMGNCSM", 0) != 0) {
    // The checksum of the host's sentence, as the receiver acknowledges it.
    const size_t star = line.find('*');
    // The host's own digits are echoed, not computed again: "$PMGNCMD,VERSION*28" is answered with
    // the body "PMGNCSM,28".
    send_text(sentence("PMGNCSM," + (star == std::string::npos ? "00" : line.substr(star + 1))));
  }
  if (line.rfind("$PMGNCMD,VERSION", 0) == 0) {
    // Answered in handshake mode too, and without an end sentence.
    answer(MagellanSimStage::kVersion, {script.version_body}, false);
  } else if (line.rfind("$PMGNCMD,TRACK", 0) == 0) {
    // In handshake mode the receiver waits for an acknowledgement the host never sends.
    if (!script.handshake) answer(MagellanSimStage::kTrack, script.track_bodies, script.send_end);
  } else if (line.rfind("$PMGNCMD,WAYPOINT", 0) == 0) {
    if (!script.handshake) {
      answer(MagellanSimStage::kWaypoints, script.waypoint_bodies, script.send_end);
    }
  }
}

void MagellanSim::answer(MagellanSimStage stage, const std::vector<std::string>& bodies, bool end) {
  MagellanSimFault fault;
  int index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The fault stays set and hits each answer of its stage until set_fault changes it.
    fault = fault_stage_ == stage ? fault_ : MagellanSimFault::kNone;
    index = fault_index_;
  }
  if (fault == MagellanSimFault::kSilence) return;
  if (fault == MagellanSimFault::kGarbage) {
    send_text("\x01\x7F garbage \x05\xFE\xEE noise 12,34,56\x02");
    return;
  }
  int n = 0;
  for (const std::string& body : bodies) {
    ++n;
    std::string text = sentence(body);
    if (n == index && fault == MagellanSimFault::kCutLine) {
      send_text(text.substr(0, text.size() / 2));
      return;
    }
    if (n == index && fault == MagellanSimFault::kBadChecksum) {
      const size_t star = text.find('*');
      // The second checksum digit is swapped for a different one: "*28" becomes "*20", "*30"
      // becomes "*31".
      text[star + 2] = text[star + 2] == '0' ? '1' : '0';
    }
    send_text(text);
  }
  if (end) send_text(sentence("PMGNCMD,END"));
}

}  // namespace kestrix::sim
