#include "drivers/brauniger/brauniger_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "core/encoding.h"
#include "core/text_parse.h"
#include "core/timebase.h"

namespace kestrix {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

char upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper_ascii(std::string text) {
  for (char& c : text) c = upper_ascii(c);
  return text;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A fixed-width number field of an IGC line: 0 / -1.
int field_unsigned(std::string_view line, size_t at, size_t length, int32_t& out) {
  if (at + length > line.size()) return -1;
  return parse_unsigned_int(line.substr(at, length), out);
}

int field_signed(std::string_view line, size_t at, size_t length, int32_t& out) {
  if (at + length > line.size()) return -1;
  return parse_signed_int(line.substr(at, length), out);
}

size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

int hex_value_upper(uint8_t byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

}  // namespace

std::string brauniger_instrument_text(std::string_view raw, size_t max_characters) {
  std::string text = latin1_to_utf8(raw);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  collapse_blanks(text);
  return utf8_cut(text, max_characters);
}

// ---- Framing ------------------------------------------------------------------

uint8_t brauniger_checksum(std::string_view text) {
  uint8_t sum = 0;
  for (char c : text) sum ^= static_cast<uint8_t>(c);
  return sum;
}

std::string brauniger_sentence(std::string_view body) {
  const uint8_t sum = brauniger_checksum(body);
  std::string out;
  out.reserve(body.size() + 6);
  out.push_back('$');
  out.append(body);
  out.push_back('*');
  out.push_back(kHexDigits[sum >> 4]);
  out.push_back(kHexDigits[sum & 15]);
  out.append("\r\n");
  return out;
}

std::string brauniger_request(std::string_view body) {
  return std::string(1, static_cast<char>(kBraunigerXon)) + brauniger_sentence(body);
}

std::optional<std::string> brauniger_flight_request(int index) {
  if (index < 0 || index > kBraunigerMaxRequestableFlight) return std::nullopt;
  std::string body = "PBRTR,";
  body.push_back(static_cast<char>('0' + index / 10));
  body.push_back(static_cast<char>('0' + index % 10));
  return brauniger_request(body);
}

std::string brauniger_field_text(std::string_view text, size_t max_characters) {
  std::string out;
  size_t characters = 0;
  for (size_t i = 0; i < text.size() && characters < max_characters; ++characters) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) break;
    const size_t length = std::min(utf8_sequence_length(c), text.size() - i);
    if (c >= 0x80) {
      out.push_back(' ');
    } else {
      switch (c) {
        case ',':
        case '*':
        case '$':
        case '!':
        case '\\':
        case '^':
        case '~':
          out.push_back(' ');
          break;
        default:
          out.push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
      }
    }
    i += length;
  }
  return out;
}

std::string brauniger_padded_field(std::string_view text, size_t width) {
  std::string out = brauniger_field_text(text, width);
  out.append(width - out.size(), ' ');  // every character of `out` is one byte
  return out;
}

BraunigerSentenceEnd::Result BraunigerSentenceEnd::feed(uint8_t byte, uint8_t expected_checksum) {
  switch (step_) {
    case 0:
    case 1: {
      const int value = hex_value_upper(byte);
      if (value < 0) return step_ == 0 ? kBadFirstDigit : kBadSecondDigit;
      received_ = static_cast<uint8_t>(received_ << 4 | value);
      ++step_;
      return kMore;
    }
    case 2:
      if (byte != '\r') return kNoCr;
      ++step_;
      return kMore;
    default:
      if (byte != '\n') return kNoLf;
      return received_ == expected_checksum ? kComplete : kBadChecksum;
  }
}

// ---- Lines of the answer ----------------------------------------------------------

void BraunigerLineAssembler::reset() {
  state_ = State::kIdle;
  line_.clear();
  complete_ = false;
}

