/*
 * Plays the logger's side of a transfer: short sentences are answered at once from the terminal's
 * handler, while a rate sentence starts a packet stream on the sender thread. A resume request has
 * to come before the rate sentence, because stream copies `resume_from_` when it starts; the value
 * then stays until another request changes it. The mutex covers the recorded lines, the rates and
 * the resume point; `script_` does not change after construction and is read without it.
 */
#include "sim/logit_sim.h"

#include <chrono>
#include <cstdio>

#include "sim/mlr_sim.h"

namespace kestrix::sim {
namespace {

void pause_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The XOR leaves out the leading '$' and is written in lower-case hex: "$AB" gives 0x41 ^ 0x42, so
// "*03". The bad form flips four bits and so cannot match: "*59".
std::string with_xor(const std::string& body, bool bad) {
  uint8_t sum = 0;
  for (size_t i = 1; i < body.size(); ++i) sum ^= static_cast<uint8_t>(body[i]);
  if (bad) sum ^= 0x5A;
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02x\r\n", sum);
  return body + tail;
}

uint32_t rate_of(const std::string& line) {
  if (line.rfind("$PMLR,24,02,0103,", 0) == 0) return 115200;
  if (line.rfind("$PMLR,24,02,0102,", 0) == 0) return 57600;
  if (line.rfind("$PMLR,24,02,0101,", 0) == 0) return 38400;
  if (line.rfind("$PMLR,24,02,0100,", 0) == 0) return 19200;
  if (line == "$PMLR,24,02,0110,0388") return 4800;
  return 0;
}

}  // namespace

// A kind other than D, F or R makes a data packet: a zero, the record count in one byte, then the
// records. The 16-bit sum covers the bytes before it and goes high byte first; an end packet with
// sequence 200 adds up to 645, sent as 02 85.
Bytes logit_packet(uint8_t sequence, char kind, const std::vector<Bytes>& records) {
  Bytes packet = {0x8B, sequence, 'T', 0x01};
  const std::string word = kind == 'D'   ? "DEBUT"
                           : kind == 'F' ? "FIN"
                           : kind == 'R' ? "RESTART"
                                         : "";
  if (!word.empty()) {
    packet.insert(packet.end(), word.begin(), word.end());
  } else {
    packet.push_back(0);
    packet.push_back(static_cast<uint8_t>(records.size()));
    for (const Bytes& record : records) packet.insert(packet.end(), record.begin(), record.end());
  }
  uint16_t sum = 0;
  for (uint8_t b : packet) sum = static_cast<uint16_t>(sum + b);
  packet.push_back(static_cast<uint8_t>(sum >> 8));
  packet.push_back(static_cast<uint8_t>(sum));
  packet.push_back('\r');
  packet.push_back('\n');
  return packet;
}

std::string logit_idgps_reply(const std::array<std::string, 4>& fields, bool bad_checksum) {
  std::string body = "$PMLR,IDGPS,01";
  for (const std::string& field : fields) body += "," + field;
  return with_xor(body, bad_checksum);
}

std::string logit_point_count_reply(int64_t count) {
  return with_xor("$PMLR,NUMTRACKPOINTS," + std::to_string(count), false);
}

LogitSim::LogitSim(LogitSimScript script) : script_(std::move(script)) {
  pty_.set_handler([this](PtyInstrument&, Bytes& input) {
    std::vector<std::string> complete;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      complete = take_lines(partial_, input);
    }
    for (const std::string& line : complete) on_line(line);
  });
}

LogitSim::~LogitSim() {
  // The sender uses `pty_`, which is destroyed before `sender_`, so its thread has to end here.
  sender_.close();
}

std::vector<std::string> LogitSim::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<uint32_t> LogitSim::line_rates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rates_;
}

std::vector<uint32_t> LogitSim::stream_rates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream_rates_;
}

void LogitSim::on_line(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    rates_.push_back(pty_.line_settings().baud_rate);
  }
  if (line == "$PMLR,26,01,01,0339") {
    pty_.send(logit_idgps_reply(script_.fields, script_.fault == LogitSimFault::kBadChecksum));
  } else if (line == "$PMLR,58,00,02B0" && script_.fields[0] == "TRACKLOGGER") {
    pty_.send(logit_point_count_reply(script_.points));
  } else if (line.rfind("$PMLR,59,", 0) == 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Skips the 9 characters of the prefix; text that is no number gives 0, a fresh transfer.
    resume_from_ = std::atoi(line.c_str() + 9);
  } else if (const uint32_t rate = rate_of(line)) {
    stream(rate);
  }
}

void LogitSim::stream(uint32_t rate) {
  int from = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    from = resume_from_;
  }
  sender_.start([this, rate, from] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Waits for the host's own rate change to show in the terminal's settings, and gives up
    // without a packet after 3 seconds.
    while (!sender_.stopping() && pty_.line_settings().baud_rate != rate) {
      if (std::chrono::steady_clock::now() > deadline) return;
      pause_ms(5);
    }
    pause_ms(100);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stream_rates_.push_back(rate);
    }
    const LogitSimFault fault = script_.fault;
    if (fault == LogitSimFault::kSilence) return;
    std::vector<Bytes> packets;
    uint8_t sequence = 200;
    packets.push_back(logit_packet(sequence++, from > 0 ? 'R' : 'D'));
    std::vector<Bytes> records;
    const int first = from > 0 ? from : 1;
    int damaged_packet = -1;
    // `point` counts through the whole track, `number` from 1 in each transfer: a resume from 301
    // sends record 1 with the time and latitude of point 301. A start past the last point yields
    // no data packets.
    for (int point = first, number = 1; point <= script_.points; ++point, ++number) {
      records.push_back(mlr_track_record(
          static_cast<uint16_t>(number), script_.first_gps_seconds + static_cast<uint32_t>(point),
          548801377 + point, 95443718, 15000, point == 1 ? 0x31 : 0x30));
      if (point == 301 && fault == LogitSimFault::kDamageAt300 && !damaged_once_) {
        // The packet being filled will get this index: 300 points fill 20 packets after the start
        // packet, so point 301 opens index 21 of a fresh transfer.
        damaged_packet = static_cast<int>(packets.size());
      }
      if (records.size() == 15 || point == script_.points) {
        packets.push_back(logit_packet(sequence++, 0, records));
        records.clear();
      }
    }
    packets.push_back(logit_packet(sequence++, 'F'));
    if (fault == LogitSimFault::kCutLine) packets.resize(packets.size() / 2);
    if (fault == LogitSimFault::kAlwaysDamaged) damaged_packet = 2;
    for (size_t i = 0; i < packets.size() && !sender_.stopping(); ++i) {
      Bytes packet = packets[i];
      if (fault == LogitSimFault::kGarbage) pty_.send(Bytes{0x00, 0xFF, 'x', 0x13, '\n'});
      if (static_cast<int>(i) == damaged_packet) {
        // In a data packet byte 10 lies in the first record's time, after 6 header bytes and the
        // 2-byte number. It changes after the sum was made, so the sum no longer fits.
        packet[10] ^= 0x01;
        damaged_once_ = true;
        pty_.send(packet);
        return;  // the logger waits for the host
      }
      pty_.send(packet);
    }
  });
}

}  // namespace kestrix::sim
