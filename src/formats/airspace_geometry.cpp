#include "formats/airspace_geometry.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/geodesy.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/timebase.h"

namespace kestrix {

namespace {

constexpr double kDegreesToRadians = kPi / 180;

GeoRad radians_of(double latitude_degrees, double longitude_degrees) {
  return {latitude_degrees * kDegreesToRadians, longitude_degrees * kDegreesToRadians};
}

// Collects the outline's vertices: the first always, every further one only
// when it lies at least 10 m from the last one kept.
class VertexCollector {
 public:
  VertexCollector(int airspace_index, uint32_t time)
      : airspace_index_(airspace_index), time_(time) {
    vertices_.reserve(100);
  }

  void add(const GeoRad& candidate) {
    if (!vertices_.empty()) {
      double metres = 0;
      if (geo_distance_vincenty(last_, candidate, metres) != 0) return;
      if (metres < kPolylineMinimumStep) return;
    }
    append(candidate);
  }

  // Appended whatever its distance (a circle's vertices, the closing vertex).
  void append(const GeoRad& position) {
    Waypoint vertex;
    radians_to_semicircles(position, vertex.position);
    vertex.id = ctr_vertex_name(airspace_index_, static_cast<int>(vertices_.size()));
    vertex.time = time_;
    vertex.kind = WAYPOINT_POINT;
    vertices_.push_back(std::move(vertex));
    if (vertices_.size() == 1) first_ = position;
    last_ = position;
  }

  GeoRad first() const { return first_; }
  GeoRad last() const { return last_; }
  size_t size() const { return vertices_.size(); }
  WaypointArray take() { return std::move(vertices_); }

