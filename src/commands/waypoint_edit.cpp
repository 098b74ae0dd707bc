#include "commands/waypoint_edit.h"

#include <cmath>

#include "commands/coordinate_tools.h"
#include "core/geodesy.h"
#include "core/number_format.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/xml.h"

namespace kestrix {

bool WaypointEditUtm = false;

namespace {

bool blank(const std::string& text) {
  return text.find_first_not_of(' ') == std::string::npos;
}

}  // namespace

WaypointEditFields waypoint_edit_fill(const Waypoint& waypoint, bool utm) {
  WaypointEditFields f;
  f.id = waypoint.id;
  f.comment = waypoint.name;
  f.height = format_int(waypoint.altitude);
  SystemTime st;
  timestamp_to_systemtime(TimeStamp{waypoint.time, 0}, st);
  f.timestamp = format_int(st.year) + "-" + format_int(st.month, 2, true) + "-" +
                format_int(st.day, 2, true) + "T" + format_int(st.hour, 2, true) + ":" +
                format_int(st.minute, 2, true) + ":" + format_int(st.second, 2, true);
  f.airfield = waypoint.kind == WAYPOINT_AIRFIELD;
  const PositionFields position = position_fields(waypoint.position, utm);
  f.zone = position.zone;
  f.latitude = position.first;
  f.longitude = position.second;
  return f;
}

std::string waypoint_edit_read(const WaypointEditFields& f, bool utm, Waypoint& w) {
  if (blank(f.id)) return "Missing ID input";
  std::string id;
  if (waypoint_id_validate(f.id, id) != 0) return "Bad ID";
  w.id = id;
  w.name = waypoint_comment_sanitize(f.comment);
  if (blank(f.height)) return "Missing height input";
  int32_t height;
  if (parse_signed_int(f.height, height) != 0) return "Bad height";
  w.altitude = height;
  w.kind = f.airfield ? WAYPOINT_AIRFIELD : WAYPOINT_POINT;
  if (blank(f.timestamp)) return "Missing timestamp input";
  int zone_flag = 0;
  const auto time = parse_iso8601_time(f.timestamp, zone_flag);
  if (!time) return "Bad timestamp input";
  w.time = time->seconds;
  GeoRad r;
  if (utm) {
    if (blank(f.zone)) return "Missing zone input";
    UtmCoord c;
    int zone;
    char band;
    if (parse_utm_zone(f.zone, zone, band) != 0) return "Bad zone input";
    c.zone = zone;
    c.band = band;
    if (blank(f.latitude)) return "Missing easting input";
    if (parse_decimal_number(f.latitude, c.easting) != 0) return "Bad easting character";
    if (c.easting < 0 || c.easting > 1000000) return "Easting value out of range";
    if (blank(f.longitude)) return "Missing northing input";
    if (parse_decimal_number(f.longitude, c.northing) != 0) return "Bad northing character";
    if (c.northing < 0 || c.northing > 20000000) return "Northing value out of range";
    geo_utm_inverse(c, r);
    if (!std::isfinite(r.latitude) || !std::isfinite(r.longitude)) return "Bad zone input";
  } else {
    if (blank(f.latitude)) return "Missing latitude input";
    if (parse_lat_lon_dms(f.latitude, 1, r.latitude) != 0) return "Bad latitude input";
    if (blank(f.longitude)) return "Missing longitude input";
    if (parse_lat_lon_dms(f.longitude, 0, r.longitude) != 0) return "Bad longitude input";
  }
  radians_to_semicircles(r, w.position);
  return "";
}

}  // namespace kestrix
