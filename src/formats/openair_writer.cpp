#include "formats/openair_writer.h"

#include <algorithm>

#include "core/geodesy.h"
#include "core/number_format.h"
#include "formats/airspace_geometry.h"

namespace kestrix {

namespace {

constexpr double kMetresToNauticalMiles = 0.000539903;
constexpr double kRadiansToDegrees = 57.29577951308;

// Nautical miles as written; never above the reader's limit of 10000, so
// that the largest radius reads back.
std::string nautical_miles(int32_t metres) {
  return format_fixed(std::min(metres * kMetresToNauticalMiles, 10000.0), 4);
}

std::string dms(int64_t tenths, char hemisphere) {
  const int64_t t = tenths + 5;
  return std::to_string(t / 36000) + ":" + format_int((t % 36000) / 600, 2, true) + ":" +
         format_int((t % 600) / 10, 2, true) + " " + hemisphere;
}

void put_header(std::string& out, const AirspaceRecord& airspace) {
  out += "AC " + airspace.class_text + "\r\n";
  out += "AN " + airspace.name + "\r\n";
  out += "AL " + airspace.floor_text + "\r\n";
  out += "AH " + airspace.ceiling_text + "\r\n";
}

void put_elements(std::string& out, const AirspaceRecord& airspace) {
  for (const AirspaceElement& e : airspace.elements) {
    const std::string centre = openair_position_text(e.latitude, e.longitude);
    switch (e.kind) {
      case ELEMENT_POINT:
        out += "DP " + centre + "\r\n";
        break;
      case ELEMENT_CIRCLE:
        out += "V X=" + centre + "\r\n";
        out += "DC " + nautical_miles(e.radius) + "\r\n";
        break;
      case ELEMENT_ARC_TWO_POINTS:
        out += std::string("V D=") + e.direction + "\r\n";
        out += "V X=" + centre + "\r\n";
        out += "DB " + openair_position_text(e.arc_start_latitude, e.arc_start_longitude) + ",  " +
               openair_position_text(e.arc_end_latitude, e.arc_end_longitude) + "\r\n";
        break;
      case ELEMENT_ARC_BEARINGS:
        out += std::string("V D=") + e.direction + "\r\n";
        out += "V X=" + centre + "\r\n";
        out += "DA " + nautical_miles(e.radius) + ", " + format_fixed(e.start_bearing, 2) + ", " +
               format_fixed(e.end_bearing, 2) + "\r\n";
        break;
    }
  }
}

}  // namespace

std::string openair_position_text(double latitude, double longitude) {
  char north_south = 0, east_west = 0;
  const int64_t lat = ctr_lat_to_tenth_seconds(latitude, north_south);
  const int64_t lon = ctr_lon_to_tenth_seconds(longitude, east_west);
  return dms(lat, north_south) + "  " + dms(lon, east_west);
}

std::string openair_write_text(const AirspaceRecord& airspace) {
  std::string out;
  out.reserve(10000);
  out += "*Airspace category\r\nAC " + airspace.class_text + "\r\n";
  out += "*Airspace name\r\nAN " + airspace.name + "\r\n";
  out += "*Airspace floor (Remark)\r\nAL " + airspace.floor_text + "\r\n";
  out += "*Airspace ceiling\r\nAH " + airspace.ceiling_text + "\r\n";
  out += "*Use records V, DP, DA, DB or DC\r\n";
  out += "*Pos. formats: DD.dd... or DD:MM.mm... or DD:MM:SS\r\n";
  put_elements(out, airspace);
  return out;
}

namespace {

// The selected airspaces, an empty line between two, each its four header
// lines and then its outline. False when an outline could not be written.
template <class Outline>
bool write_selected(std::string& out, const AirspaceArray& airspaces, Outline outline) {
  out.reserve(10000);
  bool first = true;
  for (const AirspaceRecord& airspace : airspaces) {
    if (airspace.selected != 1) continue;
    if (!first) out += "\r\n";
    first = false;
    put_header(out, airspace);
    if (!outline(airspace)) return false;
  }
  return true;
}

}  // namespace

std::string openair_write_text(const AirspaceArray& airspaces) {
  std::string out;
  write_selected(out, airspaces, [&](const AirspaceRecord& airspace) {
    put_elements(out, airspace);
    return true;
  });
  return out;
}

std::optional<std::string> openair_write_polygons(const AirspaceArray& airspaces,
                                                  uint32_t segment_error, uint32_t time,
                                                  WaypointArray* last) {
  std::string out;
  const bool written = write_selected(out, airspaces, [&](const AirspaceRecord& airspace) {
    const std::optional<WaypointArray> polyline = ctr_polyline(airspace, 0, segment_error, time);
    if (!polyline) return false;
    if (last) *last = *polyline;
    for (const Waypoint& vertex : *polyline) {
      GeoRad radians;
      semicircles_to_radians(vertex.position, radians);
      out += "DP " +
             openair_position_text(radians.latitude * kRadiansToDegrees,
                                   radians.longitude * kRadiansToDegrees) +
             "\r\n";
    }
    return true;
  });
  if (!written) return std::nullopt;
  return out;
}

}  // namespace kestrix
