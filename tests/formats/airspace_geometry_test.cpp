// Airspace outlines as polylines, checked against GeographicLib's GeodSolve:
// every vertex of an arc or a circle lies on the true geodesic circle, and
// every chord of an arc stays within the segment error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/geodesy.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "formats/airspace_geometry.h"
#include "formats/openair_reader.h"
#include "support/external_tool.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kestrix {
namespace {

constexpr uint32_t kTime = 1000000000;
constexpr double kRadiansToDegrees = 180 / kPi;

struct Degrees {
  double latitude, longitude;
};

Degrees degrees_of(const Waypoint& w) {
  GeoRad r;
  semicircles_to_radians(w.position, r);
  return {r.latitude * kRadiansToDegrees, r.longitude * kRadiansToDegrees};
}

AirspaceRecord airspace_of(const std::string& text) {
  OpenAirParse out;
  EXPECT_EQ(openair_parse_text(text, out), 1) << out.error_text;
  return out.airspaces.empty() ? AirspaceRecord() : out.airspaces.front();
}

WaypointArray polyline_of(const std::string& text, uint32_t error = 10) {
  const std::optional<WaypointArray> p = ctr_polyline(airspace_of(text), 0, error, kTime);
  EXPECT_TRUE(p.has_value()) << text;
  return p.value_or(WaypointArray());
}

// GeodSolve runs on a list of input lines.
struct Inverse {
  double azimuth, distance;
};

class GeodSolve {
 public:
  static bool available() { return testing::external_tool_available("GeodSolve"); }

  // Each output line as its numbers.
  static std::vector<std::vector<double>> run(const std::string& arguments,
                                              const std::vector<std::string>& lines) {
    std::vector<std::vector<double>> result;
    for (const std::string& line : testing::external_tool_run("GeodSolve", arguments, lines)) {
      std::istringstream numbers(line);
      std::vector<double> row;
      double value = 0;
      while (numbers >> value) row.push_back(value);
      result.push_back(row);
    }
    return result;
  }

  static std::string text(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.12f", value);
    return buffer;
  }
  static std::string pair(const Degrees& a) { return text(a.latitude) + " " + text(a.longitude); }

  // Distance and first azimuth from `from` to each point.
  static std::vector<Inverse> inverse(const Degrees& from, const std::vector<Degrees>& to) {
    std::vector<std::string> lines;
    for (const Degrees& d : to) lines.push_back(pair(from) + " " + pair(d));
    std::vector<Inverse> out;
    for (const std::vector<double>& row : run("-i -p 6", lines)) {
      if (row.size() == 3) out.push_back({row[0], row[2]});
    }
    return out;
  }

