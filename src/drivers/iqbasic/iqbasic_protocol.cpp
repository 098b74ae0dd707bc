/*
 * Turns the instrument's reply lines into records and builds the lines sent to it. Received bytes
 * pass through the line assembler; list and waypoint lines are then split at semicolons and each
 * field goes to its own parser. These parsers cut what they have read off the front of a
 * string_view, so the order of their steps is the grammar they accept. Results reach the caller's
 * output only after every check has passed, which leaves it unchanged on an error. Only the
 * assembler and the caller's IGC state carry anything from one line to the next.
 */
#include "drivers/iqbasic/iqbasic_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/encoding.h"
#include "core/text_parse.h"
#include "core/timebase.h"

namespace kestrix {
namespace {

// Four pairs fill a uint32_t. A fifth would be shifted by 32 bits, which is undefined for that
// type.
constexpr size_t kMaxHexPairs = 4;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

// There is at least one field even for an empty line, so callers may use fields[0] unchecked.
// Empty fields are kept: "a;;b" gives "a", "" and "b". The views point into `line` and must not
// outlive it.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t at = line.find(';', start);
    if (at == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, at - start));
    start = at + 1;
  }
}

// Whole digits at the front of `text` (at least one): the value, or -1.
long long take_digits(std::string_view& text, size_t max_digits) {
  long long value = 0;
  size_t n = 0;
  // Digits beyond max_digits stay in `text`, so the caller's check for the next separator refuses
  // them: minutes "123" leave "3" where ':' is due. The limit also keeps the value from
  // overflowing.
  while (n < text.size() && n < max_digits && ascii_is_digit(text[n])) {
    value = value * 10 + (text[n] - '0');
    ++n;
  }
  if (n == 0) return -1;
  text.remove_prefix(n);
  return value;
}

// "hh:mm:ss" with any number of hours (a duration): seconds, or -1.
long long parse_duration(std::string_view text) {
  text = skip_blanks(text);
  // Five digits of hours give at most 99999 * 3600 + 3599 = 359999999 seconds, which still fits
  // the uint32_t of the list entry. "01:30:00" gives 5400.
  const long long hours = take_digits(text, 5);
  if (hours < 0 || text.empty() || text.front() != ':') return -1;
  text.remove_prefix(1);
  const long long minutes = take_digits(text, 2);
  if (minutes < 0 || minutes > 59 || text.empty() || text.front() != ':') return -1;
  text.remove_prefix(1);
  const long long seconds = take_digits(text, 2);
  if (seconds < 0 || seconds > 59 || !skip_blanks(text).empty()) return -1;
  return hours * 3600 + minutes * 60 + seconds;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> iqbasic_track_request(uint32_t reference) {
  if (reference > kIqBasicMaxTrackReference) return std::nullopt;
  char text[16];
  // Reference 10 becomes "ACT_21_0A"; with CR LF and the terminator that takes 12 of the 16 bytes.
  std::snprintf(text, sizeof text, "ACT_21_%02X\r\n", static_cast<unsigned>(reference));
  return std::string(text);
}

int iqbasic_parse_hex_le(std::string_view text, uint32_t& out) {
  text = skip_blanks(text);
  if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > kMaxHexPairs) return -1;
  uint32_t value = 0;
  for (size_t pair = 0; pair < text.size() / 2; ++pair) {
    const int high = hex_digit_value(text[2 * pair]);
    const int low = hex_digit_value(text[2 * pair + 1]);
    if (high < 0 || low < 0) return -1;
    // The first pair lands in the lowest byte: "E803" gives 0xE8 | 0x03 << 8 = 0x03E8, which is
    // 1000.
    value |= static_cast<uint32_t>(high * 16 + low) << (8 * pair);
  }
  out = value;
  return 0;
}

bool IqBasicLineAssembler::feed(uint8_t byte) {
  // Clearing waits until the next byte so that the caller can still read line() after feed
  // returned true.
  if (complete_) reset();
  if (byte == '\n') {
    complete_ = true;
    return true;
  }
  if (byte == '\r') {
    after_cr_ = true;
    return false;
  }
  if (!after_cr_ && line_.size() < kCapacity) line_.push_back(static_cast<char>(byte));
  return false;
}

void IqBasicLineAssembler::reset() {
  line_.clear();
  after_cr_ = false;
  complete_ = false;
}

