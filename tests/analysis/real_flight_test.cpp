#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "analysis/filters.h"
#include "analysis/flight_analysis.h"
#include "analysis/optimiser.h"
#include "core/geodesy.h"
#include "core/program_state.h"
#include "track_builder.h"

namespace kestrix {
namespace {

const std::string kFreeFlight =
    std::string(KESTRIX_FIXTURES_DIR) + "/igc/freeflight-xcontest-66.46.igc";

// The distance GeographicLib's GeodSolve gives between two points, or a
// negative value when the tool is not there.
double geodsolve_metres(const TrackPoint& a, const TrackPoint& b) {
  char command[256];
  std::snprintf(
      command, sizeof command, "echo %.9f %.9f %.9f %.9f | GeodSolve -i -p 6 2>/dev/null",
      semicircles_to_degrees(a.position.latitude), semicircles_to_degrees(a.position.longitude),
      semicircles_to_degrees(b.position.latitude), semicircles_to_degrees(b.position.longitude));
  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) return -1;
  double azimuth1 = 0, azimuth2 = 0, metres = -1;
  if (std::fscanf(pipe, "%lf %lf %lf", &azimuth1, &azimuth2, &metres) != 3) metres = -1;
  pclose(pipe);
  return metres;
}

TEST(RealFlight, ContestDistancesOfAFreeFlight) {
  testing::DefaultSettings settings;
  CommandLine.reset();
  std::vector<TrackPoint> track = testing::read_igc_fixes(kFreeFlight);
  ASSERT_EQ(track.size(), 5673u);
  FlightAnalysis a;
  a.points = track.data();
  a.point_count = static_cast<int32_t>(track.size());
  track_statistics_compute(a);
  EXPECT_EQ(a.duration, 12 * 3600 + 30 * 60 + 22 - (10 * 3600 + 55 * 60 + 50));
  ASSERT_EQ(optimiser_run(a, {}, &a.halt_requested), 0);

  // Pinned: the reduction keeps 2000 of the 5673 fixes.
  EXPECT_NEAR(a.free2_distance, 63104.766, 0.01);
  EXPECT_EQ(a.free2_points, (std::array<int32_t, 2>{182, 5554}));
  EXPECT_NEAR(a.free3_distance, 65167.969, 0.01);
  EXPECT_NEAR(a.free4_distance, 66077.988, 0.01);
  EXPECT_NEAR(a.free5_distance, 66291.306, 0.01);
  EXPECT_EQ(a.free5_points, (std::array<int32_t, 5>{0, 182, 2007, 5325, 5657}));
  EXPECT_NEAR(a.out_return_score, 1404.978, 0.01);
  // The closing starts on the first turnpoint and ends on the third.
  EXPECT_NEAR(a.triangle_score, 2277.542, 0.01);
  EXPECT_EQ(a.triangle_points, (std::array<int32_t, 5>{0, 0, 182, 383, 383}));
  EXPECT_NEAR(a.fai_triangle_score, 2073.163, 0.01);
  EXPECT_EQ(a.fai_triangle_points, (std::array<int32_t, 5>{0, 34, 182, 366, 373}));
  // The five-point distance scores within a few hundred metres of the
  // 66.46 km the file is known by.
  EXPECT_NEAR(a.free5_distance, 66460, 300);

  const double independent = geodsolve_metres(track[182], track[5554]);
  if (independent < 0) GTEST_SKIP() << "GeodSolve is not installed";
  EXPECT_NEAR(a.free2_distance, independent, 0.001);
}

TEST(RealFlight, FiltersKeepAGoodTrackWhole) {
  testing::DefaultSettings settings;
  std::vector<TrackPoint> track = testing::read_igc_fixes(kFreeFlight);
  const int32_t count = static_cast<int32_t>(track.size());
  EXPECT_EQ(track_speed_filter(track.data(), count), count);
  int32_t first = -1;
  EXPECT_EQ(track_count_time_reversals(track.data(), count, first), 0);
  VarioFilter = 20;
  int32_t left = count;
  EXPECT_EQ(track_vario_filter(track.data(), left), 0);
}

// The score of a triangle chain on the full track: its three legs less its
// closing, each failed distance 0 m.
double triangle_score_of(const std::vector<TrackPoint>& track, const std::array<int32_t, 5>& p) {
  auto leg = [&](int32_t i, int32_t j) {
    double metres = 0;
    return track_point_distance(track[i], track[j], metres) == 0 ? metres : 0.0;
  };
  return leg(p[1], p[2]) + leg(p[2], p[3]) + leg(p[3], p[1]) - leg(p[0], p[4]);
}

TEST(RealFlight, TriangleRefinementNeverLosesTheCoarseChain) {
  // Two long flights whose best coarse triangles close on their own
  // turnpoints (the closing start is A, the closing end C): the free flight's
  // flat triangle and the other's FAI triangle.
  for (const char* name : {"2006-06-10-XXX-3XI-01.IGC", "freeflight-xcontest-66.46.igc"}) {
    SCOPED_TRACE(name);
    testing::DefaultSettings settings;
    CommandLine.reset();
    std::vector<TrackPoint> track =
        testing::read_igc_fixes(std::string(KESTRIX_FIXTURES_DIR) + "/igc/" + name);
    FlightAnalysis a;
    a.points = track.data();
    a.point_count = static_cast<int32_t>(track.size());
    ASSERT_EQ(optimiser_run(a, {}, nullptr), 0);

    OptimiserWork work;
    const OptimiserMetrics metrics;
    optimiser_reduce_and_project(a, work, metrics);
    ASSERT_EQ(optimiser_alloc_matrices(work, metrics), 0);
    optimiser_build_distance_matrix(work);
    optimiser_build_closing_tables(work);
    const TriangleCoarse coarse =
        optimise_triangles_coarse(work, static_cast<int32_t>(LoopFlightGap), nullptr, 0);
    auto mapped = [&](const CoarseChain& chain) {
      std::array<int32_t, 5> points{};
      for (int k = 0; k < 5; ++k) points[k] = work.full_index[chain.chain[k]];
      return points;
    };
    ASSERT_TRUE(coarse.flat.found);
    EXPECT_GE(a.triangle_score, triangle_score_of(track, mapped(coarse.flat)));
    if (coarse.fai.found) {
      EXPECT_GE(a.fai_triangle_score, triangle_score_of(track, mapped(coarse.fai)));
    }
    // The stored score is that of the stored points.
    EXPECT_NEAR(a.triangle_score, triangle_score_of(track, a.triangle_points), 1e-6);
    EXPECT_NEAR(a.fai_triangle_score, triangle_score_of(track, a.fai_triangle_points), 1e-6);
  }
}

}  // namespace
}  // namespace kestrix
