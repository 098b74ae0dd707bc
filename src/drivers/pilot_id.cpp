#include "drivers/pilot_id.h"

#include <cmath>
#include <cstdint>

#include "core/program_state.h"
#include "core/text_parse.h"

namespace kestrix {
namespace {

constexpr double kRadiansPerArcSecond = 4.848136811095e-6;
constexpr double kArcSecondsPerRadian = 206264.8062471;

// A coordinate in whole arc-seconds, rounded; nullopt for one that is
// negative, not a number, or far beyond any code.
std::optional<int64_t> arc_seconds(double radians) {
  if (!(radians >= 0) || radians > 4.0) return std::nullopt;
  return static_cast<int64_t>(radians * kArcSecondsPerRadian + 0.5);
}

// The minutes and seconds of a coordinate's rest below one degree, when both
// are single digits.
bool single_digit_minutes_and_seconds(int64_t seconds, int64_t& minutes, int64_t& rest) {
  const int64_t within = seconds % 3600;
  minutes = within / 60;
  rest = within % 60;
  return minutes < 10 && rest < 10;
}

Waypoint id_waypoint(const char* id, int32_t number, uint32_t now) {
  Waypoint w;
  w.id = id;
  w.name = format_percent_template(std::string(id) + " %", number);
  double latitude = 0, longitude = 0;
  pilot_id_to_position(number, latitude, longitude);
  radians_to_semicircles(GeoRad{latitude, longitude}, w.position);
  w.altitude = 0;
  w.time = now;
  w.kind = WAYPOINT_POINT;
  return w;
}

}  // namespace

void pilot_id_to_position(int32_t n, double& latitude, double& longitude) {
  const int64_t v = n < 0 ? 0 : n;
  const int64_t lat = (v / 100 % 10) * 3600 + (v / 10 % 10) * 60 + v % 10;
  const int64_t lon = (v / 100000) * 3600 + (v / 10000 % 10) * 60 + (v / 1000 % 10);
  latitude = static_cast<double>(lat) * kRadiansPerArcSecond;
  longitude = static_cast<double>(lon) * kRadiansPerArcSecond;
}

int32_t pilot_id_from_position(double latitude, double longitude) {
  const auto lon = arc_seconds(longitude);
  const auto lat = arc_seconds(latitude);
  if (!lon || !lat) return -1;
  int64_t lon_minutes = 0, lon_seconds = 0, lat_minutes = 0, lat_seconds = 0;
  const int64_t lon_degrees = *lon / 3600;
  if (lon_degrees >= 180 || !single_digit_minutes_and_seconds(*lon, lon_minutes, lon_seconds)) {
    return -1;
  }
  const int64_t lat_degrees = *lat / 3600;
  if (lat_degrees >= 10 || !single_digit_minutes_and_seconds(*lat, lat_minutes, lat_seconds)) {
    return -1;
  }
  return static_cast<int32_t>(lat_seconds + 10 * lat_minutes + 100 * lat_degrees +
                              1000 * lon_seconds + 10000 * lon_minutes + 100000 * lon_degrees);
}

void pilot_id_from_waypoint(GpsJob& job, const std::string& id, const GeoRad& position) {
  if (!CompetitionMode) return;
  if (CompetitionSpecial) {
    if (id.size() < 2 || id[0] != '-') return;
    int64_t number = 0;
    size_t digits = 0;
    for (size_t i = 1; i < id.size() && ascii_is_digit(id[i]); ++i, ++digits) {
      number = number * 10 + (id[i] - '0');
      if (number > INT32_MAX) return;  // no competition number is that large
    }
    if (digits == 0) return;
    job.comp_id = static_cast<int32_t>(number);
  } else {
    const bool civl = id.starts_with("CIVLID");
    if (!civl && !id.starts_with("COMPID")) return;
    const int32_t number = pilot_id_from_position(position.latitude, position.longitude);
    if (number < 0) return;
    (civl ? job.civl_id : job.comp_id) = number;
  }
  if (job.comp_id >= 0 && job.civl_id >= 0) {
    gps_job_show_product(
        job, format_percent_template("Comp ID = %, CIVL ID = %", job.comp_id, job.civl_id));
  } else if (job.comp_id >= 0) {
    gps_job_show_product(job, format_percent_template("Comp ID = %", job.comp_id));
  } else {
    gps_job_show_product(job, format_percent_template("CIVL ID = %", job.civl_id));
  }
}

std::optional<WaypointArray> pilot_id_waypoints(int32_t comp_id, int32_t civl_id, bool nnn_waypoint,
                                                uint32_t now, std::string* refusal) {
  auto refuse = [&](const char* text) -> std::optional<WaypointArray> {
    if (refusal) *refusal = text;
    return std::nullopt;
  };
  if (comp_id >= kPilotIdLimit) return refuse("Comp ID too large for a waypoint");
  if (civl_id >= kPilotIdLimit) return refuse("CIVL ID too large for a waypoint");
  const bool nnn = nnn_waypoint && comp_id >= 0;
  // "-%d" of a larger number would be cut to six characters and read back
  // as another pilot's number.
  if (nnn && comp_id >= kPilotIdNnnLimit) return refuse("Comp ID too large for a -NNN waypoint");
  WaypointArray out;
  if (comp_id >= 0) out.push_back(id_waypoint("COMPID", comp_id, now));
  if (civl_id >= 0) out.push_back(id_waypoint("CIVLID", civl_id, now));
  if (nnn) {
    Waypoint w;
    w.id = "-" + std::to_string(comp_id);
    w.name = w.id;
    w.time = now;
    w.kind = WAYPOINT_POINT;
    out.push_back(w);
  }
  return out;
}

}  // namespace kestrix