// ---- Product data -------------------------------------------------------------

int iqbasic_decode_product_reply(std::string_view line, std::string_view prefix, uint32_t& value,
                                 bool& prefix_missing) {
  // substr shortens itself to the line's length, so a reply shorter than the prefix counts as one
  // without it. The second substr is reached only when the prefix is there; with nothing after it
  // the hex parse returns -1 while prefix_missing stays false.
  prefix_missing = line.substr(0, prefix.size()) != prefix;
  if (prefix_missing) return -1;
  return iqbasic_parse_hex_le(line.substr(prefix.size()), value);
}

const char* iqbasic_model_name(uint32_t device_type) {
  return device_type == 0 ? "6015" : "IQ-BASIC";
}

std::string iqbasic_product_line(uint32_t device_type, uint32_t software, uint32_t serial) {
  char text[80];
  // The software number packs three parts into decimal digits: 1203 prints as 1.2.03.
  std::snprintf(text, sizeof text, "%s, SW %u.%u.%02u, S/N %u", iqbasic_model_name(device_type),
                software / 1000, (software / 100) % 10, software % 100, serial);
  return text;
}

// ---- Track list ------------------------------------------------------------------

int iqbasic_parse_track_list_line(std::string_view line, IqBasicTrackListEntry& out) {
  const std::vector<std::string_view> fields = split_fields(line);
  if (fields.size() < 5) return -1;
  int32_t number = 0;
  if (skip_blanks(fields[0]).empty() || parse_unsigned_int(fields[0], number) != 0) return -1;
  int year = 0, month = 0, day = 0;
  if (parse_date_ymd(skip_blanks(fields[1]), year, month, day, '.') != 0) return -1;
  int hours = 0, minutes = 0, seconds = 0;
  if (parse_time_hms(skip_blanks(fields[2]), hours, minutes, seconds, ':') != 0) return -1;
  const long long duration = parse_duration(fields[4]);
  if (duration < 0) return -1;
  SystemTime calendar;
  calendar.year = static_cast<uint16_t>(2000 + year);
  calendar.month = static_cast<uint16_t>(month);
  calendar.day = static_cast<uint16_t>(day);
  calendar.hour = static_cast<uint16_t>(hours);
  calendar.minute = static_cast<uint16_t>(minutes);
  calendar.second = static_cast<uint16_t>(seconds);
  TimeStamp start;
  // The year is tested before the conversion, so a longer year is refused and not taken as a date
  // after 2099. A start of 0 seconds is refused as well. "12.06.21" is 21 June 2012.
  if (year > 99 || systemtime_to_timestamp(calendar, start) != 0 || start.seconds == 0) return -1;
  out.reference = static_cast<uint32_t>(number);
  out.start_time = start.seconds;
  out.duration = static_cast<uint32_t>(duration);
  return 0;
}

// ---- Flights as IGC text -------------------------------------------------------------

int iqbasic_igc_line_parse(BraunigerIgcState& state, std::string_view line, TrackLog& points) {
  // Set on each call, so a fresh or reset state from the caller cannot fall back to another date
  // rule.
  state.date_rule = IgcDateRule::kStrictDigits;
  return brauniger_igc_line_parse(state, line, points);
}

// ---- Waypoints -------------------------------------------------------------------------

int iqbasic_parse_coordinate(std::string_view text, bool latitude, double& radians) {
  text = skip_blanks(text);
  if (text.empty()) return -1;
  // Clearing bit 0x20 makes a lower-case letter upper case, so "n" and "N" both pass.
  const char letter = static_cast<char>(text.front() & ~0x20);
  const char positive = latitude ? 'N' : 'E';
  const char negative = latitude ? 'S' : 'W';
  if (letter != positive && letter != negative) return -1;
  text = skip_blanks(text.substr(1));
  const long long degrees = take_digits(text, 3);
  if (degrees < 0 || degrees >= (latitude ? 90 : 180)) return -1;
  text = skip_blanks(text);
  if (text.empty() || text.front() != '\'') return -1;
  text = skip_blanks(text.substr(1));
  // This view keeps the whole minutes together with their decimals. `text` moves on only to check
  // the form; the value is then read from here in one piece. Anything after the decimals, even a
  // blank, is refused.
  std::string_view minutes_text = text;
  const long long whole_minutes = take_digits(text, 2);
  if (whole_minutes < 0 || whole_minutes >= 60) return -1;
  if (!text.empty()) {
    if (text.front() != '.') return -1;
    text.remove_prefix(1);
    while (!text.empty() && ascii_is_digit(text.front())) text.remove_prefix(1);
    if (!text.empty()) return -1;
  }
  double minutes = 0;
  if (parse_unsigned_decimal(minutes_text, minutes) != 0 || !std::isfinite(minutes)) return -1;
  // "N 46'12.345" is 46 + 12.345 / 60 = 46.20575 degrees, about 0.80644 radians.
  const double value = (static_cast<double>(degrees) + minutes / 60.0) * kPi / 180.0;
  radians = letter == negative ? -value : value;
  return 0;
}

