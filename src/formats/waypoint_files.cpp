#include "formats/waypoint_files.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/encoding.h"
#include "core/geodesy.h"
#include "core/number_format.h"
#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "core/xml.h"
#include "formats/gpx.h"
#include "formats/kml_read.h"
#include "formats/mapsource.h"

namespace kestrix {

// ---- The ID question ----

WaypointIdConverter::Result WaypointIdConverter::take(std::string_view text, std::string& id) {
  int r = waypoint_id_sanitize(text, id, convert_all_ ? 1 : 0);
  if (r == 0) return kTaken;
  if (r == -1 || !question_) return kBad;
  switch (question_(std::string(text))) {
    case MODIFY_ID_YES_TO_ALL:
      convert_all_ = true;
      [[fallthrough]];
    case MODIFY_ID_YES:
      r = waypoint_id_sanitize(text, id, 1);
      return r == 0 ? kTaken : kBad;
    case MODIFY_ID_SKIP:
      return kSkip;
    default:
      return kCancelled;
  }
}

int WaypointIdConverter::take_numbered(std::string_view text, std::string& id, int number,
                                       std::string& error, bool& cancelled) {
  switch (take(text, id)) {
    case kTaken:
      return 1;
    case kSkip:
      return 0;
    case kCancelled:
      cancelled = true;
      return -1;
    case kBad:
      break;
  }
  error = format_percent_template("Bad ID for waypoint %", number);
  return -1;
}

// ---- Text helpers ----

namespace {

std::string_view cut_at_nul(std::string_view text) {
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

bool is_line_end(char c) {
  return c == '\r' || c == '\n';
}

// A text ends at a NUL and, as DOS files do, at a final 0x1A byte (the old
// end-of-file mark, with the line ends around it).
std::string_view text_body(std::string_view text) {
  text = cut_at_nul(text);
  size_t end = text.size();
  while (end > 0 && is_line_end(text[end - 1])) --end;
  if (end > 0 && text[end - 1] == '\x1A') text = text.substr(0, end - 1);
  return text;
}

}  // namespace

bool waypoint_text_next_line(std::string_view& text, std::string_view& line) {
  text = cut_at_nul(text);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size()) {
    text = {};
    return false;
  }
  size_t end = i;
  while (end < text.size() && !is_line_end(text[end])) ++end;
  line = text.substr(i, end - i);
  while (end < text.size() && is_line_end(text[end])) ++end;
  text = text.substr(end);
  return true;
}

std::optional<std::string_view> waypoint_text_next_field(std::string_view text,
                                                         std::string_view& field) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const size_t comma = text.find(',', i);
  if (comma == std::string_view::npos) {
    field = text.substr(i);
    return std::nullopt;
  }
  field = text.substr(i, comma - i);
  return text.substr(comma + 1);
}

std::optional<std::string_view> waypoint_text_next_token(std::string_view text,
                                                         std::string_view& token) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const size_t blank = text.find(' ', i);
  if (blank == std::string_view::npos) {
    token = text.substr(i);
    return std::nullopt;
  }
  token = text.substr(i, blank - i);
  return text.substr(blank + 1);
}

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

char upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Digits (at least one) as an integer; false on overflow or no digit.
bool read_digits(std::string_view text, size_t& i, int64_t& value) {
  const size_t start = i;
  value = 0;
  while (i < text.size() && is_digit(text[i])) {
    value = value * 10 + (text[i] - '0');
    if (value > 1000000000) return false;
    ++i;
  }
  return i > start;
}

// '.' and digits as a fraction; `i` behind them (nothing read without a '.').
double read_fraction(std::string_view text, size_t& i) {
  double fraction = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    double scale = 0.1;
    while (i < text.size() && is_digit(text[i])) {
      fraction += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
  }
  return fraction;
}

// The hemisphere sign of a letter: 1, -1, or 0 when it is not one.
int hemisphere(char c, int latitude) {
  c = upper_ascii(c);
  if (latitude) return c == 'N' ? 1 : c == 'S' ? -1 : 0;
  return c == 'E' ? 1 : c == 'W' ? -1 : 0;
}

// Degrees into semicircles, range-checked.
bool set_position(Waypoint& w, double latitude_degrees, double longitude_degrees) {
  const auto lat = degrees_to_semicircles(latitude_degrees, true);
  const auto lon = degrees_to_semicircles(longitude_degrees, false);
  if (!lat || !lon) return false;
  w.position = GeoSemi{*lat, *lon};
  return true;
}

