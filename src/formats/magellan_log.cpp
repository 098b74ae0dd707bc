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

}  // namespace

int magellan_position_fields(std::span<const std::string_view> fields, MagellanPosition& out) {
  // The error of each of the six fields when it is missing.
  static constexpr int kMissing[] = {1, 4, 6, 9, 11, 13};
  if (fields.size() < 6) return -kMissing[fields.size()];
  double latitude, longitude;
  if (parse_ddmm_mmm(fields[0], latitude) != 0) return -2;
  if (latitude >= 90 * kRadiansPerDegree) return -3;
  if (fields[1] != "N" && fields[1] != "S") return -5;
  if (parse_ddmm_mmm(fields[2], longitude) != 0) return -7;
  if (longitude >= 180 * kRadiansPerDegree) return -8;
  if (fields[3] != "E" && fields[3] != "W") return -10;
  // Below sea level the altitude carries its sign ("-0420").
  int32_t altitude;
  if (parse_signed_int(fields[4], altitude) != 0) return -12;
  if (fields[5] != "M" && fields[5] != "F") return -14;
  out.position = {fields[1] == "S" ? -latitude : latitude,
                  fields[3] == "W" ? -longitude : longitude};
  out.altitude = altitude;
  out.feet = fields[5] == "F";
  return 0;
}

int magellan_track_fields(std::span<const std::string_view> fields, TrackPoint& point) {
  MagellanPosition at;
  if (const int r = magellan_position_fields(fields, at); r != 0) return r;
  const int32_t altitude = at.altitude;
  if (!at.feet) {
    if (altitude > INT32_MAX / 10 || altitude < INT32_MIN / 10) return -12;
    point.altitude_gnss = altitude * 10;
  } else {
    if (altitude > INT32_MAX / 4 || altitude < -(INT32_MAX / 4)) return -12;
    point.altitude_gnss = static_cast<int32_t>(std::lround(altitude * 3.048));
  }
  if (fields.size() < 7) return -15;
  int32_t seconds_of_day;
  double fraction;
  if (parse_hhmmss(fields[6], seconds_of_day, fraction) != 0) return -16;
  if (fraction >= 0.5) ++seconds_of_day;
  if (fields.size() < 8) return -17;
  if (fields[7] != "A") return 0;
  if (fields.size() < 9) return -18;  // the track name
  if (fields.size() < 10) return -19;
  int32_t ddmmyy;
  if (parse_unsigned_int(fields[9], ddmmyy) != 0) return -20;
  if (ddmmyy > 999999) return -21;
  // The date is checked before it is used: day and month must exist.
  SystemTime calendar;
  calendar.year = static_cast<uint16_t>(2000 + ddmmyy % 100);
  calendar.month = static_cast<uint16_t>(ddmmyy / 100 % 100);
  calendar.day = static_cast<uint16_t>(ddmmyy / 10000);
  TimeStamp midnight;
  if (systemtime_to_timestamp(calendar, midnight) != 0) return -20;
  // Midnight plus the seconds: 23:59:59.5 is the next day's first second.
  const int64_t seconds = int64_t{midnight.seconds} + seconds_of_day;
  if (seconds > kTimeStampLastSecond) return -20;
  point.time.seconds = static_cast<uint32_t>(seconds);
  radians_to_semicircles(at.position, point.position);
  return 1;
}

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
    const int result = magellan_track_fields(std::span(fields).subspan(1), point);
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
