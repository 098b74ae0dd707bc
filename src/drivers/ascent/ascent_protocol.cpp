#include "drivers/ascent/ascent_protocol.h"

#include <cmath>
#include <cstdio>

#include "core/geodesy.h"
#include "core/timebase.h"

namespace kestrix {

namespace {

// Beyond this a flight's text is no flight (a misbehaving instrument).
constexpr size_t kMaxIgcText = 16u * 1024 * 1024;

uint16_t u16_be(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint16_t u16_le(const uint8_t* p) {
  return static_cast<uint16_t>(p[1] << 8 | p[0]);
}
uint32_t u32_le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put_u32_le(uint32_t v, std::vector<uint8_t>& out) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A calendar time of the instrument as a TimeStamp; 0 when it is no date.
uint32_t stamp(int year, int month, int day, int hour, int minute, int second) {
  SystemTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  t.hour = static_cast<uint16_t>(hour);
  t.minute = static_cast<uint16_t>(minute);
  t.second = static_cast<uint16_t>(second);
  TimeStamp out;
  if (hour > 23 || minute > 59 || second > 59 || systemtime_to_timestamp(t, out) != 0) return 0;
  return out.seconds;
}

}  // namespace

std::vector<uint8_t> ascent_product_request() {
  return {0x01};
}

std::vector<uint8_t> ascent_pilot_data_request(uint32_t x, uint32_t n, uint16_t s) {
  std::vector<uint8_t> out{0x0E, 0x00};
  put_u32_le(x, out);
  put_u32_le(n, out);
  out.push_back(static_cast<uint8_t>(s & 0xFF));
  out.push_back(static_cast<uint8_t>(s >> 8));
  return out;
}

std::vector<uint8_t> ascent_track_list_request() {
  return {0x03, 0x05};
}

std::vector<uint8_t> ascent_log_block_request(uint16_t flight) {
  return {0x03, 0x03, static_cast<uint8_t>(flight >> 8), static_cast<uint8_t>(flight & 0xFF)};
}

std::vector<uint8_t> ascent_igc_block_request(uint16_t flight, uint8_t block_type) {
  return {0x03, 0x08, static_cast<uint8_t>(flight >> 8), static_cast<uint8_t>(flight & 0xFF),
          block_type};
}

std::vector<uint8_t> ascent_erase_request() {
  return {0x03, 0x02};
}

bool ascent_parse_product_reply(const uint8_t* b, size_t count, AscentDeviceState& state) {
  if (count != kAscentProductReplySize || b[0] != 2) return false;
  for (int i = 0; i < 4; ++i) state.serial[static_cast<size_t>(i)] = b[1 + i];
  state.firmware = u16_be(b + 7);
  state.igc_mode = ascent_igc_mode(state.firmware) ? 1 : 0;
  state.sector_count = u16_be(b + 10);
  return true;
}

std::string ascent_product_text(const AscentDeviceState& s) {
  char text[64];
  std::snprintf(text, sizeof text, "Ascent, SNR %02X%02X%02X%02X, SW %d.%d", s.serial[0],
                s.serial[1], s.serial[2], s.serial[3], s.firmware / 1000, s.firmware % 1000);
  return text;
}

bool ascent_parse_pilot_reply(const uint8_t* b, size_t count, AscentPilotReply& reply) {
  if (count < kAscentPilotReplyHeader || b[0] != 0x0E) return false;
  reply.x = u32_le(b + 1);
  reply.n = u32_le(b + 5);
  reply.s = u16_le(b + 9);
  return true;
}

AscentTrackListRecord ascent_parse_track_list_record(const uint8_t* b) {
  AscentTrackListRecord r;
  r.id = b[0];
  r.block = u16_be(b + 1);
  r.empty_list = b[4] == 0 && b[5] == 0;
  r.flight = u16_be(b + 6);
  r.start = stamp(2000 + b[12], b[11], b[10], b[8], b[9], 0);
  r.duration = static_cast<uint32_t>(u16_be(b + 13)) * 60u;
  return r;
}

int AscentIgcBlocks::add_packet(const uint8_t* p, size_t count) {
  if (count < 3 || p[0] != 0x03 || p[1] < 1 || p[1] > 5) return -1;
  const int type = p[1];
  const size_t n = std::min<size_t>(p[2], count - 3);
  std::string& text = text_[static_cast<size_t>(type - 1)];
  const size_t before = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(p[3 + i]);
    if (c == '\n') {
      text += "\r\n";
      ++lines_;
    } else {
      text.push_back(c);
    }
  }
  // Every packet's text ends with a line end.
  if (n > 0 && p[3 + n - 1] != '\n') {
    text += "\r\n";
    ++lines_;
  }
  total_ += text.size() - before;
  return total_ > kMaxIgcText ? -2 : type;
}

bool AscentIgcBlocks::complete() const {
  for (size_t t = 0; t < 4; ++t) {
    if (text_[t].empty()) return false;
  }
  return true;
}

std::string AscentIgcBlocks::igc_text() const {
  return text_[1] + text_[2] + text_[3];
}

bool ascent_parse_log_packet(const uint8_t* p, size_t count, AscentLogPacket& out) {
  if (count < 4 || p[0] != 0x04) return false;
  out.block = u16_be(p + 1);
  const size_t n = std::min<size_t>(p[3], count - 4);
  out.data.assign(p + 4, p + 4 + n);
  return true;
}

double ascent_coordinate_semicircles(uint16_t value, uint16_t fraction) {
  const long minutes = static_cast<long>(value) - 40L * (value / 100);
  return (static_cast<double>(minutes) * 10000.0 + fraction) * 19.88410785185;
}

int ascent_decode_log(const std::vector<uint8_t>& log, int firmware, uint32_t flight_number,
                      TrackLog& points, std::string& error) {
  points.clear();
  if (log.size() < 9) {
    error = "Incomplete Log data flash header";
    return -1;
  }
  if (log[0] != 0xFE) {
    error = "Bad Log data flash header type";
    return -1;
  }
  if (u16_be(log.data() + 1) != flight_number) {
    error = "Bad flight number in Log data flash header";
    return -1;
  }
  const bool wide = firmware >= kAscentFirmwarePilotData;
  const size_t location_size = wide ? 15 : 13;
  bool have_base = false;
  uint32_t base = 0;
  uint32_t running = 0;
  size_t at = 9;
  while (at < log.size()) {
    const uint8_t* r = log.data() + at;
    const size_t left = log.size() - at;
    const uint8_t kind = r[0];
    if (kind == 0xFE) {
      if (left < 7) {
        error = "Truncated time record";
        return -1;
      }
      if (!have_base) {
        base = stamp(2000 + r[6], r[5], r[4], r[1], r[2], r[3]);
        have_base = base != 0;
      }
      at += 7;
    } else if (kind >= 0xF8 && kind <= 0xFB) {
      if (left < location_size) {
        error = "Truncated location record";
        return -1;
      }
      at += location_size;
      if (!have_base) continue;
      const int64_t seconds =
          static_cast<int64_t>(base) + (wide ? u16_be(r + 1) : static_cast<int64_t>(running));
      // One second per record of the older firmware, kept or not.
      ++running;
      const uint8_t* c = wide ? r + 3 : r + 1;
      double lat = ascent_coordinate_semicircles(u16_be(c), u16_be(c + 2));
      double lon = ascent_coordinate_semicircles(u16_be(c + 4), u16_be(c + 6));
      if (kind & 1) lat = -lat;
      if (!(kind & 2)) lon = -lon;
      // Rounded half up.
      const std::optional<int32_t> la = semicircles_from_double(std::floor(lat + 0.5));
      const std::optional<int32_t> lo = semicircles_from_double(std::floor(lon + 0.5));
      if (!la || !lo || std::fabs(lat) > 1073741824.0) continue;
      if (seconds > kTimeStampLastSecond) continue;
      TrackPoint point;
      point.time.seconds = static_cast<uint32_t>(seconds);
      point.position = {*la, *lo};
      if (wide) {
        point.altitude_pressure = static_cast<int16_t>(u16_be(r + 11));
        point.altitude_gnss = static_cast<int16_t>(u16_be(r + 13)) * 10;
      } else {
        point.altitude_gnss = static_cast<int16_t>(u16_be(r + 9)) * 10;
      }
      if (points.empty()) point.flags = TRACK_POINT_SEGMENT_START;
      points.push_back(point);
    } else if (kind == 0xF5) {
      if (left < 166) {
        error = "Truncated A/H-record";
        return -1;
      }
      at += 166;
    } else if (kind == 0xF6) {
      if (left < 35) {
        error = "Truncated G-record";
        return -1;
      }
      at += 35;
    } else {
      error = "Bad Log data record type";
      return -1;
    }
  }
  return 0;
}

}  // namespace kestrix