bool BraunigerLineAssembler::feed(uint8_t byte) {
  if (complete_) {
    line_.clear();
    complete_ = false;
  }
  if (byte == '$') {
    // A '$' always starts a new line: a cut line is dropped.
    line_.assign(1, '$');
    state_ = State::kText;
    return false;
  }
  switch (state_) {
    case State::kIdle:
      return false;
    case State::kText:
      if (byte == '\r') {
        state_ = State::kAfterCr;
      } else if (byte == '\n') {
        // A line end without its CR ends the line all the same.
        state_ = State::kIdle;
        complete_ = true;
        return true;
      } else if (line_.size() < max_kept_) {
        line_.push_back(static_cast<char>(byte));
      }
      return false;
    case State::kAfterCr:
      if (byte == '\n') {
        state_ = State::kIdle;
        complete_ = true;
        return true;
      }
      return false;
  }
  return false;
}

// ---- Product data and the model table -------------------------------------------------

int brauniger_decode_product(std::string line, BraunigerProduct& out) {
  std::vector<std::string_view> fields;
  const int n = nmea_check_and_split(line, fields, 5);
  if (n < 5 || fields[0] != "$PBRSNP") return 0;
  BraunigerProduct product;
  product.device_name = upper_ascii(brauniger_instrument_text(fields[1], 16));
  product.pilot_name = brauniger_instrument_text(fields[2], 40);
  product.serial_number = brauniger_instrument_text(fields[3], 7);
  product.software_version = brauniger_instrument_text(fields[4], 6);
  if (product.pilot_name.empty()) return -1;
  out = std::move(product);
  return 1;
}

const char* brauniger_model_name(std::string_view device_name) {
  static const struct {
    const char* part;
    const char* display;
  } kModels[] = {{"5020", "5020"},
                 {"5030", "5030"},
                 {"6020", "6020"},
                 {"6030", "6030"},
                 {"COMPEO+", "Compeo+"},
                 {"COMPEO", "Compeo"},
                 {"COMPETINO+", "Competino+"},
                 {"COMPETINO", "Competino"},
                 {"GALILEO", "Galileo"}};
  for (const auto& model : kModels) {
    if (device_name.find(model.part) != std::string_view::npos) return model.display;
  }
  return "Unknown";
}

bool brauniger_flight_list_available(const BraunigerProduct& product) {
  const std::string& name = product.device_name;
  const std::string& version = product.software_version;
  if (name == "COMPETINO" || name == "5020") return version.compare("1.13") > 0;
  if (name == "COMPEO" || name == "5030" || name == "GALILEO") return version.compare("2.19") > 0;
  return name == "COMPEO+" || name == "6030" || name == "COMPETINO+" || name == "6020";
}

std::string brauniger_product_line(const BraunigerProduct& product) {
  return product.device_name + ", SN" + product.serial_number + ", SW" + product.software_version;
}

std::string brauniger_identity(const BraunigerProduct& product) {
  return utf8_cut(
      product.device_name + " SN" + product.serial_number + " SW" + product.software_version, 80);
}

std::string brauniger_instrument_product_line(const BraunigerProduct& product) {
  return utf8_cut(
      std::string(brauniger_model_name(product.device_name)) + ": " + product.serial_number, 50);
}

// ---- Flight list -------------------------------------------------------------------------

int brauniger_decode_flight_list_line(std::string line, BraunigerFlightListEntry& out,
                                      std::string& error) {
  std::vector<std::string_view> fields;
  const int n = nmea_check_and_split(line, fields, 10);
  auto fail = [&](const char* text) {
    error = text;
    return -1;
  };
  if (n < 6) return fail("NMEA line parse error");
  if (fields[0] != "$PBRTL") return fail("Bad NMEA identifier");
  BraunigerFlightListEntry entry;
  if (parse_unsigned_int(fields[1], entry.count) != 0) return fail("Bad track count parameter");
  if (parse_unsigned_int(fields[2], entry.index) != 0) return fail("Bad track index parameter");
  int year = 0, month = 0, day = 0;
  if (parse_date_dmy_dots(fields[3], year, month, day) != 0) {
    return fail("Bad track date parameter");
  }
  int hours = 0, minutes = 0, seconds = 0;
  if (parse_time_hms(fields[4], hours, minutes, seconds, ':') != 0) {
    return fail("Bad track time parameter");
  }
  SystemTime calendar;
  calendar.year = static_cast<uint16_t>(2000 + year);
  calendar.month = static_cast<uint16_t>(month);
  calendar.day = static_cast<uint16_t>(day);
  calendar.hour = static_cast<uint16_t>(hours);
  calendar.minute = static_cast<uint16_t>(minutes);
  calendar.second = static_cast<uint16_t>(seconds);
  TimeStamp start;
  if (systemtime_to_timestamp(calendar, start) != 0) return fail("Bad track date parameter");
  entry.start_time = start.seconds;
  if (entry.index < 255) {
    if (parse_time_hms(fields[5], hours, minutes, seconds, ':') != 0) {
      return fail("Bad track duration parameter");
    }
    entry.duration = static_cast<uint32_t>(hours * 3600 + minutes * 60 + seconds);
  }
  out = entry;
  return 0;
}