bool set_position_radians(Waypoint& w, const GeoRad& r) {
  if (!std::isfinite(r.latitude) || !std::isfinite(r.longitude)) return false;
  return set_position(w, r.latitude * 57.29577951308232, r.longitude * 57.29577951308232);
}

// Metres rounded half away from zero into the altitude field.
bool set_altitude(Waypoint& w, double metres) {
  if (!std::isfinite(metres)) return false;
  const double rounded = std::round(metres);
  if (rounded < -2147483647.0 || rounded > 2147483647.0) return false;
  w.altitude = static_cast<int32_t>(rounded);
  return true;
}

std::string upper_ascii_text(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = upper_ascii(c);
  return s;
}

// The ID of the CompeGPS, SeeYou and WinPilot readers: at most 6
// characters, a to z upper-cased.
std::string short_id(std::string_view text) {
  return upper_ascii_text(utf8_prefix_characters(text, kWaypointIdLength));
}

class WaypointLines {
 public:
  explicit WaypointLines(std::string_view text) : rest_(text_body(text)) {}
  bool next(std::string_view& line) {
    if (!waypoint_text_next_line(rest_, line)) return false;
    ++number_;
    return true;
  }
  int number() const { return number_; }

 private:
  std::string_view rest_;
  int number_ = 0;
};

WaypointRead bad_line(int line) {
  return WaypointRead::fail(format_percent_template("Bad line %", line), line);
}

enum class LineResult { kKeep, kSkip, kBad };

// The line loop of the readers whose lines stand alone: the header lines are
// passed over, then `parse` fills one waypoint (its time already the
// reading's) from each line, keeps it, skips the line, or fails it.
template <class Parse>
WaypointRead read_waypoint_lines(std::string_view text, int header_lines, size_t capacity,
                                 Parse parse) {
  WaypointArray list;
  list.reserve(capacity);
  const uint32_t now = timestamp_now().seconds;
  WaypointLines lines(text);
  std::string_view line;
  for (int i = 0; i < header_lines && lines.next(line); ++i) {
  }
  while (lines.next(line)) {
    Waypoint w;
    w.time = now;
    const LineResult result = parse(line, w);
    if (result == LineResult::kBad) return bad_line(lines.number());
    if (result == LineResult::kKeep) list.push_back(std::move(w));
  }
  return WaypointRead::of(std::move(list));
}

// An ID of the $FormatGEO, $FormatUTM and OziExplorer files: taken (kKeep),
// the line skipped, or the line failed (a bad ID, Cancel).
LineResult take_id(WaypointIdConverter& ids, std::string_view text, std::string& id) {
  switch (ids.take(text, id)) {
    case WaypointIdConverter::kTaken:
      return LineResult::kKeep;
    case WaypointIdConverter::kSkip:
      return LineResult::kSkip;
    default:
      return LineResult::kBad;
  }
}

// A comment of the $FormatGEO and $FormatUTM files: a closing "[c]" marks an
// airfield when c is A or a; the rest is sanitised.
void take_geo_comment(std::string_view rest, Waypoint& w) {
  std::string text(rest);
  if (text.size() > 2 && text.back() == ']' && text[text.size() - 3] == '[') {
    const char mark = text[text.size() - 2];
    if (mark == 'A' || mark == 'a') w.kind = WAYPOINT_AIRFIELD;
    text.resize(text.size() - 3);
  }
  w.name = waypoint_comment_sanitize(text);
}

}  // namespace

int winpilot_parse_lat_lon(std::string_view text, int latitude, double& radians) {
  text = cut_at_nul(text);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int64_t degrees, minutes;
  if (!read_digits(text, i, degrees) || degrees >= (latitude ? 90 : 180)) return -1;
  if (i >= text.size() || text[i] != ':') return -1;
  ++i;
  if (!read_digits(text, i, minutes) || minutes >= 60) return -1;
  double value = static_cast<double>(degrees) + static_cast<double>(minutes) / 60.0;
  if (i < text.size() && text[i] == ':') {
    ++i;
    int64_t seconds;
    if (!read_digits(text, i, seconds) || seconds >= 60) return -1;
    value += static_cast<double>(seconds) / 3600.0;
  } else if (i < text.size() && text[i] == '.') {
    const size_t dot = i;
    const double fraction = read_fraction(text, i);
    if (i == dot + 1) return -1;
    value += fraction / 60.0;
  } else {
    return -1;
  }
  if (i >= text.size()) return -1;
  const int sign = hemisphere(text[i], latitude);
  if (sign == 0 || i + 1 != text.size()) return -1;
  radians = sign * value * kRadiansPerDegree;
  return 0;
}