  // The middle of the geodesic between each two consecutive points.
  static std::vector<Degrees> middles(const std::vector<Degrees>& v) {
    std::vector<std::string> lines;
    for (size_t i = 1; i < v.size(); ++i) lines.push_back(pair(v[i - 1]) + " " + pair(v[i]));
    std::vector<std::string> halves;
    const std::vector<std::vector<double>> legs = run("-i -p 6", lines);
    for (size_t i = 0; i < legs.size() && i + 1 < v.size(); ++i) {
      if (legs[i].size() != 3) return {};
      halves.push_back(pair(v[i]) + " " + text(legs[i][0]) + " " + text(legs[i][2] / 2));
    }
    std::vector<Degrees> out;
    for (const std::vector<double>& row : run("-p 6", halves)) {
      if (row.size() == 3) out.push_back({row[0], row[1]});
    }
    return out;
  }
};

std::vector<Degrees> vertices_of(const WaypointArray& polyline, size_t from = 0,
                                 size_t count = SIZE_MAX) {
  std::vector<Degrees> out;
  for (size_t i = from; i < polyline.size() && out.size() < count; ++i) {
    out.push_back(degrees_of(polyline[i]));
  }
  return out;
}

double unwrap(double azimuth, double previous) {
  while (azimuth - previous > 180) azimuth -= 360;
  while (azimuth - previous < -180) azimuth += 360;
  return azimuth;
}

struct ArcCase {
  const char* name;
  double latitude, longitude;  // centre
  int radius_m;
  double start, end;  // bearings
  char direction;
  uint32_t error;
};

class ArcAgainstGeodSolve : public ::testing::TestWithParam<ArcCase> {};

TEST_P(ArcAgainstGeodSolve, VerticesOnTheCircleChordsWithinTheError) {
  if (!GeodSolve::available()) GTEST_SKIP() << "GeodSolve (geographiclib-tools) is not installed";
  const ArcCase& c = GetParam();
  // A DP far from the arc opens the outline, so that the arc is not taken
  // for a whole circle and its vertices follow the DP in order.
  AirspaceRecord airspace;
  AirspaceElement point;
  point.kind = ELEMENT_POINT;
  point.latitude = c.latitude > 0 ? c.latitude - 30 : c.latitude + 30;
  point.longitude = c.longitude;
  AirspaceElement arc;
  arc.kind = ELEMENT_ARC_BEARINGS;
  arc.latitude = c.latitude;
  arc.longitude = c.longitude;
  arc.radius = c.radius_m;
  arc.start_bearing = c.start;
  arc.end_bearing = c.end;
  arc.direction = c.direction;
  airspace.elements = {point, arc};
  const std::optional<WaypointArray> polyline = ctr_polyline(airspace, 0, c.error, kTime);
  ASSERT_TRUE(polyline.has_value());
  // The DP, the arc, the closing DP.
  const std::vector<Degrees> v = vertices_of(*polyline, 1, polyline->size() - 2);
  ASSERT_GE(v.size(), 3u);
  const Degrees centre{c.latitude, c.longitude};
  const std::vector<Inverse> truth = GeodSolve::inverse(centre, v);
  ASSERT_EQ(truth.size(), v.size());

  double sweep = c.end - c.start;
  if (sweep < 0) sweep += 360;
  if (c.direction == '-') sweep = 360 - sweep;
  const double sign = c.direction == '-' ? -1 : 1;
  // The semicircle grid (about 1 cm) turns a vertex a little.
  const double grid = 0.02 / c.radius_m * kRadiansToDegrees + 1e-4;
  double previous = truth.front().azimuth;
  EXPECT_NEAR(unwrap(previous, c.start), c.start, grid);
  double turned = 0;
  for (size_t i = 0; i < truth.size(); ++i) {
    // On the circle (the semicircle grid is about 1 cm).
    EXPECT_NEAR(truth[i].distance, c.radius_m, 0.05) << "vertex " << i;
    const double azimuth = unwrap(truth[i].azimuth, previous);
    if (i > 0) {
      EXPECT_GT((azimuth - previous) * sign, 0) << "vertex " << i << " turns the wrong way";
      turned += azimuth - previous;
    }
    previous = azimuth;
  }
  EXPECT_NEAR(turned * sign, sweep, 2 * grid);

  const std::vector<Inverse> middles = GeodSolve::inverse(centre, GeodSolve::middles(v));
  ASSERT_EQ(middles.size(), v.size() - 1);
  for (size_t i = 0; i < middles.size(); ++i) {
    EXPECT_LE(c.radius_m - middles[i].distance, c.error * 1.001) << "chord " << i;
    EXPECT_GE(c.radius_m - middles[i].distance, -0.1) << "chord " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arcs, ArcAgainstGeodSolve,
    ::testing::Values(ArcCase{"CrossingNorthClockwise", 47, 8, 10000, 300, 60, '+', 10},
                      ArcCase{"AwayFromNorthCounterclockwise", 47, 8, 10000, 300, 60, '-', 10},
                      ArcCase{"QuarterClockwise", -35.5, 136.8, 18522, 0, 90, '+', 10},
                      ArcCase{"QuarterCounterclockwise", -35.5, 136.8, 18522, 90, 0, '-', 10},
                      ArcCase{"FarFromAnyMeridian", 60, 2.9, 40000, 10, 200, '+', 5},
                      ArcCase{"HugeRadius", 46, 7, 500000, 200, 20, '+', 100},
                      ArcCase{"VeryHugeRadius", 10, 20, 5000000, 0, 120, '+', 1000},
                      ArcCase{"TinyRadius", 47, 8, 60, 0, 270, '+', 1},
                      ArcCase{"AcrossTheDateLine", 0.5, 179.95, 20000, 0, 180, '+', 10},
                      ArcCase{"NearThePole", 85, 30, 30000, 0, 359, '+', 10}),
    [](const ::testing::TestParamInfo<ArcCase>& info) { return info.param.name; });

TEST(AirspaceGeometry, CirclesAgainstGeodSolve) {
  if (!GeodSolve::available()) GTEST_SKIP() << "GeodSolve (geographiclib-tools) is not installed";
  struct Case {
    double latitude, longitude, radius;
    uint32_t error;
  } cases[] = {{47, 8, 10000, 10},
               {-33.9, 151.2, 100, 10},
               {0, -179.99, 5000, 1},
               {78, 15, 300000, 50},
               {46, 7, 2000000, 500}};
  for (const Case& c : cases) {
    const WaypointArray polyline =
        ctr_circle_polyline(c.latitude, c.longitude, c.radius, 3, c.error, kTime);
    const std::vector<Degrees> v = vertices_of(polyline);
    const std::vector<Inverse> truth = GeodSolve::inverse({c.latitude, c.longitude}, v);
    ASSERT_EQ(truth.size(), v.size());
    for (size_t i = 0; i < truth.size(); ++i) {
      EXPECT_NEAR(truth[i].distance, c.radius, 0.05) << c.radius << " vertex " << i;
    }
    // Due east first, then counterclockwise (the azimuth falls).
    // The semicircle grid (about 1 cm) turns the first vertex a little.
    EXPECT_NEAR(truth[0].azimuth, 90, 0.02 / c.radius * kRadiansToDegrees + 1e-6);
    EXPECT_LT(unwrap(truth[1].azimuth, 90), 90);
  }
}

TEST(AirspaceGeometry, ArcByTwoPointsAgainstGeodSolve) {
  if (!GeodSolve::available()) GTEST_SKIP() << "GeodSolve (geographiclib-tools) is not installed";
  // The two points lie at 9000 m and 9400 m from the centre: the radius
  // changes evenly between them, every vertex on its own circle.
  for (char direction : {'+', '-'}) {
    const std::string text = std::string("AN B\nDP 10S 131E\nV D=") + direction +
                             "\nV X=12:52:00 S 131:32:00 E\n"
                             "DB 12:47:08.6 S 131:32:00 E, 12:52:00 S 131:37:12 E\n";
    const AirspaceRecord airspace = airspace_of(text);
    const AirspaceElement& db = airspace.elements[1];
    const Degrees centre{db.latitude, db.longitude};
    const WaypointArray polyline = polyline_of(text);
    const std::vector<Degrees> v = vertices_of(polyline, 1, polyline.size() - 2);
    const std::vector<Inverse> truth = GeodSolve::inverse(centre, v);
    ASSERT_EQ(truth.size(), v.size());
    const double r1 = truth.front().distance, r2 = truth.back().distance;
    // The end points are the file's own points.
    EXPECT_NEAR(v.front().latitude, db.arc_start_latitude, 1e-7);
    EXPECT_NEAR(v.back().longitude, db.arc_end_longitude, 1e-7);
    const size_t n = v.size() - 1;
    double previous = truth.front().azimuth;
    for (size_t k = 0; k < truth.size(); ++k) {
      EXPECT_NEAR(truth[k].distance, r1 + (r2 - r1) * k / n, 0.5) << direction << k;
      const double azimuth = unwrap(truth[k].azimuth, previous);
      if (k > 0) {
        EXPECT_GT((azimuth - previous) * (direction == '+' ? 1 : -1), 0);
      }
      previous = azimuth;
    }
    // From north to east: a quarter clockwise, three quarters the other way.
    EXPECT_EQ(n, direction == '+' ? 18u : 52u);
  }
}

TEST(AirspaceGeometry, ChordCounts) {
  // A 10 km circle at 10 m: 70 chords, 71 vertices, the first repeated.
  WaypointArray circle = polyline_of("AN C\nV X=47N 8E\nDC 10km\n");
  ASSERT_EQ(circle.size(), 71u);
  EXPECT_EQ(circle.front().position, circle.back().position);
  EXPECT_EQ(circle.back().id, "CAAACS");
  // 100 m: the minimum of 8 chords.
  EXPECT_EQ(polyline_of("AN C\nV X=47N 8E\nDC 0.1km\n").size(), 9u);
  // A DA from 0 to 360 first is that circle; to 359.9999 it is an arc.
  const WaypointArray full = polyline_of("AN C\nV X=47N 8E\nDA 10km,0,360\n");
  ASSERT_EQ(full.size(), circle.size());
  for (size_t i = 0; i < full.size(); ++i) EXPECT_EQ(full[i].position, circle[i].position);
  EXPECT_NE(polyline_of("AN C\nV X=47N 8E\nDA 10km,0,359.9999\n").front().position,
            circle.front().position);
  // A clockwise quarter of 10 km at 10 m: 18 chords; the ring is closed back
  // to its start.
  const WaypointArray quarter = polyline_of("AN Q\nV X=47N 8E\nDA 10km,0,90\n");
  EXPECT_EQ(quarter.size(), 19u + 1u);
  EXPECT_EQ(quarter.front().position, quarter.back().position);
  // Equal bearings: one vertex clockwise, a full turn counterclockwise.
  EXPECT_EQ(polyline_of("AN E\nDP 46N 8E\nV X=47N 8E\nDA 10km,45,45\n").size(), 3u);
  EXPECT_GT(polyline_of("AN E\nDP 46N 8E\nV D=-\nV X=47N 8E\nDA 10km,45,45\n").size(), 70u);
  // A coarser error means fewer chords.
  EXPECT_LT(polyline_of("AN C\nV X=47N 8E\nDC 10km\n", 100).size(), 71u);
  // An error of 0 (a hand-edited setting) counts as 1.
  EXPECT_EQ(polyline_of("AN C\nV X=47N 8E\nDC 10km\n", 0).size(),
            polyline_of("AN C\nV X=47N 8E\nDC 10km\n", 1).size());
}

TEST(AirspaceGeometry, PointsTheTenMetreRuleAndClosing) {
  // 47N: 0.00005 degree of latitude is about 5.6 m: that point is dropped.
  const WaypointArray p =
      polyline_of("AN P\nDP 47N 8E\nDP 47.00005N 8E\nDP 47.01N 8E\nDP 47.01N 8.01E\n");
  ASSERT_EQ(p.size(), 4u);  // three kept, the start appended
  EXPECT_EQ(p.front().position, p.back().position);
  EXPECT_EQ(p[3].id, "CAAAAD");
  EXPECT_EQ(p[0].time, kTime);
  // A last point within 10 m of the first: the ring is not closed again.
  EXPECT_EQ(polyline_of("AN P\nDP 47N 8E\nDP 47.01N 8E\nDP 47.01N 8.01E\nDP 47.00005N 8E\n").size(),
            4u);
  // One point, or points all within 10 m, give no polyline.
  EXPECT_FALSE(ctr_polyline(airspace_of("AN P\nDP 47N 8E\n"), 0, 10, kTime));
  EXPECT_FALSE(ctr_polyline(airspace_of("AN P\nDP 47N 8E\nDP 47.00001N 8E\n"), 0, 10, kTime));
  EXPECT_FALSE(ctr_polyline(AirspaceRecord(), 0, 10, kTime));
}

TEST(AirspaceGeometry, DegenerateArcByTwoPoints) {
  // An arc point on the centre: no NaN anywhere, every vertex a real position.
  const WaypointArray p =
      polyline_of("AN D\nDP 46N 8E\nV X=47N 8E\nDB 47N 8E, 47.1N 8E\nDP 46N 9E\n");
  for (const Waypoint& w : p) {
    const Degrees d = degrees_of(w);
    EXPECT_TRUE(std::isfinite(d.latitude) && std::fabs(d.latitude) <= 90);
  }
  EXPECT_GE(p.size(), 4u);
}

TEST(AirspaceGeometry, CircleInsideAnOutlineRunsRoundIt) {
  const WaypointArray p = polyline_of("AN C\nDP 46N 8E\nV X=47N 8E\nDC 1km\n");
  EXPECT_GT(p.size(), 10u);
}

TEST(AirspaceGeometry, VertexNamesAndTrack) {
  EXPECT_EQ(ctr_vertex_name(27, 0), "CBBAAA");
  EXPECT_EQ(ctr_vertex_name(27, 1), "CBBAAB");
  EXPECT_EQ(ctr_vertex_name(0, 26 * 26 + 27), "CAABBB");
  const WaypointArray p = polyline_of("AN C\nV X=47N 8E\nDC 1km\n");
  const TrackLog track = ctr_polyline_track(p, kTime);
  ASSERT_EQ(track.size(), p.size());
  EXPECT_EQ(track[0].flags, TRACK_POINT_SEGMENT_START);
  EXPECT_EQ(track[1].flags, 0u);
  EXPECT_EQ(track[2].time.seconds, kTime + 10);
  EXPECT_EQ(track[2].position, p[2].position);
  EXPECT_EQ(track[2].altitude_gnss, 0);
}

TEST(AirspaceGeometry, PolylineBecomesTheCurrentTrack) {
  program_state_reset();
  CtrSegError = 10;
  CurrentTrack.resize(5000);
  TrackSaved = 1;
  TrackSignatureState = SIGNATURE_FROM_INSTRUMENT;
  TrackHasPressureAltitude = 1;
  WaypointArray vertices;
  ASSERT_EQ(ctr_to_polyline(airspace_of("AN C\nV X=47N 8E\nDC 10km\n"), 2, vertices), 0);
  ASSERT_EQ(vertices.size(), 71u);
  EXPECT_EQ(vertices[0].id, "CACAAA");
  ASSERT_EQ(CurrentTrack.size(), 71u);
  EXPECT_EQ(CurrentTrack[70].position, vertices[70].position);
  EXPECT_EQ(CurrentTrack[1].time.seconds - CurrentTrack[0].time.seconds, 5u);
  EXPECT_EQ(TrackSaved, 0);
  EXPECT_EQ(TrackSignatureState, 0);
  EXPECT_EQ(TrackHasPressureAltitude, 0);
  // A failed polyline changes nothing.
  EXPECT_EQ(ctr_to_polyline(airspace_of("AN P\nDP 47N 8E\n"), 0, vertices), -1);
  EXPECT_EQ(CurrentTrack.size(), 71u);
  program_state_reset();
}

TEST(AirspaceGeometry, UploadNames) {
  AirspaceArray list(5);
  for (AirspaceRecord& a : list) {
    a.name = "TWENTY CHARACTERS..";
    a.name += "!";
    a.selected = 1;
    a.elements.resize(1);
  }
  list[1].selected = 0;
  list[4].name = "Short";
  std::optional<std::vector<size_t>> chain = ctr_check_upload_names(list);
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(*chain, (std::vector<size_t>{0, 2, 3, 4}));
  EXPECT_EQ(list[0].upload_name, "TWENTY CHARACTERS");
  EXPECT_EQ(list[2].upload_name, "TWENTY CHARACTER0");
  EXPECT_EQ(list[3].upload_name, "TWENTY CHARACTER1");
  EXPECT_EQ(list[4].upload_name, "Short            ");

  // Twelve equal names: the counter grows to two digits.
  AirspaceArray twelve(12, list[0]);
  chain = ctr_check_upload_names(twelve);
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(twelve[11].upload_name, "TWENTY CHARACTE10");

  // A second run with a smaller selection chains only what is selected now.
  twelve[5].selected = 0;
  chain = ctr_check_upload_names(twelve);
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(chain->size(), 11u);

  // More than 100 elements: refused.
  list[3].elements.resize(101);
  EXPECT_FALSE(ctr_check_upload_names(list).has_value());
}

}  // namespace
}  // namespace kestrix