// ---- Flights as IGC text ----------------------------------------------------------------------

namespace {

int parse_a_record(BraunigerIgcState& state, std::string_view line) {
  if (line.size() < 7) return -28;
  for (size_t i = 1; i <= 6; ++i) {
    const char c = line[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c))) return -29;
  }
  state.maker = std::string(line.substr(1, 3));
  state.serial = std::string(line.substr(4, 3));
  state.a_record_seen = true;
  return 0;
}

int parse_hfdte_strict(BraunigerIgcState& state, std::string_view line) {
  const size_t at = line.substr(0, 10) == "HFDTEDATE:" ? 10 : 5;
  if (line.size() < at + 6) return -23;
  for (size_t i = at; i < at + 6; ++i) {
    if (!is_digit(line[i])) return -1;
  }
  auto two = [&](size_t offset) {
    return (line[at + offset] - '0') * 10 + line[at + offset + 1] - '0';
  };
  const int day = two(0), month = two(2), year = two(4);
  if (day < 1 || day > 31 || month < 1 || month > 12) return -1;
  SystemTime calendar;
  calendar.year = static_cast<uint16_t>(2000 + year);
  calendar.month = static_cast<uint16_t>(month);
  calendar.day = static_cast<uint16_t>(day);
  TimeStamp date;
  if (systemtime_to_timestamp(calendar, date) != 0) return -1;  // 31.02. and the like
  state.date_base = date.seconds;
  return 0;
}

int parse_hfdte(BraunigerIgcState& state, std::string_view line) {
  if (line.substr(0, 5) != "HFDTE") return 0;
  if (state.date_rule == IgcDateRule::kStrictDigits) return parse_hfdte_strict(state, line);
  if (line.size() < 10) return 0;
  size_t at = line.substr(0, 10) == "HFDTEDATE:" ? 10 : 5;
  if (line.size() < at + 6) return -23;
  int32_t day = 0, month = 0, year = 0;
  if (field_unsigned(line, at + 4, 2, year) != 0) return -1;
  if (field_unsigned(line, at + 2, 2, month) != 0) return -2;
  if (month < 1 || month > 12) return -3;
  if (field_unsigned(line, at, 2, day) != 0) return -4;
  if (day < 1 || day > 31) return -5;
  SystemTime calendar;
  calendar.year = static_cast<uint16_t>(2000 + year);
  calendar.month = static_cast<uint16_t>(month);
  calendar.day = static_cast<uint16_t>(day);
  TimeStamp date;
  if (systemtime_to_timestamp(calendar, date) != 0) return -5;  // 31.02. and the like
  state.date_base = date.seconds;
  state.day_offset = 0;
  state.previous_time_of_day = 0;
  return 0;
}

