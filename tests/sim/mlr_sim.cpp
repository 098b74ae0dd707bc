/*
 * Builds binary track and waypoint packets and text sentences, and plays them back when the host's
 * lines ask for them. on_line logs the line with the current rate, answers an identification
 * directly and hands longer output to the sender thread. A packet transfer is built whole first;
 * stream then waits for the rate change, applies the fault and sends. mlr_track_record and
 * take_lines also serve the LogIt simulator, so a change to them reaches both.
 */
#include "sim/mlr_sim.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace kestrix::sim {
namespace {

void pause_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Most significant byte first; what does not fit in `bytes` is dropped from the top, so 0x00003A98
// in 3 bytes is 00 3A 98.
void put_be(Bytes& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::string with_xor(const std::string& body) {
  uint8_t sum = 0;
  for (size_t i = 1; i < body.size(); ++i) sum ^= static_cast<uint8_t>(body[i]);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return body + tail;
}

// The sign is dropped and the caller adds the hemisphere letter. 8.5 with 3 degree digits gives 8
// degrees and 30 minutes, so "00830.000".
std::string degrees_minutes(double value, int degree_digits) {
  const double a = std::fabs(value);
  const int degrees = static_cast<int>(a);
  const double minutes = (a - degrees) * 60;
  char text[32];
  std::snprintf(text, sizeof text, "%0*d%06.3f", degree_digits, degrees, minutes);
  return text;
}

}  // namespace

std::string mlr_idgps_reply(const std::array<std::string, 5>& fields) {
  std::string body = "$PMLR,IDGPS,01";
  for (const std::string& field : fields) body += "," + field;
  return with_xor(body);
}

// The sum runs from 0x8B up to the last byte before itself. A track start with sequence 250 adds
// 474 for the first four bytes and 372 for "DEBUT": 846, sent as 03 4E. A data packet holds its
// count in one byte, so it can describe at most 255 records.
Bytes mlr_packet(uint8_t sequence, char type, char kind, const std::vector<Bytes>& records) {
  Bytes packet = {0x8B, sequence, static_cast<uint8_t>(type),
                  static_cast<uint8_t>(type == 'T' ? 0x01 : 0x02)};
  if (kind == 'D') {
    for (char c : std::string("DEBUT")) packet.push_back(static_cast<uint8_t>(c));
  } else if (kind == 'F') {
    for (char c : std::string("FIN")) packet.push_back(static_cast<uint8_t>(c));
  } else {
    packet.push_back(0);
    packet.push_back(static_cast<uint8_t>(records.size()));
    for (const Bytes& record : records) packet.insert(packet.end(), record.begin(), record.end());
  }
  uint16_t sum = 0;
  for (uint8_t b : packet) sum = static_cast<uint16_t>(sum + b);
  put_be(packet, sum, 2);
  packet.push_back('\r');
  packet.push_back('\n');
  return packet;
}

Bytes mlr_track_record(uint16_t number, uint32_t gps_seconds, int32_t latitude, int32_t longitude,
                       int32_t altitude_dm, uint8_t flag) {
  Bytes record;
  put_be(record, number, 2);
  put_be(record, gps_seconds, 4);
  put_be(record, static_cast<uint32_t>(latitude), 4);
  put_be(record, static_cast<uint32_t>(longitude), 4);
  // 24-bit two's complement: -10 becomes FF FF F6. With the flag the record has 18 bytes.
  put_be(record, static_cast<uint32_t>(altitude_dm) & 0xFFFFFF, 3);
  record.push_back(flag);
  return record;
}

Bytes mlr_waypoint_record(const std::string& id, int32_t latitude, int32_t longitude,
                          int32_t altitude_dm) {
  Bytes record;
  std::string padded = id;
  // Pads a short id with spaces and cuts a long one, so the record stays at 22 bytes.
  padded.resize(6, ' ');
  record.insert(record.end(), padded.begin(), padded.end());
  put_be(record, 0x12345678, 4);
  put_be(record, static_cast<uint32_t>(latitude), 4);
  put_be(record, static_cast<uint32_t>(longitude), 4);
  put_be(record, static_cast<uint32_t>(altitude_dm) & 0xFFFFFF, 3);
  record.push_back(0);
  return record;
}

std::string mlr_gpwpl(double latitude, double longitude, const std::string& name_field) {
  return with_xor("$GPWPL," + degrees_minutes(latitude, 2) + "," + (latitude < 0 ? "S" : "N") +
                  "," + degrees_minutes(longitude, 3) + "," + (longitude < 0 ? "W" : "E") + "," +
                  name_field);
}

// `partial` carries an unfinished line to the next call: "AB\r" returns nothing, a following "\nC"
// returns "AB" and keeps "C". CR is dropped wherever it stands, and an empty line comes back as an
// empty string.
std::vector<std::string> take_lines(std::string& partial, Bytes& input) {
  std::vector<std::string> complete;
  for (uint8_t b : input) {
    if (b == '\n') {
      complete.push_back(partial);
      partial.clear();
    } else if (b != '\r') {
      partial.push_back(static_cast<char>(b));
    }
  }
  input.clear();
  return complete;
}

MlrSim::MlrSim(MlrSimScript script) : script_(std::move(script)) {
  pty_.set_handler([this](PtyInstrument&, Bytes& input) {
    std::vector<std::string> complete;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      complete = take_lines(partial_, input);
    }
    for (const std::string& line : complete) on_line(line);
  });
}