int winpilot_parse_altitude(std::string_view text, int32_t& metres) {
  text = cut_at_nul(text);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int sign = 1;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    sign = text[i] == '-' ? -1 : 1;
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
  }
  int64_t whole;
  if (!read_digits(text, i, whole)) return -1;
  double value = static_cast<double>(whole) + read_fraction(text, i);
  if (i < text.size()) {
    const char unit = text[i];
    if (unit == 'F' || unit == 'f') {
      value *= 0.3048;
    } else if (unit != 'M' && unit != 'm') {
      return -1;
    }
    if (i + 1 != text.size()) return -1;
  }
  Waypoint w;
  if (!set_altitude(w, sign * value)) return -1;
  metres = w.altitude;
  return 0;
}

// ---- CompeGPS ----

namespace {

// "46.0294899313ºN": decimal degrees, an optional degree sign (the Latin-1
// byte 0xBA, or U+00BA once the text is UTF-8), then the hemisphere letter.
bool compegps_degrees(std::string_view text, int latitude, double& degrees) {
  size_t i = 0;
  int64_t whole;
  if (!read_digits(text, i, whole)) return false;
  double value = static_cast<double>(whole) + read_fraction(text, i);
  if (i < text.size() && static_cast<unsigned char>(text[i]) == 0xBA) {
    ++i;
  } else if (text.substr(i, 2) == "\xC2\xBA") {
    i += 2;
  }
  if (i + 1 != text.size()) return false;
  const int sign = hemisphere(text[i], latitude);
  if (sign == 0) return false;
  degrees = sign * value;
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (upper_ascii(text[i]) != upper_ascii(prefix[i])) return false;
  }
  return true;
}

}  // namespace

WaypointRead compegps_parse_waypoints(std::string_view text) {
  WaypointArray list;
  list.reserve(50);
  const uint32_t now = timestamp_now().seconds;
  WaypointLines lines(text);
  std::string_view line;
  bool after_waypoint = false;
  while (lines.next(line)) {
    std::string_view fields[9];
    int count = 0;
    std::optional<std::string_view> rest = line;
    while (rest && count < 8) {
      std::string_view token;
      rest = waypoint_text_next_token(*rest, token);
      fields[count++] = token;
    }
    if (rest) {
      std::string_view tail = *rest;
      while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
      if (!tail.empty()) fields[count++] = tail;
    }
    if (count > 0 && fields[0] == "w") {
      if (after_waypoint && count > 1 &&
          (starts_with_ignoring_case(fields[1], "airport") ||
           starts_with_ignoring_case(fields[1], "airfield"))) {
        list.back().kind = WAYPOINT_AIRFIELD;
      }
      after_waypoint = false;
      continue;
    }
    after_waypoint = false;
    if (count == 0 || fields[0] != "W") continue;
    if (count < 8 || fields[1].empty()) return bad_line(lines.number());
    Waypoint w;
    w.id = short_id(fields[1]);
    w.time = now;
    if (fields[2] == "A") {
      double lat, lon;
      if (!compegps_degrees(fields[3], 1, lat) || !compegps_degrees(fields[4], 0, lon) ||
          !set_position(w, lat, lon)) {
        return bad_line(lines.number());
      }
    } else {
      UtmCoord utm;
      int zone;
      char band;
      if (parse_utm_zone(fields[2], zone, band) != 0 ||
          parse_decimal_number(fields[3], utm.easting) != 0 ||
          parse_decimal_number(fields[4], utm.northing) != 0) {
        return bad_line(lines.number());
      }
      utm.zone = zone;
      utm.band = band;
      GeoRad r;
      geo_utm_inverse(utm, r);
      if (!set_position_radians(w, r)) return bad_line(lines.number());
    }
    double altitude;
    if (parse_signed_decimal(fields[7], altitude) != 0 || !set_altitude(w, altitude)) {
      return bad_line(lines.number());
    }
    if (count == 9) waypoint_set_name(w, fields[8]);
    list.push_back(std::move(w));
    after_waypoint = true;
  }
  return WaypointRead::of(std::move(list));
}

// ---- SeeYou ----

namespace {

// Splits at the commas outside double quotes, into at most `max` fields.
int split_quoted(std::string_view line, std::string_view* fields, int max) {
  int count = 0;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i < line.size() && count < max - 1; ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ',' && !quoted) {
      fields[count++] = line.substr(start, i - start);
      start = i + 1;
    }
  }
  fields[count++] = line.substr(start);
  return count;
}

bool quoted_text(const std::string& text) {
  return text.size() >= 2 && text.front() == '"' && text.back() == '"';
}

