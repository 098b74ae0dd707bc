#include "formats/magellan_log.h"

#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "core/line_reader.h"
#include "core/text_parse.h"

namespace kestrix {
namespace {

// The sentence name and the ten fields of a point, with room for more.
constexpr int kMaxFields = 64;

// One point from a checked "$PMGNTRK" sentence; 1 a point, 0 no fix (passed
// over), -1 malformed.
int read_point(std::span<const std::string_view> fields, TrackPoint& point) {
  size_t next = 0;
  auto field = [&]() -> std::optional<std::string_view> {
    if (next >= fields.size()) return std::nullopt;
    return fields[next++];
  };
  const auto lat = field(), ns = field(), lon = field(), ew = field(), alt = field(),
             unit = field(), time = field(), status = field();
  if (!status) return -1;
  double latitude, longitude;
  if (parse_ddmm_mmm(*lat, latitude) != 0 || latitude >= 90 * kRadiansPerDegree) return -1;
  if (*ns != "N" && *ns != "S") return -1;
  if (parse_ddmm_mmm(*lon, longitude) != 0 || longitude >= 180 * kRadiansPerDegree) return -1;
  if (*ew != "E" && *ew != "W") return -1;
  // Below sea level the altitude carries its sign ("-0420").
  int32_t altitude;
  if (parse_signed_int(*alt, altitude) != 0) return -1;
  if (*unit == "M") {
    if (altitude > INT32_MAX / 10 || altitude < INT32_MIN / 10) return -1;
    point.altitude_gnss = altitude * 10;
  } else if (*unit == "F") {
    if (altitude > INT32_MAX / 4 || altitude < -(INT32_MAX / 4)) return -1;
    point.altitude_gnss = static_cast<int32_t>(std::lround(altitude * 3.048));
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

TrackRead magellan_parse_track(std::string_view text) {
  TrackLog track;
  track.reserve(1000);
  // A CR ends a line; everything behind it up to the LF is dropped.
  LineReader reader(text, CrRule::kEndsLine);
  std::string_view text_line;
  while (reader.next(text_line)) {
    const int line_number = reader.line_number();
    const auto bad_line = [line_number] {
      return TrackRead::fail("Bad line " + std::to_string(line_number), line_number);
    };
    if (line_number == 1 && text_line.starts_with("$PMGNFMT,")) continue;
    if (text_line.empty() && line_number > 1) break;
    // Real logs end "$PMGNCMD,END*3D"; some writers leave the checksum off.
    if (text_line == "$PMGNCMD,END") break;
    std::string sentence(text_line);
    std::vector<std::string_view> fields;
    if (nmea_check_and_split(sentence, fields, kMaxFields) < 0) return bad_line();
    if (fields.size() == 2 && fields[0] == "$PMGNCMD" && fields[1] == "END") break;
    // An empty field behind a last comma is no field: "...,101512,*hh" lacks
    // its status.
    if (!fields.empty() && fields.back().empty() &&
        fields.back().data() == sentence.data() + sentence.size()) {
      fields.pop_back();
    }
    if (fields.size() < 2 || fields[0] != "$PMGNTRK") return bad_line();
    TrackPoint point;
    const int result = read_point(std::span(fields).subspan(1), point);
    if (result < 0) return bad_line();
    if (result == 1) track.push_back(point);
  }
  return track_read_of(std::move(track));
}

int magellan_read_track(WindowHandle owner, std::string_view text, TrackLog& points,
                        int32_t& signature_state, int32_t& times_utc) {
  return track_read_show(owner, kMagellanReadCaption, magellan_parse_track(text), points,
                         signature_state, times_utc);
}

}  // namespace kestrix
