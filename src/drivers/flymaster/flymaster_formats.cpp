#include "drivers/flymaster/flymaster_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/encoding.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "formats/igc_writer.h"

namespace kestrix {
namespace {

uint16_t u16_at(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
int16_t i16_at(const uint8_t* p) {
  return static_cast<int16_t>(u16_at(p));
}
uint32_t u32_at(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// A 24-bit value, low byte first, made negative when bit 7 of the fourth byte is set.
int32_t i24_signed_at(const uint8_t* p) {
  int32_t value = p[0] | (p[1] << 8) | (p[2] << 16);
  if (p[3] & 0x80) value -= 1 << 24;
  return value;
}
int16_t wrap16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(value));
}

constexpr int32_t kLatitudeLimit = 5400000;    // 90 degrees in 1/60000 degree
constexpr int32_t kLongitudeLimit = 10800000;  // 180 degrees

const char* const kLatitudeRange = "Latitude outside valid range";
const char* const kLongitudeRange = "Longitude value outside valid range";
const char* const kTimeRange = "Time outside valid range";
const char* const kRecordBeyondBlock = "Record beyond the end of a block";

std::string with_code(const char* code, const char* text) {
  return std::string(code) + " " + text;
}

// What an instrument wrote into a text field: up to the first NUL, Latin-1
// into UTF-8, control characters made blanks.
std::string field_text(const uint8_t* bytes, size_t size) {
  size_t length = 0;
  while (length < size && bytes[length] != 0) ++length;
  std::string text = latin1_to_utf8(std::string_view(reinterpret_cast<const char*>(bytes), length));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

// The 8-byte XOR checksum of the blocks against the 8 bytes after them.
bool checksum_matches(const uint8_t* data, size_t blocks_size) {
  uint8_t sum[8] = {};
  for (size_t i = 0; i < blocks_size; ++i) sum[i % 8] ^= data[i];
  return std::memcmp(sum, data + blocks_size, 8) == 0;
}

// Walks the records of every block: from offset 12 (in the first block past
// the record there), from record to record by the length in the low five
// bits of the header, to a header of length 0 (format 2 also 31) or the
// block's end. A record that would reach past its block is refused (-1);
// `on_record` may stop the walk with its own negative value.
template <typename OnRecord>
int walk_blocks(const uint8_t* data, size_t blocks, bool format2, OnRecord&& on_record) {
  for (size_t b = 0; b < blocks; ++b) {
    const uint8_t* block = data + b * kFlymasterBlockSize;
    size_t offset = 12;
    if (b == 0) offset += format2 ? (block[12] & 0x1F) : block[12];
    while (offset < kFlymasterBlockSize) {
      uint8_t header = block[offset];
      size_t length = header & 0x1F;
      if (length == 0 || (format2 && length == 31)) break;
      if (offset + length > kFlymasterBlockSize) return -1;
      int result = on_record(block + offset, length);
      if (result < 0) return result;
      offset += length;
    }
  }
  return 0;
}

// Which check a fix failed, for its message.
const char* fix_range_fault(const FlymasterFix& fix) {
  if (fix.latitude > kLatitudeLimit || fix.latitude < -kLatitudeLimit) return kLatitudeRange;
  if (fix.longitude > kLongitudeLimit || fix.longitude < -kLongitudeLimit) return kLongitudeRange;
  return kTimeRange;
}

}  // namespace

// ---- Generation 0 -------------------------------------------------------------------------

int FlymasterPacketReader::byte(uint8_t value) {
  const bool packet_id = value >= FLYMASTER_PACKET_FLIGHT_INFO && value <= FLYMASTER_PACKET_END;
  switch (state_) {
    case State::kIdle:
      if (packet_id) {
        id_ = value;
        state_ = State::kIdSeen;
      }
      return 1;
    case State::kIdSeen:
      if (value == id_) {
        if (id_ == FLYMASTER_PACKET_END) {
          length_ = 0;
          state_ = State::kIdle;
          return 0;
        }
        state_ = State::kLength;
      } else if (packet_id) {
        id_ = value;
      } else {
        state_ = State::kIdle;
      }
      return 1;
    case State::kLength:
      length_ = value;
      checksum_ = value;
      size_ = 0;
      state_ = State::kData;
      return 1;
    case State::kData:
      // A length of 0 still takes one data byte before the checksum.
      data_[size_++] = value;
      checksum_ ^= value;
      if (size_ >= std::max<size_t>(length_, 1)) state_ = State::kChecksum;
      return 1;
    case State::kChecksum:
      state_ = State::kIdle;
      return value == checksum_ ? 0 : -1;
  }
  return 1;
}

int32_t flymaster_pressure_altitude(int32_t pressure) {
  double ratio = std::fabs(pressure / 10.0 / 1013.25);
  return static_cast<int32_t>(std::lround((1.0 - std::pow(ratio, 0.190284)) * 44307.69));
}

std::optional<TrackPoint> flymaster_fix_to_track_point(const FlymasterFix& fix) {
  if (fix.latitude > kLatitudeLimit || fix.latitude < -kLatitudeLimit) return std::nullopt;
  if (fix.longitude > kLongitudeLimit || fix.longitude < -kLongitudeLimit) return std::nullopt;
  auto latitude = semicircles_from_arcmin_thousandths(fix.latitude, true);
  // Positive to the west on the instrument.
  auto longitude = semicircles_from_arcmin_thousandths(-static_cast<double>(fix.longitude), false);
  auto time = shift_epoch(fix.time, kEpochShift2000);
  if (!latitude || !longitude || !time) return std::nullopt;
  TrackPoint point;
  point.position.latitude = *latitude;
  point.position.longitude = *longitude;
  point.altitude_gnss = fix.altitude * 10;
  point.altitude_pressure = flymaster_pressure_altitude(fix.pressure);
  point.time = TimeStamp{*time, 0};
  return point;
}

int FlymasterPacketTrack::fail(const char* text) {
  error_ = with_code("E205", text);
  return -1;
}

int FlymasterPacketTrack::store() {
  std::optional<TrackPoint> point = flymaster_fix_to_track_point(fix_);
  if (!point) return fail(fix_range_fault(fix_));
  if (points_.empty()) point->flags = TRACK_POINT_SEGMENT_START;
  points_.push_back(*point);
  return 0;
}

int FlymasterPacketTrack::packet(uint8_t id, const uint8_t* data, size_t size) {
  switch (id) {
    case FLYMASTER_PACKET_FLIGHT_INFO:
      if (size < 63) return fail("Bad flight info block length");
      firmware_major_ = data[0];
      firmware_minor_ = data[1];
      serial_ = u32_at(data + 4);
      has_flight_info_ = true;
      return 0;
    case FLYMASTER_PACKET_KEY_FIX: {
      if (size < 17) return fail("Bad key track position block length");
      FlymasterFix fix;
      fix.latitude = static_cast<int32_t>(u32_at(data + 1));
      fix.longitude = static_cast<int32_t>(u32_at(data + 5));
      if (fix.latitude > kLatitudeLimit || fix.latitude < -kLatitudeLimit)
        return fail(kLatitudeRange);
      if (fix.longitude > kLongitudeLimit || fix.longitude < -kLongitudeLimit)
        return fail(kLongitudeRange);
      fix.altitude = i16_at(data + 9);
      fix.pressure = i16_at(data + 11);
      fix.time = u32_at(data + 13);
      fix_ = fix;
      has_key_fix_ = true;
      return store();
    }
    case FLYMASTER_PACKET_FIX_DELTAS:
      if (!has_key_fix_) return fail("Missing key track position block");
      if (size == 0 || size % 6 != 0) return fail("Bad track position block length");
      for (size_t at = 0; at < size; at += 6) {
        const uint8_t* group = data + at;
        fix_.latitude += static_cast<int8_t>(group[1]);
        fix_.longitude += static_cast<int8_t>(group[2]);
        // The instrument's fields are 16 bits wide.
        fix_.altitude = wrap16(fix_.altitude + static_cast<int8_t>(group[3]));
        fix_.pressure = wrap16(fix_.pressure + static_cast<int8_t>(group[4]));
        fix_.time += group[5];
        if (store() != 0) return -1;
      }
      return 0;
    case FLYMASTER_PACKET_END:
      if (!has_flight_info_) return fail("Missing flight info block");
      return 1;
    default:
      return fail("Bad packet");
  }
}

std::string FlymasterPacketTrack::identity() const {
  char text[64];
  std::snprintf(text, sizeof text, "Flymaster F1, V%d.%d, S/N %u", firmware_major_, firmware_minor_,
                serial_);
  return text;
}

// ---- Format 2 -----------------------------------------------------------------------------

int flymaster_parse_format2_log(const uint8_t* data, size_t length, uint32_t download_time,
                                TrackLog& points, std::unique_ptr<TaskDeclaration>& task,
                                std::string& error) {
  error.clear();
  if (length <= 4103 || length % kFlymasterBlockSize != 8) {
    error = "E205 Bad length (" + std::to_string(length) + ")";
    return -1;
  }
  const size_t blocks = length / kFlymasterBlockSize;
  if (!checksum_matches(data, blocks * kFlymasterBlockSize)) {
    error = "E205 Bad checksum";
    return -1;
  }
  TrackLog track;
  std::unique_ptr<TaskDeclaration> declared;
  FlymasterFix fix;
  bool key_seen = false;

  auto store = [&]() -> int {
    std::optional<TrackPoint> point = flymaster_fix_to_track_point(fix);
    if (!point) {
      error = with_code("E205", fix_range_fault(fix));
      return -2;
    }
    if (track.empty()) point->flags = TRACK_POINT_SEGMENT_START;
    track.push_back(*point);
    return 0;
  };

  int walked = walk_blocks(data, blocks, true, [&](const uint8_t* r, size_t size) -> int {
    if (r[0] & 0x60) return 0;  // kinds format 2 does not know
    switch (size) {
      case 19:
        fix.latitude = i24_signed_at(r + 2);
        fix.longitude = i24_signed_at(r + 6);
        fix.altitude = i16_at(r + 10);
        fix.pressure = u16_at(r + 12);
        fix.time = u32_at(r + 14);
        key_seen = true;
        return store();
      case 8:
        if (!key_seen) return 0;
        fix.latitude += static_cast<int8_t>(r[1]);
        fix.longitude += static_cast<int8_t>(r[2]);
        fix.altitude = wrap16(fix.altitude + static_cast<int8_t>(r[3]));
        fix.pressure = static_cast<uint16_t>(fix.pressure + static_cast<int8_t>(r[4]));
        fix.time += r[5];
        return store();
      case 30: {
        int32_t latitude = i24_signed_at(r + 6);
        int32_t longitude = i24_signed_at(r + 10);  // positive east
        auto lat = semicircles_from_arcmin_thousandths(latitude, true);
        auto lon = semicircles_from_arcmin_thousandths(longitude, false);
        if (!lat || latitude > kLatitudeLimit || latitude < -kLatitudeLimit) {
          error = with_code("E205", kLatitudeRange);
          return -2;
        }
        if (!lon || longitude > kLongitudeLimit || longitude < -kLongitudeLimit) {
          error = with_code("E205", kLongitudeRange);
          return -2;
        }
        if (!declared) {
          declared = std::make_unique<TaskDeclaration>();
          Waypoint takeoff;
          takeoff.id = "TAKEOF";
          takeoff.name = "TAKEOFF";
          takeoff.time = download_time;
          declared->points.push_back(takeoff);
        }
        Waypoint turnpoint;
        turnpoint.position.latitude = *lat;
        turnpoint.position.longitude = *lon;
        turnpoint.altitude = i16_at(r + 4);
        std::string name = field_text(r + 14, 16);
        collapse_blanks(name);
        std::string id;
        if (waypoint_id_sanitize(name, id, 1) == 0) turnpoint.id = id;
        turnpoint.name = utf8_cut(name, 16);
        turnpoint.time = download_time;
        turnpoint.kind = WAYPOINT_POINT;
        declared->points.push_back(std::move(turnpoint));
        return 0;
      }
      default:
        return 0;
    }
  });
  if (walked == -1) error = with_code("E205", kRecordBeyondBlock);
  if (walked < 0) return -1;
  if (track.empty()) return -1;  // no fix: nothing to show
  if (declared) {
    declared->declaration_time = track.front().time.seconds;
    declared->flight_date = track.front().time.seconds;
    declared->task_number = 1;
    Waypoint landing;
    landing.id = "LANDIN";
    landing.name = "LANDING";
    landing.time = download_time;
    declared->points.push_back(landing);
  }
  points = std::move(track);
  task = std::move(declared);
  return 0;
}

// ---- Format 4 -----------------------------------------------------------------------------

namespace {

// The instrument's table of pressure altitudes, entry p - 1000 for p of
// 1000..10999 (0.1 hPa): the barometric formula truncated toward zero.
const std::array<int16_t, 10000>& pressure_table() {
  static const std::array<int16_t, 10000> table = [] {
    std::array<int16_t, 10000> values{};
    for (int i = 0; i < 10000; ++i) {
      double p = 1000 + i;
      values[i] = static_cast<int16_t>(44330.77 * (1.0 - std::pow(p / 10.0 / 1013.25, 0.1902612)));
    }
    return values;
  }();
  return table;
}

struct Stream {
  int32_t latitude = 0;
  int32_t longitude = 0;  // positive west
  int16_t altitude = 0;
  int16_t second = 0;  // pressure (stream A) or pressure altitude (stream B)
  uint32_t time = 0;
  bool valid = false;
};

class Format4Writer {
 public:
  explicit Format4Writer(int32_t serial_number) : serial_number_(serial_number) {}