// "189m", "6962.0M", "15ft". 0 with metres; 1 for a text ending in t/T that is
// no "ft" (altitude 0); -1 otherwise.
int seeyou_elevation(std::string text, double& metres) {
  collapse_blanks(text);
  if (text.size() < 2) return -1;
  const char last = text.back();
  double factor = 1.0;
  size_t number_length;
  if (last == 'm' || last == 'M') {
    number_length = text.size() - 1;
  } else if (last == 't' || last == 'T') {
    const char before = text[text.size() - 2];
    if (before != 'f' && before != 'F') return 1;
    number_length = text.size() - 2;
    factor = 0.3048;
  } else {
    return -1;
  }
  double value;
  if (number_length == 0 ||
      parse_signed_decimal(std::string_view(text).substr(0, number_length), value) != 0) {
    return -1;
  }
  metres = value * factor;
  return 0;
}

}  // namespace

WaypointRead seeyou_parse_waypoints(std::string_view text) {
  WaypointArray list;
  list.reserve(50);
  const uint32_t now = timestamp_now().seconds;
  WaypointLines lines(text);
  std::string_view line;
  lines.next(line);  // the column titles
  bool first = true;
  while (lines.next(line)) {
    std::string_view fields[8];
    const int count = split_quoted(line, fields, 8);
    std::string name(fields[0]);
    collapse_blanks(name);
    if (first && !quoted_text(name)) break;
    first = false;
    if (name.rfind("-----", 0) == 0) break;
    if (count < 7 || !quoted_text(name) || name.size() == 2) {
      return bad_line(lines.number());
    }
    Waypoint w;
    w.time = now;
    name = name.substr(1, name.size() - 2);
    collapse_blanks(name);
    waypoint_set_name(w, name);
    std::string code(fields[1]);
    collapse_blanks(code);
    if (!code.empty() && code.front() == '"') {
      if (!quoted_text(code)) return bad_line(lines.number());
      code = code.substr(1, code.size() - 2);
    }
    w.id = short_id(std::string_view(code).substr(0, code.find(' ')));
    double lat, lon;
    if (parse_ddmm_mmm_hemisphere(fields[3], 1, lat) != 0 ||
        parse_ddmm_mmm_hemisphere(fields[4], 0, lon) != 0 ||
        !set_position_radians(w, GeoRad{lat, lon})) {
      return bad_line(lines.number());
    }
    double metres = 0;
    const int elevation = seeyou_elevation(std::string(fields[5]), metres);
    if (elevation < 0 || (elevation == 0 && !set_altitude(w, metres))) {
      return bad_line(lines.number());
    }
    std::string style(fields[6]);
    collapse_blanks(style);
    if (!style.empty()) {
      int32_t value;
      if (parse_unsigned_int(style, value) != 0) {
        return bad_line(lines.number());
      }
      if (value == 2 || value == 5) w.kind = WAYPOINT_AIRFIELD;
    }
    list.push_back(std::move(w));
  }
  return WaypointRead::of(std::move(list));
}

// ---- $FormatGEO ----

WaypointRead formatgeo_parse_waypoints(std::string_view text, const WaypointIdQuestion& question) {
  WaypointIdConverter ids(question);
  return read_waypoint_lines(text, 1, 20, [&](std::string_view line, Waypoint& w) {
    std::string_view token;
    std::optional<std::string_view> rest = waypoint_text_next_token(line, token);
    if (const LineResult id = take_id(ids, token, w.id); id != LineResult::kKeep) return id;
    if (!rest) return LineResult::kBad;
    double lat, lon;
    std::string_view at = *rest;
    auto end = parse_hemisphere_dms(at, 1, lat);
    if (!end || *end >= at.size() || at[*end] != ' ') return LineResult::kBad;
    at = at.substr(*end);
    end = parse_hemisphere_dms(at, 0, lon);
    if (!end || *end >= at.size() || at[*end] != ' ' || !set_position(w, lat, lon)) {
      return LineResult::kBad;
    }
    rest = waypoint_text_next_token(at.substr(*end), token);
    double altitude;
    if (parse_signed_decimal(token, altitude) != 0 ||
        !set_altitude(w, altitude < 0 ? 0 : std::floor(altitude + 0.5))) {
      return LineResult::kBad;
    }
    if (rest) take_geo_comment(*rest, w);
    return LineResult::kKeep;
  });
}

// ---- $FormatUTM ----

