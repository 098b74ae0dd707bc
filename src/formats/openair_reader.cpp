#include "formats/openair_reader.h"

#include <charconv>
#include <cmath>
#include <new>
#include <string>

#include "core/encoding.h"
#include "core/line_reader.h"
#include "core/messages.h"
#include "core/records.h"
#include "core/text_parse.h"
#include "core/ui_bridge.h"

namespace kestrix {

namespace {

constexpr double kFeetToMetres = 0.3048;
constexpr double kNauticalMileMetres = 1852.185;
constexpr double kMaxRadius = 10000;  // in the record's own unit
constexpr double kUnknownCeiling = 100000;

char peek(std::string_view cursor, size_t at = 0) {
  return at < cursor.size() ? cursor[at] : 0;
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_end(std::string_view cursor) {
  return cursor.empty();
}

void skip_blanks(std::string_view& cursor) {
  while (!cursor.empty() && cursor.front() == ' ') cursor.remove_prefix(1);
}

// Whole digits, failing as soon as the value passes `limit`. At least one digit.
bool read_whole(std::string_view& cursor, int limit, int& value) {
  if (!is_digit(peek(cursor))) return false;
  value = 0;
  while (is_digit(peek(cursor))) {
    value = value * 10 + (cursor.front() - '0');
    if (value > limit) return false;
    cursor.remove_prefix(1);
  }
  return true;
}

// Decimal digits behind a decimal mark, as a fraction below 1 (none: 0).
double read_fraction(std::string_view& cursor) {
  double fraction = 0;
  double scale = 0.1;
  while (is_digit(peek(cursor))) {
    fraction += (cursor.front() - '0') * scale;
    scale /= 10;
    cursor.remove_prefix(1);
  }
  return fraction;
}

// Digits with an optional fraction behind one of the decimal marks. No sign.
// Parsed without the locale.
bool read_decimal(std::string_view& cursor, bool comma_too, double& value) {
  if (!is_digit(peek(cursor))) return false;
  std::string digits;
  while (is_digit(peek(cursor))) {
    digits.push_back(cursor.front());
    cursor.remove_prefix(1);
  }
  const char mark = peek(cursor);
  if (mark == '.' || (comma_too && mark == ',')) {
    cursor.remove_prefix(1);
    digits.push_back('.');
    while (is_digit(peek(cursor))) {
      digits.push_back(cursor.front());
      cursor.remove_prefix(1);
    }
  }
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && std::isfinite(value);
}

// The radius of DA and DC in metres: the number, blanks, "km"/"KM" or
// nothing (nautical miles).
bool read_radius(std::string_view& cursor, bool comma_too, int& metres) {
  skip_blanks(cursor);
  double radius = 0;
  if (!read_decimal(cursor, comma_too, radius)) return false;
  if (!(radius > 0) || radius > kMaxRadius) return false;
  skip_blanks(cursor);
  if (cursor.starts_with("km") || cursor.starts_with("KM")) {
    cursor.remove_prefix(2);
    metres = static_cast<int>(radius * 1000 + 0.5);
    return true;
  }
  const char c = peek(cursor);
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return false;
  metres = static_cast<int>(radius * kNauticalMileMetres + 0.5);
  return true;
}

bool read_bearing(std::string_view& cursor, double& bearing) {
  if (!read_decimal(cursor, false, bearing)) return false;
  return bearing <= 360;
}

bool at_argument_end(std::string_view cursor) {
  return is_end(cursor) || cursor.front() == ' ' || cursor.front() == '*';
}

bool letter_then_end(std::string_view text, size_t length) {
  return text.size() == length || text[length] == ' ';
}

bool starts_with_ignoring_case(std::string_view text, std::string_view upper) {
  if (text.size() < upper.size()) return false;
  for (size_t i = 0; i < upper.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// One line split into its keyword and its argument.
struct Line {
  std::string_view keyword;
  std::string_view argument;
};

Line split_line(std::string_view text) {
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return {text, {}};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

class Parser {
 public:
  explicit Parser(OpenAirParse& out) : out_(out) {}

  bool run(std::string_view text);

 private:
  bool fail(OpenAirError error) {
    out_.error = error;
    out_.error_line = line_number_;
    return false;
  }
  AirspaceRecord* current() { return building_ ? &out_.airspaces.back() : nullptr; }
  bool line(std::string_view text);
  bool opening(Line line);
  bool name_or_class(std::string_view keyword, const std::string& argument);
  bool record(Line line);
  bool variable(std::string_view argument);
  bool add(const AirspaceElement& element);
  bool has_elements() const { return building_ && !out_.airspaces.back().elements.empty(); }

  OpenAirParse& out_;
  int line_number_ = 1;
  std::string_view opening_keyword_;
  bool building_ = false;      // the last airspace of the list is being built
  bool skip_to_open_ = false;  // a DY dropped the airspace: skip up to the next opening keyword
  OpenAirParseState state_ = OPENAIR_CLOSED;
  double latitude_ = 0;
  double longitude_ = 0;
  char direction_ = '+';
};

bool Parser::run(std::string_view text) {
  LineReader lines(text);
  std::string_view line_text;
  while (lines.next(line_text)) {
    line_number_ = lines.line_number();
    // A CR alone also ends a line (files from old systems); the line number
    // counts LFs, as an editor numbers the lines.
    size_t cr = 0;
    while ((cr = line_text.find('\r')) != std::string_view::npos) {
      if (!line(line_text.substr(0, cr))) return false;
      line_text.remove_prefix(cr + 1);
    }
    if (!line(line_text)) return false;
  }
  // The end of the text is on the line after the last LF.
  if (!text.empty() && text.back() == '\n') line_number_ = lines.line_number() + 1;
  if (!building_) return true;
  // The name is checked at the end as at the next opening keyword, so that
  // no airspace without a name is read (it could not be read back).
  if (opening_keyword_ == "AC" && current()->name.empty()) return fail(OpenAirError::kMissingName);
  switch (state_) {
    case OPENAIR_OPEN:
    case OPENAIR_ARC_DONE:
      return has_elements() || fail(OpenAirError::kNoSegments);
    case OPENAIR_CENTRE_SET:
      return fail(OpenAirError::kMissingDbOrDcSegment);
    case OPENAIR_CLOSED:
      return true;
  }
  return true;
}

bool Parser::line(std::string_view text) {
  skip_blanks(text);
  if (text.empty() || text.front() == '*') return true;
  const Line parts = split_line(text);
  if (opening_keyword_.empty()) {
    if (parts.keyword != "AN" && parts.keyword != "AC") return true;
    opening_keyword_ = parts.keyword == "AN" ? "AN" : "AC";
  }
  if (parts.keyword == opening_keyword_) return opening(parts);
  if (skip_to_open_) return true;
  return record(parts);
}

bool Parser::opening(Line line) {
  std::string argument(line.argument);
  collapse_blanks(argument);
  // An empty class is read (the program writes "AC " for an airspace
  // without one); an empty name is not.
  if (argument.empty() && line.keyword == "AN") return fail(OpenAirError::kMissingName);
  if (building_) {
    if (opening_keyword_ == "AC" && current()->name.empty()) {
      return fail(OpenAirError::kMissingName);
    }
    if (!has_elements()) return fail(OpenAirError::kNoSegments);
  }
  AirspaceRecord airspace;
  airspace.start_line = line_number_;
  out_.airspaces.push_back(std::move(airspace));
  building_ = true;
  skip_to_open_ = false;
  direction_ = '+';
  return name_or_class(line.keyword, argument);
}

bool Parser::name_or_class(std::string_view keyword, const std::string& argument) {
  AirspaceRecord& airspace = *current();
  if (keyword == "AN") {
    airspace.name = utf8_cut(argument, kAirspaceNameLength);
    airspace.name_length = static_cast<int32_t>(utf8_character_count(airspace.name));
  } else {
    airspace.class_text = utf8_cut(argument, kAirspaceClassLength);
    // An empty class is the class of an airspace without AC, so that a
    // written airspace reads back the same.
    airspace.class_code =
        argument.empty() ? AIRSPACE_CLASS_A : airspace_class_from_text(airspace.class_text);
  }
  state_ = OPENAIR_OPEN;
  return true;
}

bool Parser::add(const AirspaceElement& element) {
  current()->elements.push_back(element);
  return true;
}

bool Parser::variable(std::string_view argument) {
  std::string_view cursor = argument;
  char letter = 0;
  if (openair_parse_variable(cursor, letter) != 0) return fail(OpenAirError::kBadVariable);
  if (letter == 'D') {
    const char d = peek(cursor);
    if ((d != '+' && d != '-') || !letter_then_end(cursor, 1)) {
      return fail(OpenAirError::kBadDirection);
    }
    direction_ = d;
    return true;
  }
  if (letter == 'X') {
    double latitude = 0, longitude = 0;
    if (openair_parse_position(cursor, latitude, longitude) != 0) {
      return fail(OpenAirError::kBadPosition);
    }
    if (state_ == OPENAIR_CENTRE_SET) return fail(OpenAirError::kMultipleV);
    latitude_ = latitude;
    longitude_ = longitude;
    state_ = OPENAIR_CENTRE_SET;
    return true;
  }
  return true;  // T, W and Z are accepted and not used
}

bool Parser::record(Line line) {
  if (!building_) return true;  // nothing to act on
  const std::string_view k = line.keyword;
  AirspaceRecord& airspace = *current();
  if (k == "AN" || k == "AC") {
    std::string argument(line.argument);
    collapse_blanks(argument);
    if (argument.empty() && k == "AN") return fail(OpenAirError::kMissingName);
    return name_or_class(k, argument);
  }
  if (k == "AH" || k == "AL") {
    const bool ceiling = k == "AH";
    std::string argument(line.argument);
    collapse_blanks(argument);
    (ceiling ? airspace.ceiling_text : airspace.floor_text) =
        utf8_cut(argument, kAirspaceAltitudeLength);
    if (openair_parse_altitude(airspace, ceiling) != 0) {
      return fail(ceiling ? OpenAirError::kBadCeiling : OpenAirError::kBadRemark);
    }
    return true;
  }
  // Labels, pens and brushes, and the extended format's own records (type,
  // frequency, station, activation times, call sign, ...) carry nothing the
  // program keeps.
  static constexpr std::string_view kSkipped[] = {"AT", "SB", "SP", "AY", "AF",
                                                  "AG", "AX", "AA", "AR"};
  for (std::string_view skipped : kSkipped) {
    if (k == skipped) return true;
  }
  if (k == "TO" || k == "TC") {
    if (!has_elements()) return fail(OpenAirError::kNoSegments);
    state_ = OPENAIR_CLOSED;
    return true;
  }
  if (k == "V") return variable(line.argument);
  if (k == "DP") {
    std::string_view cursor = line.argument;
    double latitude = 0, longitude = 0;
    if (openair_parse_position(cursor, latitude, longitude) != 0) {
      return fail(OpenAirError::kBadPosition);
    }
    if (state_ == OPENAIR_CENTRE_SET) return fail(OpenAirError::kExpectedDbOrDc);
    AirspaceElement element;
    element.kind = ELEMENT_POINT;
    element.latitude = latitude;
    element.longitude = longitude;
    latitude_ = latitude;
    longitude_ = longitude;
    direction_ = '+';
    return add(element);
  }
  if (k == "DA" || k == "DB") {
    AirspaceElement element;
    element.latitude = latitude_;
    element.longitude = longitude_;
    if (k == "DA") {
      element.kind = ELEMENT_ARC_BEARINGS;
      if (openair_parse_da(line.argument, element.radius, element.start_bearing,
                           element.end_bearing) != 0) {
        return fail(OpenAirError::kBadArcPosition);
      }
    } else {
      element.kind = ELEMENT_ARC_TWO_POINTS;
      std::string_view cursor = line.argument;
      if (openair_parse_db(cursor, element.arc_start_latitude, element.arc_start_longitude,
                           element.arc_end_latitude, element.arc_end_longitude) != 0) {
        return fail(OpenAirError::kBadArcPosition);
      }
    }
    if (state_ == OPENAIR_OPEN) return fail(OpenAirError::kMissingCentreDb);
    element.direction = direction_;
    state_ = state_ == OPENAIR_CENTRE_SET ? OPENAIR_ARC_DONE : OPENAIR_CENTRE_SET;
    return add(element);
  }
  if (k == "DC") {
    AirspaceElement element;
    element.kind = ELEMENT_CIRCLE;
    element.latitude = latitude_;
    element.longitude = longitude_;
    if (openair_parse_dc(line.argument, element.radius) != 0) {
      return fail(OpenAirError::kBadRadius);
    }
    if (state_ == OPENAIR_OPEN || state_ == OPENAIR_ARC_DONE) {
      return fail(OpenAirError::kMissingCentreDc);
    }
    direction_ = '+';
    state_ = OPENAIR_OPEN;
    return add(element);
  }
  if (k == "DY") {
    // The airspace is dropped; whatever follows it up to the next opening
    // keyword belongs to it and is skipped too.
    out_.dy_start_lines.push_back(airspace.start_line);
    out_.airspaces.pop_back();
    building_ = false;
    skip_to_open_ = true;
    state_ = OPENAIR_CLOSED;
    return true;
  }
  return fail(OpenAirError::kUnknownRecord);
}

}  // namespace

std::string openair_error_text(OpenAirError error, int line) {
  const char* text = "";
  switch (error) {
    case OpenAirError::kNone:
      return {};
    case OpenAirError::kMissingName:
      return "Missing airspace name";
    case OpenAirError::kMultipleV:
      return "Multiple V record types";
    case OpenAirError::kMemory:
      return "Memory allocation error";
    case OpenAirError::kNoSegments:
      text = "No segments in airspace (line %)";
      break;
    case OpenAirError::kBadCeiling:
      text = "Bad ceiling format (line %)";
      break;
    case OpenAirError::kBadRemark:
      text = "Bad remark format (line %)";
      break;
    case OpenAirError::kUnknownRecord:
      text = "Unknown record type on line %";
      break;
    case OpenAirError::kExpectedDbOrDc:
      text = "Expected a DB or DC record (line %)";
      break;
    case OpenAirError::kMissingCentreDb:
      text = "Missing centre for DB record (line %)";
      break;
    case OpenAirError::kMissingCentreDc:
      text = "Missing centre for DC record (line %)";
      break;
    case OpenAirError::kBadVariable:
      text = "Bad variable assignment format on line %";
      break;
    case OpenAirError::kBadDirection:
      text = "Bad direction format on line %";
      break;
    case OpenAirError::kBadPosition:
      text = "Bad position format on line %";
      break;
    case OpenAirError::kBadArcPosition:
      text = "Bad arc position format on line %";
      break;
    case OpenAirError::kBadRadius:
      text = "Bad radius format on line %";
      break;
    case OpenAirError::kMissingDbOrDcSegment:
      text = "Missing DB or DC segment (line %)";
      break;
  }
  return format_percent_template(text, line);
}

std::string openair_dy_notification_text(int start_line) {
  return format_percent_template("CTR at line %:  DY record (not implemented)", start_line);
}

int openair_parse_text(std::string_view text, OpenAirParse& out) {
  out = OpenAirParse();
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  bool ok = false;
  try {
    const std::string utf8 = file_text_to_utf8(text);
    Parser parser(out);
    ok = parser.run(utf8);
  } catch (const std::bad_alloc&) {
    out.error = OpenAirError::kMemory;
  }
  if (!ok) {
    out.airspaces.clear();
    out.airspaces.shrink_to_fit();
    if (out.error == OpenAirError::kNone) out.error = OpenAirError::kMemory;
    out.error_text = openair_error_text(out.error, out.error_line);
    return -1;
  }
  return static_cast<int>(out.airspaces.size());
}

int openair_read_buffer(void* owner, std::string_view text, AirspaceArray& out) {
  OpenAirParse parse;
  const int count = openair_parse_text(text, parse);
  for (int start_line : parse.dy_start_lines) {
    CtrErrorNotificationRequest request;
    request.text = openair_dy_notification_text(start_line);
    request.owner = owner;
    if (ui_ask(request)) break;
  }
  if (count < 0) {
    msg_error(owner, parse.error_text, kOpenAirParseCaption);
    return -1;
  }
  out = std::move(parse.airspaces);
  return count;
}

int openair_parse_coordinate(std::string_view& cursor, bool longitude, double& degrees) {
  skip_blanks(cursor);
  const int limit = longitude ? 180 : 90;
  int whole = 0;
  if (!read_whole(cursor, limit, whole)) return -1;
  double value = whole;
  const char mark = peek(cursor);
  if (mark == '.' || mark == ',') {
    cursor.remove_prefix(1);
    value += read_fraction(cursor);
  } else if (mark == ':') {
    cursor.remove_prefix(1);
    int minutes = 0;
    if (!read_whole(cursor, 60, minutes)) return -1;
    double minute_value = minutes;
    const char next = peek(cursor);
    if (next == '.' || next == ',') {
      cursor.remove_prefix(1);
      minute_value += read_fraction(cursor);
    } else if (next == ':') {
      cursor.remove_prefix(1);
      int seconds = 0;
      if (!read_whole(cursor, 60, seconds)) return -1;
      double second_value = seconds;
      const char after = peek(cursor);
      if (after == '.' || after == ',') {
        cursor.remove_prefix(1);
        second_value += read_fraction(cursor);
      }
      minute_value += second_value / 60;
    }
    value += minute_value / 60;
  }
  // The whole degrees alone are checked as they are read; "90:30 N" must not
  // pass either.
  if (value > limit) return -1;
  skip_blanks(cursor);
  char hemisphere = peek(cursor);
  if (hemisphere >= 'a' && hemisphere <= 'z') hemisphere = static_cast<char>(hemisphere - 32);
  if (longitude ? (hemisphere != 'E' && hemisphere != 'W')
                : (hemisphere != 'N' && hemisphere != 'S')) {
    return -1;
  }
  cursor.remove_prefix(1);
  degrees = hemisphere == 'S' || hemisphere == 'W' ? -value : value;
  return 0;
}

namespace {

// A latitude whose letter is followed directly by a blank, then a longitude.
bool read_latitude_longitude(std::string_view& cursor, double& latitude, double& longitude) {
  if (openair_parse_coordinate(cursor, false, latitude) != 0) return false;
  if (peek(cursor) != ' ') return false;
  return openair_parse_coordinate(cursor, true, longitude) == 0;
}

}  // namespace

int openair_parse_position(std::string_view& cursor, double& latitude, double& longitude) {
  if (!read_latitude_longitude(cursor, latitude, longitude)) return -1;
  return at_argument_end(cursor) ? 0 : -1;
}

int openair_parse_db(std::string_view& cursor, double& latitude1, double& longitude1,
                     double& latitude2, double& longitude2) {
  if (!read_latitude_longitude(cursor, latitude1, longitude1)) return -1;
  skip_blanks(cursor);
  if (peek(cursor) != ',') return -1;
  cursor.remove_prefix(1);
  skip_blanks(cursor);
  return openair_parse_position(cursor, latitude2, longitude2);
}

int openair_parse_da(std::string_view text, int& radius_m, double& start_bearing,
                     double& end_bearing) {
  std::string_view cursor = text;
  int radius = 0;
  double start = 0, end = 0;
  if (!read_radius(cursor, false, radius)) return -1;
  skip_blanks(cursor);
  if (peek(cursor) != ',') return -1;
  cursor.remove_prefix(1);
  skip_blanks(cursor);
  if (!read_bearing(cursor, start)) return -1;
  skip_blanks(cursor);
  if (peek(cursor) != ',') return -1;
  cursor.remove_prefix(1);
  skip_blanks(cursor);
  if (!read_bearing(cursor, end)) return -1;
  skip_blanks(cursor);
  if (!is_end(cursor) && cursor.front() != '*') return -1;
  radius_m = radius;
  start_bearing = start;
  end_bearing = end;
  return 0;
}

int openair_parse_dc(std::string_view text, int& radius_m) {
  std::string_view cursor = text;
  int radius = 0;
  if (!read_radius(cursor, true, radius)) return -1;
  skip_blanks(cursor);
  if (!is_end(cursor) && cursor.front() != '*') return -1;
  radius_m = radius;
  return 0;
}

int openair_parse_variable(std::string_view& cursor, char& letter) {
  skip_blanks(cursor);
  const char c = peek(cursor);
  if (c != 'D' && c != 'T' && c != 'W' && c != 'X' && c != 'Z') return -1;
  cursor.remove_prefix(1);
  skip_blanks(cursor);
  if (peek(cursor) != '=') return -1;
  cursor.remove_prefix(1);
  skip_blanks(cursor);
  if (is_end(cursor)) return -1;
  letter = c;
  return 0;
}

int openair_parse_altitude(AirspaceRecord& airspace, bool ceiling) {
  std::string& text = ceiling ? airspace.ceiling_text : airspace.floor_text;
  double& metres = ceiling ? airspace.ceiling_m : airspace.floor_m;
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  std::string_view rest = std::string_view(text).substr(at);
  const char first = peek(rest);
  if (first == 'F' || first == 'f') {
    // A flight level: "FL95", "fl 95".
    if (peek(rest, 1) != 'L' && peek(rest, 1) != 'l') return -1;
    rest.remove_prefix(2);
    skip_blanks(rest);
    if (!is_digit(peek(rest))) return -1;
    double level = 0;
    while (is_digit(peek(rest))) {
      level = level * 10 + (rest.front() - '0');
      rest.remove_prefix(1);
    }
    if (!is_end(rest) && rest.front() != ' ') return -1;
    metres = level * 100 * kFeetToMetres;
    return 0;
  }
  if (!is_digit(first)) {
    // GND, SFC, UNL, any word or nothing: the whole height range.
    metres = ceiling ? kUnknownCeiling : 0;
    return 0;
  }
  double value = 0;
  if (!read_decimal(rest, true, value)) return -1;
  const size_t number_end = text.size() - rest.size();
  skip_blanks(rest);
  const size_t unit_at = text.size() - rest.size();
  const bool unit_touches_number = unit_at == number_end;
  double factor = kFeetToMetres;
  std::string unit;  // the unit as it is to be written, when it is one of the four
  size_t unit_length = 0;
  const char u = peek(rest);
  if ((u == 'M' || u == 'm') && letter_then_end(rest, 1)) {
    factor = 1;
    unit = "m";
    unit_length = 1;
  } else if (starts_with_ignoring_case(rest, "MSL") && letter_then_end(rest, 3)) {
    unit = std::string(rest.substr(0, 3));
    unit_length = 3;
  } else if (starts_with_ignoring_case(rest, "FT") && letter_then_end(rest, 2)) {
    unit = "ft";
    unit_length = 2;
  } else if ((u == 'F' || u == 'f') && letter_then_end(rest, 1)) {
    unit = "f";
    unit_length = 1;
  } else if (u == 'M' || u == 'm' || u == 'F' || u == 'f') {
    return -1;
  }
  metres = value * factor;
  if (!unit.empty()) {
    text.replace(unit_at, unit_length, unit);
    if (unit_touches_number) text.insert(unit_at, 1, ' ');
  }
  return 0;
}

bool airspace_has_duplicate_names(const AirspaceArray& airspaces) {
  for (size_t a = 0; a < airspaces.size(); ++a) {
    for (size_t b = a + 1; b < airspaces.size(); ++b) {
      if (airspaces[b].name == airspaces[a].name) return true;
    }
  }
  return false;
}

int airspace_fix_duplicate_names(AirspaceArray& airspaces) {
  int changed = 0;
  for (size_t a = 0; a < airspaces.size(); ++a) {
    // Compared against the name as it is now: a name that got its suffix
    // earlier in this run is a name of its own.
    const std::string name = airspaces[a].name;
    int n = 0;
    for (size_t b = a + 1; b < airspaces.size(); ++b) {
      if (airspaces[b].name != name) continue;
      const std::string suffix = "(" + std::to_string(++n) + ")";
      airspaces[b].name = utf8_cut(name, kAirspaceNameLength - suffix.size()) + suffix;
      ++changed;
    }
  }
  return changed;
}

}  // namespace kestrix