  int record(const uint8_t* r, size_t size);
  std::string& text() { return text_; }
  const std::string& error() const { return error_; }

 private:
  int fail(const char* text) {
    error_ = with_code("E206", text);
    return -2;
  }
  int key_fix(Stream& stream, const uint8_t* r) {
    stream.latitude = i24_signed_at(r + 2);
    stream.longitude = i24_signed_at(r + 6);
    stream.altitude = i16_at(r + 10);
    stream.second = i16_at(r + 12);
    stream.time = u32_at(r + 14);
    stream.valid = (r[0] & 0x80) != 0;
    return b_record(stream, &stream == &a_);
  }
  int delta_fix(Stream& stream, const uint8_t* r) {
    stream.latitude += static_cast<int8_t>(r[1]);
    stream.longitude += static_cast<int8_t>(r[2]);
    stream.altitude = wrap16(stream.altitude + static_cast<int8_t>(r[3]));
    stream.second = wrap16(stream.second + static_cast<int8_t>(r[4]));
    stream.time += r[5];
    stream.valid = (r[0] & 0x80) != 0;
    return b_record(stream, &stream == &a_);
  }
  int b_record(const Stream& fix, bool from_pressure);
  int header(const SystemTime& first_fix);
  void c_record(const std::string& line) {
    if (header_written_) {
      text_ += line;
    } else {
      staging_ += line;
    }
  }
  static bool calendar(uint32_t seconds_since_2000, SystemTime& out) {
    auto stamp = shift_epoch(seconds_since_2000, kEpochShift2000);
    if (!stamp) return false;
    timestamp_to_systemtime(TimeStamp{*stamp, 0}, out);
    return true;
  }