WaypointRead formatutm_parse_waypoints(std::string_view text, const WaypointIdQuestion& question) {
  WaypointIdConverter ids(question);
  return read_waypoint_lines(text, 1, 20, [&](std::string_view line, Waypoint& w) {
    std::string_view tokens[5];
    std::optional<std::string_view> rest = line;
    int count = 0;
    while (rest && count < 5) rest = waypoint_text_next_token(*rest, tokens[count++]);
    if (const LineResult id = take_id(ids, tokens[0], w.id); id != LineResult::kKeep) return id;
    if (count < 5) return LineResult::kBad;
    UtmCoord utm;
    int zone;
    char band;
    int32_t altitude;
    if (parse_utm_zone(tokens[1], zone, band) != 0 ||
        parse_decimal_number(tokens[2], utm.easting) != 0 || utm.easting < 0 ||
        utm.easting > 1000000 || parse_decimal_number(tokens[3], utm.northing) != 0 ||
        utm.northing < 0 || utm.northing > 20000000 || parse_signed_int(tokens[4], altitude) != 0) {
      return LineResult::kBad;
    }
    utm.zone = zone;
    utm.band = band;
    GeoRad r;
    geo_utm_inverse(utm, r);
    if (!set_position_radians(w, r)) return LineResult::kBad;
    w.altitude = altitude < 0 ? 0 : altitude;
    if (rest) take_geo_comment(*rest, w);
    return LineResult::kKeep;
  });
}

// ---- OziExplorer ----

WaypointRead ozi_parse_waypoints(std::string_view text, const WaypointIdQuestion& question) {
  WaypointIdConverter ids(question);
  return read_waypoint_lines(text, 4, 20, [&](std::string_view line, Waypoint& w) {
    std::string_view fields[15];
    int count = 0;
    std::optional<std::string_view> rest = line;
    while (rest && count < 15) rest = waypoint_text_next_field(*rest, fields[count++]);
    if (count < 10) return LineResult::kBad;
    if (const LineResult id = take_id(ids, fields[1], w.id); id != LineResult::kKeep) return id;
    double lat, lon, date;
    int32_t symbol;
    if (parse_signed_decimal(fields[2], lat) != 0 || !(lat > -90 && lat < 90) ||
        parse_signed_decimal(fields[3], lon) != 0 || !(lon > -180 && lon < 180) ||
        parse_unsigned_decimal(fields[4], date) != 0 ||
        parse_unsigned_int(fields[5], symbol) != 0 || !set_position(w, lat, lon)) {
      return LineResult::kBad;
    }
    if (date != 0) {
      if (date < 32873) date = 32873;
      const double seconds = std::floor((date - 32873) * 86400 + 0.5);
      if (!(seconds <= static_cast<double>(kTimeStampLastSecond))) return LineResult::kBad;
      w.time = static_cast<uint32_t>(seconds);
    }
    if (count >= 11) w.name = waypoint_comment_sanitize(fields[10]);
    if (count >= 15) {
      double feet;
      if (parse_signed_decimal(fields[14], feet) != 0 || !std::isfinite(feet) ||
          std::fabs(feet) > 1e9) {
        return LineResult::kBad;
      }
      const double whole = std::trunc(feet);
      if (whole != -777) {
        set_altitude(w, whole * 0.3048);
        if (w.altitude < 0) w.altitude = 0;
      }
    }
    return LineResult::kKeep;
  });
}

// ---- WinPilot ----

WaypointRead winpilot_parse_waypoints(std::string_view text) {
  return read_waypoint_lines(text, 0, 50, [](std::string_view line, Waypoint& w) {
    // Lines starting with '*' are the format's own comments.
    if (!line.empty() && line.front() == '*') return LineResult::kSkip;
    std::string_view fields[7];
    int count = 0;
    size_t start = 0;
    for (size_t i = 0; i <= line.size() && count < 7; ++i) {
      if (i == line.size() || line[i] == ',') {
        fields[count++] = line.substr(start, i - start);
        start = i + 1;
      }
    }
    if (count < 6) return LineResult::kBad;
    std::string id(fields[0]);
    collapse_blanks(id);
    if (id.empty()) return LineResult::kBad;
    w.id = short_id(std::string_view(id).substr(0, id.find(' ')));
    double lat, lon;
    if (winpilot_parse_lat_lon(fields[1], 1, lat) != 0 ||
        winpilot_parse_lat_lon(fields[2], 0, lon) != 0 ||
        !set_position_radians(w, GeoRad{lat, lon}) ||
        winpilot_parse_altitude(fields[3], w.altitude) != 0) {
      return LineResult::kBad;
    }
    if (!fields[4].empty() && fields[4].front() == 'A') w.kind = WAYPOINT_AIRFIELD;
    waypoint_set_name(w, fields[5]);
    return LineResult::kKeep;
  });
}

// ---- Recognition ----

