/*
 * Turns the instruments' bytes and text lines into track points and waypoints, and waypoints back
 * into binary records. For an MXP track the caller keeps one MxpParser and passes the header line
 * first, then the position lines in order; the header's start time, record format and position
 * count decide how those lines are read and when the track ends. The waypoint functions keep no
 * state between calls. Decoded waypoints are built locally and moved out on success, so a refused
 * record leaves the caller's object as it was.
 */
#include "drivers/topnav/topnav_protocol.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/geodesy.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "formats/tnc_track.h"

namespace kestrix {

// Callers pass everything from the field's start to the line's end, so the width alone decides how
// much is read. The digits are two's complement: FFFFFF becomes -1.
int mxp_parse_hex24(std::string_view text, int32_t& out) {
  uint32_t raw = 0;
  if (topnav_hex_field(text, 6, raw) != 0) return -1;
  out = topnav_sign_extend(raw, 24);
  return 0;
}

int mxp_parse_hex16(std::string_view text, uint16_t& out) {
  uint32_t raw = 0;
  if (topnav_hex_field(text, 4, raw) != 0) return -1;
  out = static_cast<uint16_t>(raw);
  return 0;
}

int mxp_parse_hex8(std::string_view text, uint8_t& out) {
  uint32_t raw = 0;
  if (topnav_hex_field(text, 2, raw) != 0) return -1;
  out = static_cast<uint8_t>(raw);
  return 0;
}

int mxp_parse_dec2(std::string_view text, int& out) {
  uint32_t raw = 0;
  if (topnav_decimal_field(text, 2, raw) != 0) return -1;
  out = static_cast<int>(raw);
  return 0;
}

namespace {

// The 16-bit time offset of a position counts on past 65535 s from 0.
constexpr int64_t kOffsetWrap = 65536;

uint8_t xor_of(std::string_view text) {
  uint8_t sum = 0;
  for (const char c : text) sum ^= static_cast<uint8_t>(c);
  return sum;
}

// The checksum at `at` against the characters before it: 0, -3 not hex, -4 differs.
int check_line(std::string_view line, size_t at) {
  uint8_t sent = 0;
  // `at` must not lie beyond the line's end, or substr throws; both callers test the length first.
  // Characters after the two check digits have no effect.
  if (mxp_parse_hex8(line.substr(at), sent) != 0) return -3;
  return sent == xor_of(line.substr(0, at)) ? 0 : -4;
}

// An instrument's character for a text the person reads.
std::string shown_text(std::string_view raw) {
  std::string clean(raw);
  for (char& c : clean) {
    // Without the unsigned cast, Latin-1 letters from 0x80 up would be negative where char is
    // signed, and would be blanked as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return latin1_to_utf8(clean);
}

// A position of `units` per degree, range-checked.
bool position_of(int32_t value, double units, bool latitude, int32_t& out) {
  // At 24000 units per degree, 1080000 is 45 degrees. `out` keeps its old value when the angle is
  // refused.
  const auto semicircles = degrees_to_semicircles(value / units, latitude);
  if (!semicircles) return false;
  out = *semicircles;
  return true;
}

}  // namespace

int mxp_parse_header(MxpParser& parser, std::string_view line) {
  if (line.size() < 38) return -2;
  // The check comes before the fields, so a damaged line reports a checksum code and not a
  // misleading field code. A later negative return can leave the serial number, identity or start
  // time already set; header_read is set only at the end.
  if (const int check = check_line(line, 36); check != 0) return check;
  const std::string_view id = line.substr(0, 3);
  const bool top_navigator = parser.protocol_type == PROTOCOL_TOP_NAVIGATOR_MXP;
  const bool xc_trainer = parser.protocol_type == PROTOCOL_XC_TRAINER_MXP;
  if ((top_navigator && id != "@tn") || (xc_trainer && id != "@xc") ||
      (!top_navigator && !xc_trainer && id != "@tn" && id != "@xc")) {
    return -5;
  }
  uint16_t serial = 0;
  if (mxp_parse_hex16(line.substr(7), serial) != 0) return -17;
  parser.serial_number = serial;
  const std::string version = shown_text(line.substr(3, 4));
  // The four version characters are split differently: 1234 reads V1.234 for @tn and V1.2-34 for
  // @xc.
  if (id == "@tn") {
    parser.identity = "Top Navigator V" + version.substr(0, 1) + "." + version.substr(1);
  } else {
    parser.identity = "XC Trainer V" + version.substr(0, 1) + "." + version.substr(1, 1) + "-" +
                      version.substr(2);
  }
  parser.identity += ", S/N " + std::to_string(serial);
  int fields[6] = {};
  for (int i = 0; i < 6; ++i) {
    if (mxp_parse_dec2(line.substr(13 + 2 * static_cast<size_t>(i)), fields[i]) != 0) return -6;
  }
  const int year = 2000 + fields[0];
  if (fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31 || fields[3] > 24 ||
      fields[4] > 59 || fields[5] > 59) {
    return -7;
  }
  parser.start_time =
      calendar_to_seconds(year, fields[1], fields[2], fields[3], fields[4], fields[5]);
  uint8_t geodetic = 0;
  if (mxp_parse_hex8(line.substr(25), geodetic) != 0 || geodetic != 1) return -8;
  uint16_t positions = 0;
  if (mxp_parse_hex16(line.substr(27), positions) != 0) return -9;
  parser.positions = positions;
  uint8_t interval = 0;
  if (mxp_parse_hex8(line.substr(31), interval) != 0) return -10;
  parser.interval = interval;
  // Format 2 position lines carry a second height, which moves their check digits from 26 to 30. A
  // character other than 1 or 2 gives format 0, whose single height is taken as pressure altitude.
  parser.record_format = line[33] == '1' ? 1 : line[33] == '2' ? 2 : 0;
  if (positions == 0) return 0;
  parser.header_read = true;
  return 1;
}

int mxp_parse_position_record(MxpParser& parser, std::string_view line) {
  const size_t check_at = parser.record_format == 2 ? 30 : 26;
  if (line.size() < check_at + 2) return -2;
  if (const int check = check_line(line, check_at); check != 0) return check;
  uint16_t record = 0;
  if (mxp_parse_hex16(line, record) != 0) return -11;
  // Numbering may start at 0 or 1, and each later line must be one higher. The counter moves on
  // only after a point is stored, so a refused line leaves its number still expected.
  if (parser.first_record) {
    if (record > 1) return -12;
    parser.expected_record = record;
    parser.first_record = false;
  } else if (record != (parser.expected_record & 0xFFFF)) {
    return -12;
  }
  uint16_t offset = 0;
  if (mxp_parse_hex16(line.substr(4), offset) != 0) return -13;
  // A drop in the offset means the 16 bits ran over: after 65530, an offset of 4 counts as 65540 s
  // from the start. This relies on lines arriving in time order.
  if (parser.previous_offset >= 0 && offset < parser.previous_offset) {
    parser.wrap_offset += kOffsetWrap;
  }
  parser.previous_offset = offset;
  int64_t time = parser.start_time + parser.wrap_offset + offset;
  if (parser.protocol_type == PROTOCOL_TOP_NAVIGATOR_MXP) time -= parser.utc_offset;
  // Checked while still 64 bits wide, because the later cast to uint32_t would turn a negative
  // time into a large one.
  if (time < 0 || time > kTimeStampLastSecond) return -13;
  uint8_t valid = 0;
  if (mxp_parse_hex8(line.substr(8), valid) != 0) return -18;
  int32_t latitude = 0, longitude = 0;
  TrackPoint point;
  if (mxp_parse_hex24(line.substr(10), latitude) != 0 ||
      mxp_parse_hex24(line.substr(16), longitude) != 0 ||
      !position_of(latitude, 24000.0, true, point.position.latitude) ||
      !position_of(longitude, 24000.0, false, point.position.longitude)) {
    return -14;
  }
  uint16_t first = 0, second = 0;
  if (mxp_parse_hex16(line.substr(22), first) != 0) return -15;
  if (parser.record_format == 2 && mxp_parse_hex16(line.substr(26), second) != 0) return -15;
  const int32_t first_m = static_cast<int16_t>(first);
  // GNSS altitude is stored at ten times the sent number, pressure altitude as sent: in format 2,
  // 04D2 followed by 04E2 gives pressure 1234 and GNSS 12500.
  switch (parser.record_format) {
    case 1:
      point.altitude_gnss = first_m * 10;
      break;
    case 2:
      point.altitude_pressure = first_m;
      point.altitude_gnss = static_cast<int16_t>(second) * 10;
      break;
    default:
      point.altitude_pressure = first_m;
      break;
  }
  point.time.seconds = static_cast<uint32_t>(time);
  point.flags = parser.points.empty() ? static_cast<uint32_t>(TRACK_POINT_SEGMENT_START) : 0u;
  parser.points.push_back(point);
  if (parser.on_point) parser.on_point(point);
  ++parser.expected_record;
  return static_cast<int32_t>(parser.points.size()) >= parser.positions ? 0 : 1;
}

const char* mxp_decode_error_text(int code) {
  static constexpr const char* kTexts[] = {
      "E202 Unknown error",
      "E202 Too long line",
      "E202 Too short line",
      "E202 Bad checksum format",
      "E202 Bad checksum",
      "E202 Bad identifier",
      "E202 Bad start time entry",
      "E202 Bad start time value",
      "E202 Bad geodetic ID",
      "E202 Bad track positions entry",
      "E202 Bad interval entry",
      "E202 Bad record number entry",
      "E202 Bad record number sequence",
      "E202 Bad position time entry",
      "E202 Bad position value entry",
      "E202 Bad height entry",
      "E202 Memory allocation error",
      "E202 Bad S/N entry",
      "E202 Bad GPS pos. valid entry",
  };
  // Either sign works, so a decoder's result can be passed directly: -12 selects the record number
  // sequence text. The table order must match the codes returned above.
  const int index = code < 0 ? -code : code;
  if (index < 1 || index >= static_cast<int>(std::size(kTexts))) return kTexts[0];
  return kTexts[index];
}

// ---- XC Trainer records -------------------------------------------------------------

namespace {

// Low byte first: 40 E2 01 is 0x01E240, or 123456. The top bit of p[2] is the sign.
int32_t le24(const uint8_t* p) {
  return topnav_sign_extend(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16),
                            24);
}

void put_le24(uint8_t* p, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
}

uint8_t record_check(std::span<const uint8_t> record) {
  uint8_t sum = 0;
  for (size_t i = 2; i <= 27; ++i) sum ^= record[i];
  return sum;
}

// Semicircles to 1/6000 degree, rounded half away from zero.
int32_t sixthousandths(int32_t semicircles) {
  // The factor is 180 * 6000 / 2^31, so 1073741824 semicircles (90 degrees) become 540000.
  // Widening to double first avoids the overflow that the absolute value of -2^31 would cause in
  // int32_t.
  const double value = std::fabs(static_cast<double>(semicircles)) * 0.0005029141902924;
  const auto rounded = static_cast<int32_t>(value + 0.5);
  return semicircles < 0 ? -rounded : rounded;
}

// The name as the person reads it: Latin-1 decoded, control characters
// blanked, trailing blanks dropped.
std::string record_name(std::span<const uint8_t> bytes) {
  std::string raw(bytes.begin(), bytes.end());
  const size_t nul = raw.find('\0');
  if (nul != std::string::npos) raw.resize(nul);
  std::string text = shown_text(raw);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

int xctrainer_decode_waypoint(std::span<const uint8_t> record, uint32_t download_time,
                              Waypoint& out) {
  // 29 bytes reach through the check byte; the line end behind it is not looked at. Codes -3 to -6
  // therefore mean a wrong mark in a record whose check byte matched.
  if (record.size() < 29) return -2;
  if (record_check(record) != record[28]) return -2;
  static constexpr uint8_t kMark[4] = {'@', '@', 'W', 'P'};
  for (int i = 0; i < 4; ++i) {
    if (record[static_cast<size_t>(i)] != kMark[i]) return -3 - i;
  }
  Waypoint waypoint;
  if (!position_of(le24(&record[22]), 6000.0, true, waypoint.position.latitude) ||
      !position_of(le24(&record[25]), 6000.0, false, waypoint.position.longitude)) {
    return -7;
  }
  // High byte first and unsigned, unlike the positions: 04 D2 is 1234.
  waypoint.altitude = (record[5] << 8) | record[6];
  waypoint.name = record_name(record.subspan(7, 11));
  // The ID is the name's first six characters, in the program's ID characters.
  std::string id;
  // A name that yields no usable ID does not cost the waypoint, whereas a TPT line in that case is
  // skipped.
  if (waypoint_id_sanitize(record_name(record.subspan(7, 6)), id, 1) == 0) waypoint.id = id;
  waypoint.time = download_time;
  waypoint.kind = WAYPOINT_POINT;
  out = std::move(waypoint);
  return 0;
}

XcTrainerRecord topnav_waypoint_record(const Waypoint& waypoint) {
  XcTrainerRecord record{};
  record[0] = '@';
  record[1] = '@';
  record[2] = 'W';
  record[3] = 'P';
  record[4] = 0x81;
  // The field has 16 bits and no sign, so an altitude below zero is sent as 0 instead of wrapping
  // to a height near 65535.
  const int32_t altitude = std::clamp<int32_t>(waypoint.altitude, 0, 0xFFFF);
  record[5] = static_cast<uint8_t>(altitude >> 8);
  record[6] = static_cast<uint8_t>(altitude);
  std::string id = utf8_to_latin1(waypoint.id);
  for (char& c : id) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  // The name field carries the ID, cut or padded to eleven bytes: ABC gets eight blanks, which
  // record_name drops again on reading.
  id.resize(11, ' ');
  for (size_t i = 0; i < 11; ++i) record[7 + i] = static_cast<uint8_t>(id[i]);
  record[18] = 0x4E;
  record[19] = 0x4F;
  record[20] = 0x06;
  record[21] = 0x00;
  put_le24(&record[22], sixthousandths(waypoint.position.latitude));
  put_le24(&record[25], sixthousandths(waypoint.position.longitude));
  // Must follow the writes to bytes 2 to 27, since each of them enters the check.
  record[28] = record_check(record);
  record[29] = '\r';
  record[30] = '\n';
  return record;
}

// ---- Top Navigator waypoint lines -----------------------------------------------------

std::optional<std::string_view> topnav_next_token(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  // Each blank ends one token, so two in a row would give an empty token between them. A single
  // blank at the end adds none.
  const size_t blank = text.find(' ');
  const std::string_view token = text.substr(0, blank);
  text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  return token;
}

namespace {

bool number_in(std::string_view token, int32_t low, int32_t high, int32_t& out) {
  if (token.empty()) return false;
  for (const char c : token) {
    if (!ascii_is_digit(c)) return false;
  }
  int32_t value = 0;
  if (parse_unsigned_int(token, value) != 0 || value < low || value > high) return false;
  out = value;
  return true;
}

// Hemisphere, degrees, minutes, seconds as arc seconds (negative for S or W).
bool angle(const std::vector<std::string_view>& tokens, size_t at, char positive, char negative,
           int32_t max_degrees, double& arc_seconds) {
  // Reads four tokens without a bounds test; the caller's count of 13 covers it. S 46 30 15 gives
  // -(165600 + 1800 + 15) = -167415.
  const std::string_view side = tokens[at];
  if (side.size() != 1 || (side[0] != positive && side[0] != negative)) return false;
  int32_t degrees = 0, minutes = 0, seconds = 0;
  if (!number_in(tokens[at + 1], 0, max_degrees, degrees) ||
      !number_in(tokens[at + 2], 0, 59, minutes) || !number_in(tokens[at + 3], 0, 59, seconds)) {
    return false;
  }
  arc_seconds = degrees * 3600.0 + minutes * 60.0 + seconds;
  if (side[0] == negative) arc_seconds = -arc_seconds;
  return true;
}

}  // namespace

TopnavWaypointLine topnav_parse_waypoint_line(std::string line, uint32_t download_time,
                                              Waypoint& out) {
  // Tokens are split at single blanks, so runs of blanks must go before the count of 13 can hold.
  collapse_blanks(line);
  if (line.empty() || line[0] == ';') return TopnavWaypointLine::kSkipped;
  if (line == "@EOF") return TopnavWaypointLine::kEnd;
  std::vector<std::string_view> tokens;
  std::string_view rest(line);
  while (auto token = topnav_next_token(rest)) tokens.push_back(*token);
  // The order is ID, a token that is not examined, TPT, four latitude tokens, four longitude
  // tokens, altitude, m.
  if (tokens.size() != 13 || tokens[2] != "TPT" || tokens[12] != "m") {
    return TopnavWaypointLine::kSkipped;
  }
  double latitude = 0, longitude = 0;
  if (!angle(tokens, 3, 'N', 'S', 89, latitude) || !angle(tokens, 7, 'E', 'W', 179, longitude)) {
    return TopnavWaypointLine::kSkipped;
  }
  int32_t altitude = 0;
  if (parse_signed_int(tokens[11], altitude) != 0) return TopnavWaypointLine::kSkipped;
  // Cut to six characters first, then stripped of trailing underscores: AB____XY becomes AB____
  // and then AB.
  std::string_view id_token = tokens[0].substr(0, 6);
  while (!id_token.empty() && id_token.back() == '_') id_token.remove_suffix(1);
  std::string id;
  if (waypoint_id_sanitize(latin1_to_utf8(id_token), id, 1) != 0) {
    return TopnavWaypointLine::kSkipped;
  }
  Waypoint waypoint;
  const GeoRad radians{latitude * kPi / (180.0 * 3600.0), longitude * kPi / (180.0 * 3600.0)};
  radians_to_semicircles(radians, waypoint.position);
  waypoint.altitude = altitude < 0 ? 0 : altitude;
  waypoint.id = id;
  waypoint.time = download_time;
  waypoint.kind = WAYPOINT_POINT;
  out = std::move(waypoint);
  return TopnavWaypointLine::kTaken;
}

}  // namespace kestrix