int parse_b_record(BraunigerIgcState& state, std::string_view line, TrackLog& points) {
  if (line.size() < 35) return -24;
  line = line.substr(0, 35);
  TrackPoint point;
  int32_t gnss = 0, pressure = 0;
  if (field_signed(line, 30, 5, gnss) != 0) return -7;
  if (field_signed(line, 25, 5, pressure) != 0) return -7;
  point.altitude_gnss = gnss * 10;  // five characters: at most 99999 m
  point.altitude_pressure = pressure;

  const char east_west = line[23];
  if (east_west != 'E' && east_west != 'W') return -12;
  int32_t lon_thousandths = 0, lon_minutes = 0, lon_degrees = 0;
  if (field_unsigned(line, 20, 3, lon_thousandths) != 0) return -8;
  if (field_unsigned(line, 18, 2, lon_minutes) != 0) return -9;
  if (field_unsigned(line, 15, 3, lon_degrees) != 0) return -10;
  if (lon_degrees >= 180) return -11;

  const char north_south = line[14];
  if (north_south != 'N' && north_south != 'S') return -17;
  int32_t lat_thousandths = 0, lat_minutes = 0, lat_degrees = 0;
  if (field_unsigned(line, 11, 3, lat_thousandths) != 0) return -13;
  if (field_unsigned(line, 9, 2, lat_minutes) != 0) return -14;
  if (field_unsigned(line, 7, 2, lat_degrees) != 0) return -15;
  if (lat_degrees >= 90) return -16;

  int32_t seconds = 0, minutes = 0, hours = 0;
  if (field_unsigned(line, 5, 2, seconds) != 0) return -18;
  if (seconds >= 60) return -19;
  if (field_unsigned(line, 3, 2, minutes) != 0) return -20;
  if (minutes >= 60) return -21;
  if (field_unsigned(line, 1, 2, hours) != 0) return -22;
  if (hours > 23) return -23;

  // Minutes are not limited to 59 by the fields: the sum is range-checked,
  // so 89 degrees 99 minutes is refused instead of wrapping past the pole.
  double lat = lat_degrees * 60000.0 + lat_minutes * 1000.0 + lat_thousandths;
  double lon = lon_degrees * 60000.0 + lon_minutes * 1000.0 + lon_thousandths;
  if (north_south == 'S') lat = -lat;
  if (east_west == 'W') lon = -lon;
  std::optional<int32_t> lat_semi = semicircles_from_arcmin_thousandths(lat, true);
  if (!lat_semi) return -16;
  std::optional<int32_t> lon_semi = semicircles_from_arcmin_thousandths(lon, false);
  if (!lon_semi) return -11;
  point.position = GeoSemi{*lat_semi, *lon_semi};

  const int32_t t = hours * 3600 + minutes * 60 + seconds;
  if (!state.have_point) {
    if (state.date_base == 0) return -25;
    state.day_offset = 0;
    point.flags = TRACK_POINT_SEGMENT_START;
  } else {
    if (state.previous_time_of_day >= t + 3600) state.day_offset += 86400;
    point.flags = 0;
  }
  const int64_t time = static_cast<int64_t>(state.date_base) + state.day_offset + t;
  if (time > kTimeStampLastSecond) return -26;
  point.time.seconds = static_cast<uint32_t>(time);
  point.time.milliseconds = 0;
  try {
    points.push_back(point);
  } catch (const std::bad_alloc&) {
    return -6;
  }
  if (!state.have_point) state.first_time = point.time.seconds;
  state.have_point = true;
  state.previous_time_of_day = t;
  return 0;
}

}  // namespace

int brauniger_igc_line_parse(BraunigerIgcState& state, std::string_view line, TrackLog& points) {
  if (line.empty()) return 0;
  switch (line[0]) {
    case 'A':
      return parse_a_record(state, line);
    case 'B':
      return parse_b_record(state, line, points);
    case 'G':
      ++state.g_records;
      return 0;
    case 'H':
      return parse_hfdte(state, line);
    default:
      return 0;
  }
}

void BraunigerIgcReceiver::reset() {
  const IgcDateRule rule = state.date_rule;
  state = BraunigerIgcState{};
  state.date_rule = rule;
  points.clear();
  inside_ = false;
  line_.clear();
  bad_byte_ = 0;
  format_error_ = 0;
}