int iqbasic_parse_waypoint_line(std::string_view line, uint32_t time, Waypoint& out,
                                GeoRad& position) {
  const std::vector<std::string_view> fields = split_fields(line);
  std::string name = latin1_to_utf8(fields[0]);
  for (char& c : name) {
    // The cast matters where char is signed: the UTF-8 bytes of an umlaut would be negative and be
    // replaced as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  collapse_blanks(name);
  if (name.empty()) return -1;
  // This has to come before the field count, because a bare "Done" has one field and would
  // otherwise return -2.
  if (equals_ignoring_case(name, "No Data") || equals_ignoring_case(name, "Done")) return 1;
  if (fields.size() < 3) return -2;
  Waypoint w;
  w.time = time;
  w.kind = WAYPOINT_POINT;
  if (fields.size() >= 4) {
    double altitude = 0;
    // The limit of one million keeps the rounded value within int32_t. Without a fourth field the
    // record's default altitude stays.
    if (parse_signed_decimal(fields[3], altitude) != 0 || !std::isfinite(altitude) ||
        std::fabs(altitude) > 1e6) {
      return -3;
    }
    w.altitude = static_cast<int32_t>(std::lround(altitude));
  }
  waypoint_set_name(w, name);
  std::string id;
  // A name without a blank makes find return npos, and substr then takes the whole name. If no
  // valid ID comes out of the word, the waypoint is kept with an empty one.
  const std::string_view first_word = std::string_view(name).substr(0, name.find(' '));
  if (waypoint_id_sanitize(utf8_cut(first_word, 6), id, 1) != 0) id.clear();
  w.id = id;
  GeoRad rad;
  if (iqbasic_parse_coordinate(fields[1], true, rad.latitude) != 0) return -4;
  if (iqbasic_parse_coordinate(fields[2], false, rad.longitude) != 0) return -5;
  radians_to_semicircles(rad, w.position);
  position = rad;
  out = std::move(w);
  return 0;
}

std::string iqbasic_waypoint_upload_line(const Waypoint& waypoint) {
  GeoRad rad;
  semicircles_to_radians(waypoint.position, rad);
  // Whole thousandths of a minute let degrees, minutes and decimals come from one integer, so the
  // minutes can never print as 60. 46 degrees 12.345 minutes is 2772345: / 60000 gives 46, / 1000
  // % 60 gives 12, % 1000 gives 345.
  const int64_t lat = brauniger_arcmin_thousandths(rad.latitude);
  const int64_t lon = brauniger_arcmin_thousandths(rad.longitude);
  const int64_t lat_abs = lat < 0 ? -lat : lat;
  const int64_t lon_abs = lon < 0 ? -lon : lon;
  std::string name = brauniger_padded_field(waypoint.name, 16);
  // Replacing one character by one after the padding leaves the field width as it was.
  std::replace(name.begin(), name.end(), ';', ' ');
  const int altitude = std::clamp(waypoint.altitude, -2000, 10000);
  char text[128];
  std::snprintf(text, sizeof text, "%s;%c  %02d'%02d.%03d;%c %03d'%02d.%03d;%6d;   400\r\n",
                name.c_str(), lat < 0 ? 'S' : 'N', static_cast<int>(lat_abs / 60000),
                static_cast<int>(lat_abs / 1000 % 60), static_cast<int>(lat_abs % 1000),
                lon < 0 ? 'W' : 'E', static_cast<int>(lon_abs / 60000),
                static_cast<int>(lon_abs / 1000 % 60), static_cast<int>(lon_abs % 1000), altitude);
  return text;
}

}  // namespace kestrix