 private:
  int airspace_index_;
  uint32_t time_;
  WaypointArray vertices_;
  GeoRad first_;
  GeoRad last_;
};

// Chords over an arc of `sweep` radians and radius r: each spans at most
// sqrt(8 error / r) radians, so that its middle lies within the error of the
// arc (the sagitta r (1 - cos(a / 2)) is about r a^2 / 8).
int arc_chords(double sweep, double radius, double error) {
  if (!(radius > 0)) return 2;
  const double chords = sweep / std::sqrt(8 * error / radius);
  if (!std::isfinite(chords)) return 2;
  return std::max(2, static_cast<int>(std::min(chords, 1e6)) + 1);
}

void add_arc_by_bearings(VertexCollector& out, const AirspaceElement& element, double error) {
  const GeoRad centre = radians_of(element.latitude, element.longitude);
  double sweep = element.end_bearing - element.start_bearing;
  if (sweep < 0) sweep += 360;
  if (element.direction == '-') sweep = 360 - sweep;
  sweep *= kDegreesToRadians;
  const double radius = element.radius;
  const int n = arc_chords(sweep, radius, error);
  // Clockwise ('+') the bearing grows; counterclockwise it shrinks.
  const double step = (element.direction == '-' ? -sweep : sweep) / n;
  const double start = element.start_bearing * kDegreesToRadians;
  out.add(geo_destination_vincenty(centre, start, radius));
  for (int k = 1; k < n; ++k) out.add(geo_destination_vincenty(centre, start + k * step, radius));
  out.add(geo_destination_vincenty(centre, element.end_bearing * kDegreesToRadians, radius));
}

void add_arc_by_points(VertexCollector& out, const AirspaceElement& element, double error) {
  const GeoRad centre = radians_of(element.latitude, element.longitude);
  const GeoRad p1 = radians_of(element.arc_start_latitude, element.arc_start_longitude);
  const GeoRad p2 = radians_of(element.arc_end_latitude, element.arc_end_longitude);
  // The angles about the centre come from the transverse Mercator plane about
  // the centre's meridian, where directions at the centre are true.
  double xc = 0, yc = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  geo_tm_forward(centre, centre.longitude, xc, yc);
  geo_tm_forward(p1, centre.longitude, x1, y1);
  geo_tm_forward(p2, centre.longitude, x2, y2);
  // Counterclockwise from east; an arc point on the centre has angle 0.
  const auto angle = [&](double x, double y) {
    return x == xc && y == yc ? 0.0 : std::atan2(y - yc, x - xc);
  };
  const double a1 = angle(x1, y1);
  const double a2 = angle(x2, y2);
  double counterclockwise = a2 - a1;
  if (counterclockwise < 0) counterclockwise += 2 * kPi;
  const double sweep = element.direction == '+' ? 2 * kPi - counterclockwise : counterclockwise;
  // The radii are the true distances; between them the radius changes evenly.
  double r1 = 0, r2 = 0;
  if (geo_distance_vincenty(centre, p1, r1) != 0) r1 = std::hypot(x1 - xc, y1 - yc);
  if (geo_distance_vincenty(centre, p2, r2) != 0) r2 = std::hypot(x2 - xc, y2 - yc);
  const int n = arc_chords(sweep, std::max(r1, r2), error);
  const double step = (element.direction == '+' ? -sweep : sweep) / n;
  out.add(p1);
  for (int k = 1; k < n; ++k) {
    const double a = a1 + k * step;
    const double r = r1 + (r2 - r1) * k / n;
    out.add(geo_destination_vincenty(centre, kPi / 2 - a, r));
  }
  out.add(p2);
}

int circle_chords(double radius, double error) {
  const double chords = std::sqrt(radius / error) * 2.22 + 0.5;
  if (!std::isfinite(chords)) return 8;
  return std::max(8, static_cast<int>(std::min(chords, 1e6)));
}

// The circle's vertices 0 to N - 1 (vertex N repeats vertex 0).
void add_circle(VertexCollector& out, const GeoRad& centre, double radius, double error,
                bool thin) {
  const int n = circle_chords(radius, error);
  for (int i = 0; i < n; ++i) {
    // Counterclockwise from east.
    const GeoRad vertex = geo_destination_vincenty(centre, kPi / 2 - i * 2 * kPi / n, radius);
    if (thin) {
      out.add(vertex);
    } else {
      out.append(vertex);
    }
  }
}

}  // namespace

std::string ctr_vertex_name(int airspace_index, int vertex_index) {
  std::string name(6, 'C');
  name[1] = static_cast<char>('A' + airspace_index / 26);
  name[2] = static_cast<char>('A' + airspace_index % 26);
  name[3] = static_cast<char>('A' + vertex_index / 676);
  name[4] = static_cast<char>('A' + (vertex_index / 26) % 26);
  name[5] = static_cast<char>('A' + vertex_index % 26);
  return name;
}

WaypointArray ctr_circle_polyline(double latitude, double longitude, double radius_m,
                                  int airspace_index, uint32_t segment_error, uint32_t time) {
  const double error = std::max<uint32_t>(segment_error, 1);
  VertexCollector out(airspace_index, time);
  add_circle(out, radians_of(latitude, longitude), radius_m, error, false);
  WaypointArray vertices = out.take();
  Waypoint closing = vertices.front();
  closing.id = ctr_vertex_name(airspace_index, static_cast<int>(vertices.size()));
  vertices.push_back(std::move(closing));
  return vertices;
}

std::optional<WaypointArray> ctr_polyline(const AirspaceRecord& airspace, int airspace_index,
                                          uint32_t segment_error, uint32_t time) {
  if (airspace.elements.empty()) return std::nullopt;
  const double error = std::max<uint32_t>(segment_error, 1);
  const AirspaceElement& first = airspace.elements.front();
  if (first.kind == ELEMENT_CIRCLE ||
      (first.kind == ELEMENT_ARC_BEARINGS && std::fabs(first.start_bearing) < 1e-6 &&
       std::fabs(first.end_bearing - 360) < 1e-6)) {
    return ctr_circle_polyline(first.latitude, first.longitude, first.radius, airspace_index,
                               segment_error, time);
  }
  VertexCollector out(airspace_index, time);
  for (const AirspaceElement& element : airspace.elements) {
    switch (element.kind) {
      case ELEMENT_POINT:
        out.add(radians_of(element.latitude, element.longitude));
        break;
      case ELEMENT_ARC_BEARINGS:
        add_arc_by_bearings(out, element, error);
        break;
      case ELEMENT_ARC_TWO_POINTS:
        add_arc_by_points(out, element, error);
        break;
      case ELEMENT_CIRCLE:
        // A circle inside an outline: the outline runs once round it.
        add_circle(out, radians_of(element.latitude, element.longitude), element.radius, error,
                   true);
        break;
    }
  }
  if (out.size() < 2) return std::nullopt;
  // The outline's start is the first element's point (an arc's start point):
  // always the first vertex.
  double closing = 0;
  if (geo_distance_vincenty(out.first(), out.last(), closing) != 0) return std::nullopt;
  if (closing > kPolylineMinimumStep) out.append(out.first());
  return out.take();
}

TrackLog ctr_polyline_track(const WaypointArray& vertices, uint32_t start_time) {
  TrackLog track(vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) {
    TrackPoint& point = track[i];
    point.flags = i == 0 ? static_cast<uint32_t>(TRACK_POINT_SEGMENT_START) : 0u;
    point.time.seconds = start_time + static_cast<uint32_t>(5 * i);
    point.time.milliseconds = 0;
    point.position = vertices[i].position;
  }
  return track;
}

void ctr_install_as_track(const WaypointArray& vertices, uint32_t start_time) {
  CurrentTrack = ctr_polyline_track(vertices, start_time);
  TrimUndoTrack.clear();
  TrackSignatureState = 0;
  TrackTimesUtc = 0;
  TrackSaved = 0;
  TrackHasPressureAltitude = 0;
  TrackProtocol = 0;
}

int ctr_to_polyline(const AirspaceRecord& airspace, int airspace_index, WaypointArray& out) {
  const uint32_t time = timestamp_now().seconds;
  std::optional<WaypointArray> polyline = ctr_polyline(airspace, airspace_index, CtrSegError, time);
  if (!polyline) return -1;
  ctr_install_as_track(*polyline, time);
  out = std::move(*polyline);
  return 0;
}

int64_t ctr_lat_to_tenth_seconds(double latitude, char& hemisphere) {
  hemisphere = latitude < 0 ? 'S' : 'N';
  return static_cast<int64_t>(std::fabs(latitude) * 36000 + 0.5);
}

int64_t ctr_lon_to_tenth_seconds(double longitude, char& hemisphere) {
  hemisphere = longitude < 0 ? 'W' : 'E';
  return static_cast<int64_t>(std::fabs(longitude) * 36000 + 0.5);
}

namespace {

// A text as its characters (each one UTF-8 sequence).
std::vector<std::string> characters_of(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 || out.empty()) {
      out.emplace_back();
    }
    out.back().push_back(text[i]);
  }
  return out;
}