int waypoint_file_decode(std::string_view bytes, WaypointArray& out,
                         const WaypointIdQuestion& question, WaypointReadError& error) {
  error = WaypointReadError{};
  // A reader's result: the count, 0 with "No waypoints found", or -1 with
  // the failure (none for a cancelled choice).
  auto take = [&](WaypointRead read, const char* caption) {
    if (read.failed()) {
      if (!read.error.empty()) {
        error.caption = caption;
        error.text = read.error;
        error.line = read.error_line;
      }
      return -1;
    }
    const int count = static_cast<int>(read.records.size());
    if (count == 0) {
      error.caption = kDecodingWaypointFile;
      error.text = kNoWaypointsFound;
      return 0;
    }
    out = std::move(read.records);
    return count;
  };
  if (bytes.substr(0, 5) == "MsRcd") {
    return take(mapsource_parse_waypoints(bytes), kMapSourceReadCaption);
  }
  // Texts stay UTF-8: the byte-order mark goes, an 8-bit text is read as
  // Windows-1252.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  std::string text = file_text_to_utf8(cut_at_nul(bytes));
  auto starts = [&](std::string_view prefix) { return text.rfind(prefix, 0) == 0; };
  if (starts("OziExplorer Waypoint File")) {
    return take(ozi_parse_waypoints(text, question), kDecodingWaypointFile);
  }
  if (starts("$FormatGEO")) {
    return take(formatgeo_parse_waypoints(text, question), kDecodingWaypointFile);
  }
  if (starts("$FormatUTM")) {
    return take(formatutm_parse_waypoints(text, question), kDecodingWaypointFile);
  }
  if (starts("Title") || starts("name")) return take(seeyou_parse_waypoints(text), kDecodingSeeYou);

  std::string copy = text;
  char* cursor = copy.data();
  char* tag = nullptr;
  int r = xml_next_tag(cursor, tag, nullptr, nullptr);
  if (r < 0) {
    // No tag: CompeGPS, and when that finds nothing, WinPilot.
    WaypointRead compegps = compegps_parse_waypoints(text);
    if (compegps.failed() || !compegps.records.empty()) {
      return take(std::move(compegps), kDecodingCompeGps);
    }
    return take(winpilot_parse_waypoints(text), kDecodingWinPilot);
  }
  if (std::strcmp(tag, "?xml") != 0) return -3;
  r = xml_next_tag(cursor, tag, nullptr, nullptr);
  if (r < 0) return -4;
  if (std::strcmp(tag, "gpx") == 0) {
    return take(gpx_parse_waypoints(text.data(), question), kParsingWaypointFile);
  }
  if (std::strcmp(tag, "kml") == 0) {
    return take(kml_parse_waypoints(text.data(), question), kParsingWaypointFile);
  }
  return take(WaypointRead{}, kDecodingWaypointFile);
}

bool waypoint_file_load(WindowHandle owner, const std::string& path, const char* empty_caption,
                        std::string& bytes) {
  return read_whole_file(owner, path,
                         {.open = "Error opening waypoint file",
                          .size = "Error opening waypoint file",
                          .read = "Waypoint file read error",
                          .empty_caption = empty_caption},
                         bytes);
}

void waypoint_read_error_show(WindowHandle owner, const WaypointReadError& error) {
  if (error.text.empty()) return;
  msg_error(owner, error.text, error.caption);
}

int waypoint_file_read(WindowHandle owner, std::string_view bytes, WaypointArray& out,
                       int interactive) {
  WaypointIdQuestion question;
  if (interactive && !command_line_hidden()) {
    question = [owner](const std::string& id) {
      ModifyWaypointIdRequest request;
      request.owner = owner;
      request.id = id;
      return ui_ask(request);
    };
  }
  WaypointReadError error;
  const int count = waypoint_file_decode(bytes, out, question, error);
  if (count <= 0) waypoint_read_error_show(owner, error);
  return count;
}

// ---- Writers ----

