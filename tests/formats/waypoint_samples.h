// Waypoints for the waypoint file tests.
#pragma once

#include "core/geodesy.h"
#include "core/records.h"

namespace kestrix::testing {

inline Waypoint sample_waypoint(const char* id, const char* name, double lat, double lon,
                                int32_t altitude, WaypointKind kind = WAYPOINT_POINT) {
  Waypoint w;
  w.id = id;
  w.name = name;
  w.position = GeoSemi{*degrees_to_semicircles(lat, true), *degrees_to_semicircles(lon, false)};
  w.altitude = altitude;
  w.time = 1000000000;
  w.kind = kind;
  return w;
}

}  // namespace kestrix::testing