MlrSim::~MlrSim() {
  // The sender's code uses members of this object, so its thread has to end before they go.
  sender_.close();
}

std::vector<std::string> MlrSim::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<uint32_t> MlrSim::line_rates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rates_;
}

std::vector<Bytes> MlrSim::track_packets() const {
  std::vector<Bytes> packets;
  uint8_t sequence = 250;  // the numbering wraps past 255
  packets.push_back(mlr_packet(sequence++, 'T', 'D'));
  std::vector<Bytes> records;
  for (int i = 0; i < script_.track_points; ++i) {
    int number = i + 1;
    // From index 30 on the numbers run one ahead: 30 is followed by 32, while the times go on
    // without a gap.
    if (script_.fault == MlrSimFault::kSkipRecord && i >= 30) ++number;
    records.push_back(mlr_track_record(
        static_cast<uint16_t>(number), script_.first_gps_seconds + static_cast<uint32_t>(i),
        548801377 + i, 95443718 - i, 15000 + 10 * i, i == 0 ? 1 : 0));
    // A packet takes 27 records and the last may be shorter: 60 points make 27, 27 and 6. No
    // points leave no data packet.
    if (records.size() == 27 || i == script_.track_points - 1) {
      packets.push_back(mlr_packet(sequence++, 'T', 0, records));
      records.clear();
    }
  }
  if (script_.fault == MlrSimFault::kSecondStart)
    packets.push_back(mlr_packet(sequence++, 'T', 'D'));
  packets.push_back(mlr_packet(sequence++, 'T', 'F'));
  return packets;
}

std::vector<Bytes> MlrSim::waypoint_packets() const {
  std::vector<Bytes> packets;
  uint8_t sequence = 7;
  packets.push_back(mlr_packet(sequence++, 'W', 'D'));
  std::vector<Bytes> records;
  int i = 0;
  for (const auto& [id, name] : script_.waypoints) {
    records.push_back(mlr_waypoint_record(id, 548801377 + 1000 * i, -95443718, 9000 + 10 * i));
    ++i;
  }
  // One packet takes the whole list; with no waypoints it is still sent, with a count of 0.
  packets.push_back(mlr_packet(sequence++, 'W', 0, records));
  packets.push_back(mlr_packet(sequence++, 'W', 'F'));
  return packets;
}

void MlrSim::stream(std::vector<Bytes> packets) {
  sender_.start([this, packets = std::move(packets)]() mutable {
    // The instrument switches with the host, then talks at 38400.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!sender_.stopping() && pty_.line_settings().baud_rate != 38400) {
      if (std::chrono::steady_clock::now() > deadline) return;
      pause_ms(5);
    }
    pause_ms(100);
    const MlrSimFault fault = script_.fault;
    if (fault == MlrSimFault::kSilence) return;
    if (fault == MlrSimFault::kCutLine) {
      // Six packets become three, and the third loses its second half. A transfer has at least a
      // start and an end packet, so back() has something to cut.
      packets.resize(packets.size() / 2);
      packets.back().resize(packets.back().size() / 2);
    }
    // With more than 27 track points this is the second data packet, and byte 10 is in its first
    // record's time. The sum was made before, so it no longer fits.
    if (fault == MlrSimFault::kBadChecksum && packets.size() > 2) packets[2][10] ^= 0x40;
    for (Bytes& packet : packets) {
      if (sender_.stopping()) return;
      if (fault == MlrSimFault::kGarbage) pty_.send(Bytes{0x00, 0x8B, 0x01, 'X', 0xFF, 0x13});
      pty_.send(packet);
      if (fault == MlrSimFault::kSlow) pause_ms(150);
    }
  });
}

void MlrSim::on_line(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    rates_.push_back(pty_.line_settings().baud_rate);
  }
  if (line == "$PMLR,26,01,01,0339") {
    if (script_.fault != MlrSimFault::kNoAnswer) pty_.send(mlr_idgps_reply(script_.fields));
  } else if (line == "$PMLR,24,02,0101,0399") {
    stream(track_packets());
  } else if (line == "$PMLR,24,02,0301,039B") {
    stream(waypoint_packets());
  } else if (line == "$PMLR,06,00,02A9" && listening_ && !sending_) {
    // Set before the thread starts, so a repeated request does not start a second sender.
    sending_ = true;
    sender_.start([this] {
      if (script_.fault == MlrSimFault::kSilence) return;
      pause_ms(100);
      // Round and round, as the instrument does.
      for (int round = 0; round < 3 && !sender_.stopping(); ++round) {
        int i = 0;
        for (const auto& [id, name] : script_.waypoints) {
          std::string field = id;
          field.resize(6, ' ');
          // Latitudes go up by one minute: 4600.000, 4601.000. The name field is the id filled to
          // 6 characters, a "0" and the name, as in "AB    0Peak".
          pty_.send(mlr_gpwpl(46.0 + i / 60.0, -8.5, field + "0" + name));
          ++i;
          if (script_.fault == MlrSimFault::kSlow) pause_ms(100);
        }
      }
    });
  }
}

}  // namespace kestrix::sim