BraunigerIgcReceiver::Result BraunigerIgcReceiver::feed(uint8_t byte) {
  if (!inside_) {
    if (byte == '\n') {
      ++state.line_counter;
      return kMore;
    }
    if (byte == '\r') return kMore;
    if (byte >= 'A' && byte <= 'Z') {
      inside_ = true;
      line_.assign(1, static_cast<char>(byte));
      return kMore;
    }
    bad_byte_ = byte;
    return kBadRecordType;
  }
  if (line_.size() >= kBraunigerIgcLineLimit) return kTooLong;
  if (byte != '\n') {
    line_.push_back(static_cast<char>(byte));
    return kMore;
  }
  inside_ = false;
  ++state.line_counter;
  std::string_view line(line_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const int r = brauniger_igc_line_parse(state, line, points);
  if (r < 0) {
    format_error_ = r;
    return kFormatError;
  }
  return kLineParsed;
}

// ---- Waypoints --------------------------------------------------------------------------------

namespace {

constexpr std::string_view kWaypointPrefix = "$PBRWPS,";
constexpr double kRadiansPerArcMinute = kPi / (180.0 * 60.0);

}  // namespace

void brauniger_waypoint_restart(BraunigerWaypointParser& parser, uint8_t byte) {
  if (byte == '$') {
    parser = BraunigerWaypointParser{};
    parser.state = 1;
    parser.prefix_position = 1;
  } else {
    parser.state = 0;
  }
}

int brauniger_waypoint_byte(BraunigerWaypointParser& p, uint8_t byte) {
  // The checksum covers the characters between '$' and '*'.
  if (p.state >= 1 && p.state <= 12 && byte != '*') p.xor_sum ^= byte;
  auto digit = [&](int& out) -> bool {
    if (byte < '0' || byte > '9') return false;
    out = byte - '0';
    return true;
  };
  int d = 0;
  switch (p.state) {
    case 0:
      brauniger_waypoint_restart(p, byte);
      return 1;
    case 1:
      if (byte == kWaypointPrefix[p.prefix_position]) {
        if (++p.prefix_position == kWaypointPrefix.size()) {
          p.state = 2;
          p.number = 0;
        }
        return 1;
      }
      brauniger_waypoint_restart(p, byte);
      return 1;
    case 2:  // latitude DDMM
    case 6:  // longitude DDDMM
      if (digit(d)) {
        if (p.state == 2 ? p.number >= 896 : p.number > 1795) return p.state == 2 ? -1 : -6;
        p.number = p.number * 10 + d;
        return 1;
      }
      if (byte == '.' || byte == ',') {
        p.minutes = (p.number / 100) * 60.0 + p.number % 100;
        p.fraction_factor = 0.1;
        if (byte == '.') {
          ++p.state;  // 3 or 7
        } else if (p.state == 2) {
          p.latitude_minutes = p.minutes;
          p.state = 4;
        } else {
          p.longitude_minutes = p.minutes;
          p.state = 8;
        }
        return 1;
      }
      return p.state == 2 ? -2 : -7;
    case 3:
    case 7:
      if (digit(d)) {
        p.minutes += d * p.fraction_factor;
        p.fraction_factor /= 10;
        return 1;
      }
      if (byte == ',') {
        if (p.state == 3) {
          p.latitude_minutes = p.minutes;
          p.state = 4;
        } else {
          p.longitude_minutes = p.minutes;
          p.state = 8;
        }
        return 1;
      }
      return p.state == 3 ? -3 : -8;
    case 4:
      if (byte == ',') {
        p.state = 6;
        p.number = 0;
      } else if (byte == 'N' || byte == 'S') {
        if (byte == 'S') p.latitude_minutes = -p.latitude_minutes;
        p.state = 5;
      } else {
        return -4;
      }
      return 1;
    case 5:
      if (byte != ',') return -5;
      p.state = 6;
      p.number = 0;
      return 1;
    case 8:
      if (byte == ',') {
        p.state = 10;
      } else if (byte == 'E' || byte == 'W') {
        if (byte == 'W') p.longitude_minutes = -p.longitude_minutes;
        p.state = 9;
      } else {
        return -9;
      }
      return 1;
    case 9:
      if (byte != ',') return -10;
      p.state = 10;
      return 1;
    case 10:  // ID
      if (byte == '\r' || byte == '\n') return -11;
      if (byte == '*') {
        p.altitude = 0;
        p.state = 13;
      } else if (byte == ',') {
        p.state = 11;
      } else {
        if (p.id.size() == 6) return -12;
        p.id.push_back(static_cast<char>(byte));
      }
      return 1;
    case 11:  // name
      if (byte == '\r' || byte == '\n') return -13;
      if (byte == ',') {
        p.state = 12;
        p.altitude = 0;
        p.altitude_characters = 0;
      } else {
        if (p.name.size() == 17) return -14;
        p.name.push_back(static_cast<char>(byte));
      }
      return 1;
    case 12:  // altitude
      if (byte == '*' && p.altitude_characters > 0) {
        if (p.altitude_negative) p.altitude = -p.altitude;
        p.state = 13;
        return 1;
      }
      if (p.altitude_characters == 0 && byte == '-') {
        p.altitude_negative = true;
      } else if (digit(d)) {
        p.altitude = p.altitude * 10 + d;
      } else {
        return -15;
      }
      if (++p.altitude_characters > 5) return -16;
      return 1;
    case 13: {
      // The codes of the sentence end: -17, -18 a hex digit, -19 no CR,
      // -21 no LF, -20 the checksum.
      const BraunigerSentenceEnd::Result r = p.end.feed(byte, p.xor_sum);
      if (r == BraunigerSentenceEnd::kMore) return 1;
      p.state = 0;
      switch (r) {
        case BraunigerSentenceEnd::kComplete:
          return 0;
        case BraunigerSentenceEnd::kBadFirstDigit:
          return -17;
        case BraunigerSentenceEnd::kBadSecondDigit:
          return -18;
        case BraunigerSentenceEnd::kNoCr:
          return -19;
        case BraunigerSentenceEnd::kBadChecksum:
          return -20;
        default:
          return -21;
      }
    }
    default:
      p.state = 0;
      return 1;
  }
}

GeoRad brauniger_waypoint_parser_position(const BraunigerWaypointParser& parser) {
  return GeoRad{parser.latitude_minutes * kRadiansPerArcMinute,
                parser.longitude_minutes * kRadiansPerArcMinute};
}

std::string brauniger_waypoint_parser_name(const BraunigerWaypointParser& parser) {
  return brauniger_instrument_text(parser.name, 17);
}

bool brauniger_waypoint_from_parser(const BraunigerWaypointParser& parser, uint32_t time,
                                    Waypoint& out) {
  std::optional<int32_t> lat =
      semicircles_from_arcmin_thousandths(parser.latitude_minutes * 1000.0, true);
  std::optional<int32_t> lon =
      semicircles_from_arcmin_thousandths(parser.longitude_minutes * 1000.0, false);
  if (!lat || !lon) return false;
  Waypoint w;
  w.position = GeoSemi{*lat, *lon};
  w.altitude = parser.altitude;
  w.time = time;
  w.kind = WAYPOINT_POINT;
  const std::string id_text = brauniger_instrument_text(parser.id, 6);
  const std::string name_text = upper_ascii(brauniger_instrument_text(parser.name, 17));
  std::string id;
  if (waypoint_id_sanitize(id_text, id, 1) != 0 && waypoint_id_sanitize(name_text, id, 1) != 0) {
    id = "Z";
  }
  w.id = id;
  waypoint_set_name(w, name_text);
  out = std::move(w);
  return true;
}

int64_t brauniger_arcmin_thousandths(double radians) {
  return std::llround(radians * 3437746.770785);
}

std::string brauniger_waypoint_upload_sentence(const Waypoint& waypoint) {
  GeoRad rad;
  semicircles_to_radians(waypoint.position, rad);
  int64_t lat = brauniger_arcmin_thousandths(rad.latitude);
  int64_t lon = brauniger_arcmin_thousandths(rad.longitude);
  const char north_south = lat < 0 ? 'S' : 'N';
  const char east_west = lon < 0 ? 'W' : 'E';
  lat = std::llabs(lat);
  lon = std::llabs(lon);
  const int altitude = std::clamp(waypoint.altitude, 0, 9999);
  const std::string name = brauniger_padded_field(waypoint.name, 17);
  char body[96];
  std::snprintf(body, sizeof body, "PBRWPR,%04d.%03d,%c,%05d.%03d,%c,,%s,%04d",
                static_cast<int>(lat / 60000 * 100 + lat / 1000 % 60), static_cast<int>(lat % 1000),
                north_south, static_cast<int>(lon / 60000 * 100 + lon / 1000 % 60),
                static_cast<int>(lon % 1000), east_west, name.c_str(), altitude);
  return brauniger_sentence(body);
}

}  // namespace kestrix
