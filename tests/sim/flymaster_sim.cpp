#include "sim/flymaster_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/timebase.h"

namespace kestrix::sim {
namespace {

std::string two(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

SystemTime calendar_of(uint32_t seconds) {
  SystemTime t;
  timestamp_to_systemtime(TimeStamp{seconds, 0}, t);
  return t;
}

// The start as the download request names it: YYMMDDhhmmss.
std::string start_digits(uint32_t start) {
  SystemTime t = calendar_of(start);
  return two(t.year - 2000) + two(t.month) + two(t.day) + two(t.hour) + two(t.minute) +
         two(t.second);
}

std::string hms(uint32_t seconds) {
  return two(static_cast<int>(seconds / 3600)) + ":" + two(static_cast<int>(seconds / 60 % 60)) +
         ":" + two(static_cast<int>(seconds % 60));
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    fields.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

Bytes garbage(size_t size) {
  Bytes bytes;
  uint8_t value = 0x5A;
  while (bytes.size() < std::max<size_t>(size, 24)) {
    value = static_cast<uint8_t>(value * 73 + 41);
    // Nothing that could start a sentence, end a line, start a packet or hold the line.
    if (value == '$' || value == '\n' || value == '\r' || (value >= 0xA0 && value <= 0xA3) ||
        value == 0x11 || value == 0x13)
      continue;
    bytes.push_back(value);
  }
  return bytes;
}

}  // namespace

std::string FlymasterSim::sentence(const std::string& body) {
  uint8_t sum = 0;
  for (char c : body) sum ^= static_cast<uint8_t>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

FlymasterSim::FlymasterSim(FlymasterSimScript script) : script_(std::move(script)) {
  pty_.set_handler([this](PtyInstrument&, Bytes& input) { on_input(input); });
}

void FlymasterSim::set_script(FlymasterSimScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

void FlymasterSim::set_fault(FlymasterSimStage stage, FlymasterSimFault fault, int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  stage_ = stage;
  fault_ = fault;
  fault_index_ = index;
  stage_requests_ = 0;
}

void FlymasterSim::set_cut_after(long bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  cut_after_ = bytes;
  track_bytes_sent_ = 0;
}

std::vector<std::string> FlymasterSim::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

Bytes FlymasterSim::answers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_;
}

bool FlymasterSim::wait_line(const std::string& prefix, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : lines()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void FlymasterSim::clear_record() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  answers_.clear();
}

void FlymasterSim::send_bytes(const Bytes& bytes) {
  if (script_.byte_delay_us <= 0) {
    pty_.send(bytes);
    return;
  }
  for (uint8_t b : bytes) {
    pty_.send(Bytes{b});
    std::this_thread::sleep_for(std::chrono::microseconds(script_.byte_delay_us));
  }
}

void FlymasterSim::on_input(Bytes& input) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint8_t b : input) {
    if (line_.empty() && b >= 0xB1 && b <= 0xB3) {
      answers_.push_back(b);
      if (transfer_ == nullptr) continue;
      if (b == 0xB1) {
        ++next_packet_;
        send_next_packet();
      } else {
        transfer_ = nullptr;
      }
      continue;
    }
    if (b == '\n') {
      std::string line = line_;
      line_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      on_line(line);
      continue;
    }
    line_.push_back(static_cast<char>(b));
    if (line_.size() > 400) line_.clear();
  }
  input.clear();
}

void FlymasterSim::answer(FlymasterSimStage stage, const Bytes& reply) {
  if (!fault_here(stage)) {
    send_bytes(reply);
    return;
  }
  switch (fault_) {
    case FlymasterSimFault::kSilence:
    case FlymasterSimFault::kNoAck:
      return;
    case FlymasterSimFault::kGarbage:
      send_bytes(garbage(reply.size()));
      return;
    case FlymasterSimFault::kCutPacket:
      send_bytes(Bytes(reply.begin(), reply.begin() + static_cast<long>(reply.size() / 2)));
      return;
    case FlymasterSimFault::kBadChecksum: {
      Bytes bad = reply;
      for (size_t i = 0; i + 1 < bad.size(); ++i) {
        if (bad[i] == '*') {
          bad[i + 1] = bad[i + 1] == '0' ? '1' : '0';
          break;
        }
      }
      send_bytes(bad);
      return;
    }
    case FlymasterSimFault::kAnswerOnlyRetry:
      if (stage_requests_ > 1) send_bytes(reply);
      return;
    default:
      send_bytes(reply);
      return;
  }
}

void FlymasterSim::send_track_data(const Bytes& data) {
  if (cut_after_ < 0) {
    send_bytes(data);
    return;
  }
  long room = cut_after_ - track_bytes_sent_;
  if (room <= 0) return;
  size_t count = std::min<size_t>(data.size(), static_cast<size_t>(room));
  track_bytes_sent_ += static_cast<long>(count);
  send_bytes(Bytes(data.begin(), data.begin() + static_cast<long>(count)));
}

void FlymasterSim::send_next_packet() {
  if (transfer_ == nullptr || stopped_) return;
  if (next_packet_ >= transfer_->packets.size()) {
    transfer_ = nullptr;
    send_track_data(Bytes{0xA3, 0xA3});
    return;
  }
  Bytes packet = transfer_->packets[next_packet_];
  const bool here = fault_here(FlymasterSimStage::kTrackDownload) &&
                    static_cast<int>(next_packet_) + 1 >= fault_index_;
  if (here) {
    switch (fault_) {
      case FlymasterSimFault::kSilence:
        stopped_ = true;
        return;
      case FlymasterSimFault::kCutPacket:
        stopped_ = true;
        packet.resize(packet.size() / 2);
        break;
      case FlymasterSimFault::kBadChecksum:
        if (static_cast<int>(next_packet_) + 1 == fault_index_) packet.back() ^= 0x5A;
        break;
      case FlymasterSimFault::kGarbage:
        if (static_cast<int>(next_packet_) + 1 == fault_index_) {
          // Stray bytes before the packet; a sound reader skips them.
          Bytes stray = garbage(8);
          send_track_data(stray);
        }
        break;
      default:
        break;
    }
  }
  send_track_data(packet);
}

void FlymasterSim::on_line(const std::string& line) {
  lines_.push_back(line);
  const FlymasterSimScript& s = script_;
  auto count_request = [&](FlymasterSimStage stage) {
    if (stage_ == stage) ++stage_requests_;
  };
  if (line.rfind("$PFMSNP,", 0) == 0 || line.rfind("$PBRSNP,", 0) == 0) {
    // A current instrument answers both requests, an older one only the
    // request of the Brauniger/Flytec family.
    const bool asks_new = line[2] == 'F';
    if (asks_new && !s.new_protocol) return;
    count_request(FlymasterSimStage::kIdentity);
    std::string id = asks_new ? "PFMSNP" : "PBRSNP";
    answer(FlymasterSimStage::kIdentity,
           bytes_of(sentence(id + "," + s.model + ",0," + s.serial + "," + s.firmware + ",1")));
    return;
  }
  if (line.rfind("$PFMDNL,LST", 0) == 0) {
    count_request(FlymasterSimStage::kTrackList);
    std::string reply;
    for (size_t i = 0; i < s.tracks.size(); ++i) {
      const FlymasterSimTrack& t = s.tracks[i];
      SystemTime c = calendar_of(t.start);
      int index = t.index >= 0 ? t.index : static_cast<int>(i);
      reply +=
          sentence("PFMLST," + std::to_string(s.tracks.size()) + "," + std::to_string(index) + "," +
                   two(c.day) + "." + two(c.month) + "." + two(c.year - 2000) + "," + two(c.hour) +
                   ":" + two(c.minute) + ":" + two(c.second) + "," + hms(t.duration));
    }
    answer(FlymasterSimStage::kTrackList, bytes_of(reply));
    return;
  }
  if (line.rfind("$PFMDNL,", 0) == 0 && line.size() >= 20) {
    std::string digits = line.substr(8, 12);
    const FlymasterSimTrack* track = nullptr;
    for (const FlymasterSimTrack& t : s.tracks) {
      if (start_digits(t.start) == digits) track = &t;
    }
    if (track == nullptr) return;
    count_request(FlymasterSimStage::kTrackDownload);
    const bool blocks = line.size() >= 22 && (line.substr(20) == ",2" || line.substr(20) == ",4");
    if (!blocks) {
      transfer_ = track;
      next_packet_ = 0;
      stopped_ = false;
      if (fault_here(FlymasterSimStage::kTrackDownload) &&
          fault_ == FlymasterSimFault::kAnswerOnlyRetry && stage_requests_ == 1) {
        transfer_ = nullptr;
        return;
      }
      send_next_packet();
      return;
    }
    Bytes log = track->log;
    if (fault_here(FlymasterSimStage::kTrackDownload)) {
      switch (fault_) {
        case FlymasterSimFault::kSilence:
          return;
        case FlymasterSimFault::kCutPacket:
          log.resize(log.size() / 2);
          break;
        case FlymasterSimFault::kBadChecksum:
          if (log.size() > 100) log[100] ^= 0x01;
          break;
        case FlymasterSimFault::kGarbage:
          log = garbage(log.size());
          break;
        default:
          break;
      }
    }
    send_track_data(log);
    return;
  }
  if (line.rfind("$PFMWPL", 0) == 0) {
    count_request(FlymasterSimStage::kWaypoints);
    std::string reply;
    for (const std::string& body : s.waypoint_bodies) reply += sentence(body);
    answer(FlymasterSimStage::kWaypoints, bytes_of(reply));
    return;
  }
  if (line.rfind("$PFMWPR,", 0) == 0) {
    count_request(FlymasterSimStage::kUploadAck);
    if (!s.ack_uploads) return;
    std::vector<std::string> fields = split(line.substr(1, line.find('*') - 1));
    std::string name = fields.size() > 6 ? fields[6] : "";
    if (fault_here(FlymasterSimStage::kUploadAck) && fault_ == FlymasterSimFault::kWrongName)
      name = "SOMETHING ELSE  ";
    std::string reply;
    if (s.firmware == "1.14") {
      reply = sentence("PFMWPR," + name);
    } else {
      for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = ' ';
      }
      reply = sentence("PFMWPR,ACK," + name);
    }
    answer(FlymasterSimStage::kUploadAck, bytes_of(reply));
    return;
  }
  // The settings sentences and the power-off are only recorded.
}

}  // namespace kestrix::sim