  int32_t serial_number_;
  std::string text_;
  std::string staging_;
  std::string error_;
  std::string pilot_name_ = "NIL";
  uint16_t firmware_code_ = 0;
  Stream a_, b_;
  const Stream* last_ = nullptr;
  bool header_written_ = false;
  int turnpoint_counter_ = 0;
  int task_point_count_ = 0;

 public:
  uint16_t device_type = 0;
};

int Format4Writer::record(const uint8_t* r, size_t size) {
  (void)size;
  switch (r[0] & 0x7F) {
    case 0x13:
      return key_fix(a_, r);
    case 0x08:
      return delta_fix(a_, r);
    case 0x53:
    case 0x55:
      return key_fix(b_, r);
    case 0x48:
    case 0x4A:
      return delta_fix(b_, r);
    case 0x27: {
      // A pressure-only fix stands where the last fix of either stream was.
      Stream fix;
      if (last_) {
        fix.latitude = last_->latitude;
        fix.longitude = last_->longitude;
      }
      fix.time = u32_at(r + 1);
      fix.second = i16_at(r + 5);
      fix.altitude = 0;
      fix.valid = false;
      const Stream* last = last_;
      int result = b_record(fix, false);
      last_ = last;
      return result;
    }
    case 0x47: {
      int n = r[1];
      if (n < 2) return 0;
      SystemTime t;
      if (!calendar(u32_at(r + 3), t)) return fail(kTimeRange);
      char line[64];
      std::snprintf(line, sizeof line, "C%02u%02u%02u%02u%02u%02u0000000000%02u\r\n", t.day,
                    t.month, t.year - 2000u, t.hour, t.minute, t.second, n - 2u);
      c_record(line);
      c_record("C0000000N00000000WTAKEOFF\r\n");
      turnpoint_counter_ = 1;
      task_point_count_ = n;
      return 0;
    }
    case 0x1E: {
      int32_t latitude = i24_signed_at(r + 6);
      int32_t longitude = i24_signed_at(r + 10);  // positive east
      if (latitude > kLatitudeLimit || latitude < -kLatitudeLimit) return fail(kLatitudeRange);
      if (longitude > kLongitudeLimit || longitude < -kLongitudeLimit) return fail(kLongitudeRange);
      const char* label = turnpoint_counter_ == task_point_count_ ? "FINISH"
                          : turnpoint_counter_ == 1               ? "START"
                                                                  : "TURN";
      uint32_t lat = static_cast<uint32_t>(std::abs(latitude));
      uint32_t lon = static_cast<uint32_t>(std::abs(longitude));
      char line[128];
      std::snprintf(line, sizeof line, "C%02u%05u%c%03u%05u%c%s%s\r\n", lat / 60000, lat % 60000,
                    latitude < 0 ? 'S' : 'N', lon / 60000, lon % 60000, longitude < 0 ? 'W' : 'E',
                    label, field_text(r + 14, 16).c_str());
      c_record(line);
      if (std::strcmp(label, "FINISH") == 0) c_record("C0000000N00000000WLANDING\r\n");
      ++turnpoint_counter_;
      return 0;
    }
    case 0x31:
    case 0x3F: {
      std::string name = field_text(r + 1, (r[0] & 0x7F) == 0x31 ? 16 : 30);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      pilot_name_ = name;
      return 0;
    }
    case 0x43:
    case 0x65:
      firmware_code_ = u16_at(r + 1);
      return 0;
    default:
      return 0;
  }
}

int Format4Writer::b_record(const Stream& fix, bool from_pressure) {
  if (fix.latitude > kLatitudeLimit || fix.latitude < -kLatitudeLimit) return fail(kLatitudeRange);
  if (fix.longitude > kLongitudeLimit || fix.longitude < -kLongitudeLimit)
    return fail(kLongitudeRange);
  SystemTime t;
  if (!calendar(fix.time, t)) return fail(kTimeRange);
  if (!header_written_ && header(t) != 0) return -2;
  int32_t pressure_altitude =
      from_pressure ? flymaster_format4_pressure_altitude(fix.second) : fix.second;
  int32_t gnss_altitude = fix.valid ? fix.altitude : 0;
  // "%05d" holds -9999..99999: a value beyond would break the fixed record.
  pressure_altitude = std::clamp(pressure_altitude, -9999, 99999);
  gnss_altitude = std::clamp(gnss_altitude, -9999, 99999);
  uint32_t lat = static_cast<uint32_t>(std::abs(fix.latitude));
  uint32_t lon = static_cast<uint32_t>(std::abs(fix.longitude));
  char line[64];
  std::snprintf(line, sizeof line, "B%02u%02u%02u%02u%05u%c%03u%05u%c%c%05d%05d\r\n", t.hour,
                t.minute, t.second, lat / 60000, lat % 60000, fix.latitude < 0 ? 'S' : 'N',
                lon / 60000, lon % 60000, fix.longitude > 0 ? 'W' : 'E', fix.valid ? 'A' : 'V',
                pressure_altitude, gnss_altitude);
  text_ += line;
  last_ = &fix == &a_ || &fix == &b_ ? &fix : last_;
  return 0;
}

int Format4Writer::header(const SystemTime& first_fix) {
  char line[128];
  auto put = [&](const char* pattern, auto... values) {
    std::snprintf(line, sizeof line, pattern, values...);
    text_ += line;
  };
  put("AXFI%06d\r\n", serial_number_);
  put("HFDTEDATE:%02u%02u%02u\r\n", first_fix.day, first_fix.month, first_fix.year - 2000u);
  text_ += "HFPLTPILOTINCHARGE:" + pilot_name_ + "\r\n";
  text_ += "HFCM2CREW2:NIL\r\n";
  text_ += "HFGTYGLIDERTYPE:NKN\r\n";
  text_ += "HFGIDGLIDERID:NKN\r\n";
  text_ += "HFDTMGPSDATUM:WGS84\r\n";
  unsigned v = std::max<unsigned>(firmware_code_, 5252);
  put("HFRFWFIRMWAREVERSION:%u.%02u%c\r\n", v / 2600, (v % 2600) / 26,
      static_cast<char>('a' + v % 26));
  const uint16_t type = device_type;
  text_ += type >= 0xB311 && type <= 0xB315 ? "HFRHWHARDWAREVERSION:2.0\r\n"
                                            : "HFRHWHARDWAREVERSION:1.0\r\n";
  put("HFFTYFRTYPE:Flymaster,%s,%04X\r\n", flymaster_fr_type_name(type).c_str(), type);
  if (type >= 0xB201 && type <= 0xB305) {
    text_ += "HFGPSRECEIVER:UBLOX,NEO8,56,50000,GPS,GLO,GAL\r\n";
    text_ += "HFPRSPRESSALTSENSOR:FREESCALE,MPXA6115A,13608\r\n";
  } else if (type == 0xB307 || (type >= 0xB311 && type <= 0xB315)) {
    text_ += "HFGPSRECEIVER:UBLOX,CAM-M8Q,72,50000,GPS,GLO,GAL\r\n";
    text_ += "HFPRSPRESSALTSENSOR:BOSCH,BMP280,9163\r\n";
  }
  text_ += "HFALGALTGPS:GEO\r\n";
  text_ += "HFALPALTPRESSURE:ISA\r\n";
  put("LPLTKestrixWindows %d.%02d\r\n", ProgramVersion / 100, ProgramVersion % 100);
  text_ += staging_;
  staging_.clear();
  header_written_ = true;
  return 0;
}

}  // namespace

int32_t flymaster_format4_pressure_altitude(int32_t pressure) {
  if (pressure >= 1000 && pressure < 11000) return pressure_table()[pressure - 1000];
  float ratio = static_cast<float>(pressure) / 10.0f / 1013.25f;
  float h = 44330.77f * (1.0f - std::pow(ratio, 0.1902612f));
  // A pressure at or below 0 has no altitude; the result is 16 bits wide.
  if (!std::isfinite(h)) return 0;
  return static_cast<int32_t>(std::clamp(h, -32768.0f, 32767.0f));
}

std::string flymaster_fr_type_name(uint16_t type) {
  std::string name;
  switch (type) {
    case 0xB201:
    case 0xB301:
    case 0xB311:
      name = "LIVE";
      break;
    case 0xB202:
    case 0xB302:
    case 0xB312:
      name = "NAV";
      break;
    case 0xB203:
    case 0xB304:
    case 0xB314:
      name = "GPS";
      break;
    case 0xB204:
    case 0xB305:
    case 0xB315:
      name = "VARIO";
      break;
    case 0xB303:
    case 0xB313:
      name = "GPS+";
      break;
    case 0xB307:
      name = "TRACKER";
      break;
    default:
      break;
  }
  if (type >= 0xB301 && type <= 0xB315 && type != 0xB307) name += "SD";
  return name;
}

int flymaster_format4_to_igc(const uint8_t* data, size_t length, int32_t serial_number,
                             std::string& text, std::string& error) {
  error.clear();
  const size_t blocks = length / kFlymasterBlockSize;
  const size_t blocks_size = blocks * kFlymasterBlockSize;
  if (length - blocks_size < 42) {
    error = "E206 Missing checksum and signature";
    return -1;
  }
  if (!checksum_matches(data, blocks_size)) {
    error = "E206 Bad checksum";
    return -1;
  }
  const uint8_t* tail = data + blocks_size;
  Format4Writer writer(serial_number);
  writer.device_type = u16_at(tail + 8);
  int walked = walk_blocks(data, blocks, false,
                           [&](const uint8_t* r, size_t size) { return writer.record(r, size); });
  if (walked == -1) {
    error = with_code("E206", kRecordBeyondBlock);
    return -1;
  }
  if (walked < 0) {
    error = writer.error();
    return -1;
  }
  std::string& out = writer.text();
  out += "G";
  char hex[3];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", tail[10 + i]);
    out += hex;
  }
  out += "\r\n";
  text = std::move(out);
  return 0;
}

}  // namespace kestrix