namespace {

// A text written into a line: control characters become blanks (a line end
// inside a name would start a new record).
std::string line_text(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return s;
}

// A text written into a comma-separated field: the separators and quotes of
// the format cannot appear.
std::string field_text(std::string_view text) {
  std::string s = line_text(text);
  for (char& c : s) {
    if (c == ',') c = ' ';
    if (c == '"') c = '\'';
  }
  return s;
}

// An ID as the blank-separated formats write it: one that is empty would
// shift every field of the line, so it is written as "-".
std::string token_id(std::string_view id) {
  std::string s = line_text(id);
  for (char& c : s) {
    if (c == ' ') c = '-';
  }
  return s.empty() ? std::string("-") : s;
}

// printf's %-Ns / %Ns for UTF-8 texts (the width counts bytes, as printf does).
std::string pad_right(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

double degrees_of(int32_t semicircles) {
  GeoRad r;
  semicircles_to_radians(GeoSemi{semicircles, 0}, r);
  return r.latitude * 57.29577951308;
}

// Degrees, minutes and thousandths of a minute, from the absolute value.
void arcmin_parts(int32_t thousandths, int& degrees, int& minutes, int& rest) {
  const int64_t v = std::llabs(static_cast<int64_t>(thousandths));
  degrees = static_cast<int>(v / 60000);
  minutes = static_cast<int>((v % 60000) / 1000);
  rest = static_cast<int>(v % 1000);
}

int32_t feet_of(int32_t metres) {
  return static_cast<int32_t>(std::lround(metres * 3.28084));
}

const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

}  // namespace

std::string compegps_waypoint_text(std::span<const Waypoint> waypoints, uint32_t now) {
  SystemTime st;
  timestamp_to_systemtime(TimeStamp{now, 0}, st);
  const std::string date = format_int(st.day) + "-" + kMonths[(st.month + 11) % 12] + "-" +
                           format_int(st.year) + " " + format_int(st.hour, 2, true) + ":" +
                           format_int(st.minute, 2, true) + ":" + format_int(st.second, 2, true);
  std::string out = "G  WGS 84\r\nU  1\r\n";
  for (const Waypoint& w : waypoints) {
    const double lat = degrees_of(w.position.latitude);
    const double lon = degrees_of(w.position.longitude);
    out += "W  " + utf8_to_latin1(token_id(w.id)) + " A " + format_fixed(std::fabs(lat), 7) +
           "\xBA" + (w.position.latitude < 0 ? "S" : "N") + " " + format_fixed(std::fabs(lon), 7) +
           "\xBA" + (w.position.longitude < 0 ? "W" : "E") + " " + date + " " +
           format_int(w.altitude) + ".000000 " + utf8_to_latin1(line_text(w.name)) + "\r\n";
    out += std::string("w ") + (w.kind == WAYPOINT_AIRFIELD ? "Airport" : "Waypoint") +
           ",,,,,,,,,\r\n";
  }
  return out;
}

std::string seeyou_waypoint_text(std::span<const Waypoint> waypoints) {
  std::string out = "name,code,country,lat,lon,elev,style,rwdir,rwlen,freq,desc\r\n";
  for (const Waypoint& w : waypoints) {
    GeoPairI32 m;
    semicircles_to_arcmin_thousandths(w.position, m);
    int d, mi, t;
    const std::string name = line_text(w.name.empty() ? w.id : w.name);
    std::string quoted;
    for (char c : name) quoted.push_back(c == '"' ? '\'' : c);
    out += "\"" + quoted + "\"," + field_text(w.id) + ",,";
    arcmin_parts(m.latitude, d, mi, t);
    out += format_int(d, 2, true) + format_int(mi, 2, true) + "." + format_int(t, 3, true) +
           (m.latitude < 0 ? "S" : "N") + ",";
    arcmin_parts(m.longitude, d, mi, t);
    out += format_int(d, 3, true) + format_int(mi, 2, true) + "." + format_int(t, 3, true) +
           (m.longitude < 0 ? "W" : "E") + ",";
    out += format_int(w.altitude) + ".0m," + (w.kind == WAYPOINT_AIRFIELD ? "2" : "1") + ",,,,\r\n";
  }
  return out;
}

namespace {

std::string dms_text(int32_t hundredths, bool latitude) {
  const int64_t v = std::llabs(static_cast<int64_t>(hundredths));
  std::string s;
  s += latitude ? (hundredths < 0 ? 'S' : 'N') : (hundredths < 0 ? 'W' : 'E');
  s += ' ';
  s += format_int(v / 360000, latitude ? 2 : 3, true) + " ";
  s += format_int((v / 6000) % 60, 2, true) + " ";
  s += format_int((v / 100) % 60, 2, true) + "." + format_int(v % 100, 2, true);
  return s;
}

std::string geo_comment(const Waypoint& w) {
  return line_text(w.name) + (w.kind == WAYPOINT_AIRFIELD ? " [A]" : "");
}

}  // namespace

std::string formatgeo_waypoint_text(std::span<const Waypoint> waypoints) {
  std::string out = "$FormatGEO\r\n";
  for (const Waypoint& w : waypoints) {
    GeoPairI32 s;
    semicircles_to_arcsec_hundredths(w.position, s);
    out += pad_right(token_id(w.id), 10) + dms_text(s.latitude, true) + "    " +
           dms_text(s.longitude, false) + " " + format_int(w.altitude, 5) + "  " + geo_comment(w) +
           "\r\n";
  }
  return out;
}

std::string formatutm_waypoint_text(std::span<const Waypoint> waypoints) {
  std::string out = "$FormatUTM\r\n";
  for (const Waypoint& w : waypoints) {
    GeoRad r;
    semicircles_to_radians(w.position, r);
    UtmCoord utm;
    geo_utm_forward(r, utm);
    out += pad_right(token_id(w.id), 9) + format_int(utm.zone, 2, true) + utm.band + "   " +
           format_int(static_cast<long long>(std::floor(utm.easting + 0.5)), 7, true) + "   " +
           format_int(static_cast<long long>(std::floor(utm.northing + 0.5)), 7, true) + "  " +
           format_int(w.altitude, 5) + "  " + geo_comment(w) + "\r\n";
  }
  return out;
}

std::string ozi_waypoint_text(std::span<const Waypoint> waypoints) {
  std::string out =
      "OziExplorer Waypoint File Version 1.0\r\nWGS 84\r\nReserved 2\r\nReserved 3\r\n";
  int i = 0;
  for (const Waypoint& w : waypoints) {
    const std::string id = w.id.empty() ? std::string("-") : field_text(w.id);
    out += format_int(++i, 4) + "," + pad_right(utf8_to_latin1(id), 14) + "," +
           format_fixed(degrees_of(w.position.latitude), 6, 11) + "," +
           format_fixed(degrees_of(w.position.longitude), 6, 11) + "," +
           format_fixed(w.time / 86400.0 + 32873, 7) + ",0, 1, 3, 0, 65535," +
           pad_right(utf8_to_latin1(field_text(w.name)), 40) + ", 0, 0, 0, " +
           format_int(feet_of(w.altitude)) + "\r\n";
  }
  return out;
}

std::string winpilot_waypoint_text(std::span<const Waypoint> waypoints) {
  std::string out;
  int i = 0;
  for (const Waypoint& w : waypoints) {
    GeoPairI32 m;
    semicircles_to_arcmin_thousandths(w.position, m);
    int d, mi, t;
    out += format_int(++i) + ",";
    arcmin_parts(m.latitude, d, mi, t);
    out += format_int(d) + ":" + format_int(mi, 2, true) + "." + format_int(t, 3, true) +
           (m.latitude < 0 ? "S" : "N") + ",";
    arcmin_parts(m.longitude, d, mi, t);
    out += format_int(d) + ":" + format_int(mi, 2, true) + "." + format_int(t, 3, true) +
           (m.longitude < 0 ? "W" : "E") + ",";
    out += format_int(w.altitude) + "," + (w.kind == WAYPOINT_AIRFIELD ? "A" : "T") + "," +
           utf8_to_latin1(field_text(w.id)) + "," +
           utf8_to_latin1(field_text(utf8_prefix_characters(w.name, 12))) + "\r\n";
  }
  return out;
}

int waypoint_file_write_text(WindowHandle owner, OutputFile& file, std::string_view text) {
  if (!file.write(text)) {
    msg_system_error(owner, "File write error", errno);
    return -1;
  }
  return 0;
}

int compegps_write_waypoints(WindowHandle owner, OutputFile& file,
                             std::span<const Waypoint> waypoints) {
  return waypoint_file_write_text(owner, file,
                                  compegps_waypoint_text(waypoints, timestamp_now().seconds));
}
int seeyou_write_waypoints(WindowHandle owner, OutputFile& file,
                           std::span<const Waypoint> waypoints) {
  return waypoint_file_write_text(owner, file, seeyou_waypoint_text(waypoints));
}
int formatgeo_write_waypoints(WindowHandle owner, OutputFile& file,
                              std::span<const Waypoint> waypoints) {
  return waypoint_file_write_text(owner, file, formatgeo_waypoint_text(waypoints));
}
int formatutm_write_waypoints(WindowHandle owner, OutputFile& file,
                              std::span<const Waypoint> waypoints) {
  return waypoint_file_write_text(owner, file, formatutm_waypoint_text(waypoints));
}
int ozi_write_waypoints(WindowHandle owner, OutputFile& file, std::span<const Waypoint> waypoints) {
  return waypoint_file_write_text(owner, file, ozi_waypoint_text(waypoints));
}
int winpilot_write_waypoints(WindowHandle owner, OutputFile& file,
                             std::span<const Waypoint> waypoints) {
  return waypoint_file_write_text(owner, file, winpilot_waypoint_text(waypoints));
}

}  // namespace kestrix
