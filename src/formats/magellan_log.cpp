#include "formats/magellan_log.h"

#include <cmath>
#include <optional>

#include "core/text_parse.h"

namespace kestrix {
namespace {

constexpr const char* kCaption = "Decoding track log file";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void bad_line(WindowHandle owner, int line) {
  msg_error(owner, "Bad line " + std::to_string(line), kCaption);
}

// One point from a checked "$PMGNTRK" sentence; 1 a point, 0 no fix (passed
// over), -1 malformed.
int read_point(std::string_view rest, TrackPoint& point) {
  auto field = [&rest]() -> std::optional<std::string_view> {
    if (rest.empty()) return std::nullopt;
    const size_t comma = rest.find(',');
    std::string_view value = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    return value;
  };
  const auto lat = field(), ns = field(), lon = field(), ew = field(), alt = field(),
             unit = field(), time = field(), status = field();
  if (!status) return -1;
  double latitude, longitude;
  if (parse_ddmm_mmm(*lat, latitude) != 0 || latitude >= 90 * kRadiansPerDegree) return -1;
  if (*ns != "N" && *ns != "S") return -1;
  if (parse_ddmm_mmm(*lon, longitude) != 0 || longitude >= 180 * kRadiansPerDegree) return -1;
  if (*ew != "E" && *ew != "W") return -1;
  int32_t altitude;
  if (parse_unsigned_int(*alt, altitude) != 0) return -1;
  if (*unit == "M") {
    if (altitude > INT32_MAX / 10) return -1;
    point.altitude_gnss = altitude * 10;
  } else if (*unit == "F") {
    point.altitude_gnss = static_cast<int32_t>(altitude * 3.048 + 0.5);
  } else {
    return -1;
  }
  int32_t seconds_of_day;
  double fraction;
  if (parse_hhmmss(*time, seconds_of_day, fraction) != 0) return -1;
  if (fraction >= 0.5) ++seconds_of_day;
  if (*status != "A") return 0;
  if (!field()) return -1;  // the track name
  const auto date = field();
  int32_t ddmmyy;
  if (!date || parse_unsigned_int(*date, ddmmyy) != 0 || ddmmyy > 999999) return -1;
  // The date is checked before it is used: day and month must exist.
  SystemTime calendar;
  calendar.year = static_cast<uint16_t>(2000 + ddmmyy % 100);
  calendar.month = static_cast<uint16_t>(ddmmyy / 100 % 100);
  calendar.day = static_cast<uint16_t>(ddmmyy / 10000);
  TimeStamp midnight;
  if (systemtime_to_timestamp(calendar, midnight) != 0) return -1;
  const int64_t seconds = int64_t{midnight.seconds} + seconds_of_day;
  if (seconds > kTimeStampLastSecond) return -1;
  point.time.seconds = static_cast<uint32_t>(seconds);
  GeoRad position{*ns == "S" ? -latitude : latitude, *ew == "W" ? -longitude : longitude};
  radians_to_semicircles(position, point.position);
  return 1;
}

}  // namespace

int magellan_check_sentence(std::string& sentence) {
  if (sentence.empty() || sentence[0] != '$') return -1;
  const size_t star = sentence.find('*');
  if (star == std::string::npos || star + 2 >= sentence.size()) return -1;
  const int high = hex_digit(sentence[star + 1]);
  const int low = hex_digit(sentence[star + 2]);
  if (high < 0 || low < 0) return -1;
  unsigned char sum = 0;
  for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
  if (sum != high * 16 + low) return -1;
  sentence.resize(star);
  return 0;
}

std::optional<std::string_view> magellan_next_field(std::string_view& text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view behind = text.substr(comma + 1);
  text = text.substr(0, comma);
  return behind;
}

int magellan_read_track(WindowHandle owner, std::string_view text, TrackLog& points,
                        int32_t& signature_state, int32_t& times_utc) {
  TrackLog track;
  track.reserve(1000);
  size_t pos = 0;
  int line_number = 0;
  while (pos < text.size()) {
    // A line ends at LF, or at CR, after which everything up to and
    // including the next LF is skipped. A last line without an end is read.
    const size_t end = text.find_first_of("\r\n", pos);
    std::string line(
        text.substr(pos, end == std::string_view::npos ? text.size() - pos : end - pos));
    if (end == std::string_view::npos) {
      pos = text.size();
    } else if (text[end] == '\n') {
      pos = end + 1;
    } else {
      const size_t lf = text.find('\n', end);
      pos = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    ++line_number;
    if (line_number == 1 && line.rfind("$PMGNFMT,", 0) == 0) continue;
    if (line.empty() && line_number > 1) break;
    if (line == "$PMGNCMD,END") break;
    if (magellan_check_sentence(line) != 0) {
      bad_line(owner, line_number);
      return 0;
    }
    std::string_view sentence = line;
    std::string_view name = sentence;
    const auto rest = magellan_next_field(name);
    if (!rest || name != "$PMGNTRK") {
      bad_line(owner, line_number);
      return 0;
    }
    TrackPoint point;
    const int result = read_point(*rest, point);
    if (result < 0) {
      bad_line(owner, line_number);
      return 0;
    }
    if (result == 1) track.push_back(point);
  }
  if (track.empty()) return 0;
  track[0].flags = TRACK_POINT_SEGMENT_START;
  signature_state = 0;
  times_utc = 0;
  points = std::move(track);
  return static_cast<int>(points.size());
}

}  // namespace kestrix