std::string joined(const std::vector<std::string>& characters) {
  std::string out;
  for (const std::string& c : characters) out += c;
  return out;
}

}  // namespace

std::optional<std::vector<size_t>> ctr_check_upload_names(AirspaceArray& airspaces) {
  std::vector<size_t> chain;
  for (size_t i = 0; i < airspaces.size(); ++i) {
    AirspaceRecord& airspace = airspaces[i];
    if (airspace.selected != 1) continue;
    if (airspace.elements.size() > kUploadMaxElements) return std::nullopt;
    std::vector<std::string> base = characters_of(airspace.name);
    base.resize(kAirspaceUploadNameLength, " ");
    for (std::string& c : base) {
      if (c.empty()) c = " ";
    }
    const auto taken = [&](const std::string& name) {
      for (size_t earlier : chain) {
        if (airspaces[earlier].upload_name == name) return true;
      }
      return false;
    };
    std::string name = joined(base);
    if (taken(name)) {
      for (int k = 0; k < 10000; ++k) {
        const std::string digits = std::to_string(k);
        std::vector<std::string> numbered = base;
        for (size_t d = 0; d < digits.size(); ++d) {
          numbered[kAirspaceUploadNameLength - digits.size() + d] = std::string(1, digits[d]);
        }
        name = joined(numbered);
        if (!taken(name)) break;
      }
    }
    airspace.upload_name = name;
    chain.push_back(i);
  }
  return chain;
}

}  // namespace kestrix
