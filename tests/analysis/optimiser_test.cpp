#include "analysis/optimiser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "commands/flight_analysis_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "exact_metrics.h"
#include "support/ui_fakes.h"
#include "track_builder.h"

namespace kestrix {
namespace {

using testing::DefaultSettings;
using testing::ExactMetrics;
using testing::index_of;
using testing::indexed_points;
using testing::kIndexUnit;
using testing::kTrackStart;
using testing::point_at;

FlightAnalysis analysis_of(std::vector<TrackPoint>& track) {
  FlightAnalysis analysis;
  analysis.points = track.data();
  analysis.point_count = static_cast<int32_t>(track.size());
  return analysis;
}

// ---- The plain searches, written straight from the rules ----

struct Plain {
  const OptimiserWork& w;
  int32_t n() const { return w.reduced_count; }
  int32_t d(int32_t i, int32_t j) const {
    if (i > j) std::swap(i, j);
    return w.d(i, j);
  }
  int32_t closing(int32_t i, int32_t j) const { return w.closing_table[w.row_start[i] + j]; }
  int32_t closing_pair(int32_t i, int32_t j) const { return optimiser_closing_pair(w, i, j); }

  CoarseChain free2() const {
    CoarseChain best;
    for (int32_t i = 0; i <= n() - 2; ++i) {
      if (w.forward_max[i] >= best.score) best = {true, w.forward_max[i], {i, w.forward_arg[i]}};
    }
    return best;
  }
  CoarseChain free3() const {
    CoarseChain best;
    for (int32_t m = 1; m <= n() - 2; ++m) {
      const int64_t s = w.backward_max[m] + w.forward_max[m];
      if (s >= best.score) best = {true, s, {w.backward_arg[m], m, w.forward_arg[m]}};
    }
    return best;
  }
  CoarseChain free4(bool fai) const {
    CoarseChain best;
    for (int32_t i = 1; i <= n() - 3; ++i) {
      for (int32_t j = i + 1; j <= n() - 2; ++j) {
        if (fai && !(d(i, j) > 9999)) continue;
        const int64_t s = int64_t{w.backward_max[i]} + d(i, j) + w.forward_max[j];
        if (s >= best.score) best = {true, s, {w.backward_arg[i], i, j, w.forward_arg[j]}};
      }
    }
    return best;
  }
  CoarseChain free5(bool fai) const {
    CoarseChain best;
    for (int32_t m = 2; m <= n() - 3; ++m) {
      int64_t left = 0, right = 0;
      int32_t li = -1, rj = -1;
      for (int32_t i = 1; i <= m - 1; ++i) {
        if (fai && !(d(i, m) > 9999)) continue;
        const int64_t s = int64_t{d(i, m)} + w.backward_max[i];
        if (s >= left) left = s, li = i;
      }
      for (int32_t j = m + 1; j <= n() - 2; ++j) {
        if (fai && !(d(m, j) > 9999)) continue;
        const int64_t s = int64_t{d(m, j)} + w.forward_max[j];
        if (s >= right) right = s, rj = j;
      }
      if (fai && (left <= 9999 || right <= 9999)) continue;
      if (li < 0 || rj < 0) continue;
      if (left + right >= best.score) {
        best = {true, left + right, {w.backward_arg[li], li, m, rj, w.forward_arg[rj]}};
      }
    }
    return best;
  }
  CoarseChain out_and_return(int32_t gap) const {
    CoarseChain best;
    best.score = -999999999;
    for (int32_t s = 0; s <= n() - 3; ++s) {
      for (int32_t f = s + 2; f <= n() - 1; ++f) {
        if (!(d(s, f) < gap)) continue;
        for (int32_t t = s + 1; t <= f - 1; ++t) {
          const int64_t score = 2 * int64_t{d(s, t)} - d(s, f);
          if (score >= best.score) best = {true, score, {s, t, f}};
        }
      }
    }
    return best;
  }
  TriangleCoarse triangles(int32_t gap) const {
    return testing::plain_triangles(
        w, [gap](int64_t e, int64_t) { return e < gap; }, -1);
  }
};

void expect_same(const CoarseChain& fast, const CoarseChain& plain, int links, const char* what) {
  EXPECT_EQ(fast.found, plain.found) << what;
  if (!fast.found || !plain.found) return;
  EXPECT_EQ(fast.score, plain.score) << what;
  for (int k = 0; k < links; ++k) EXPECT_EQ(fast.chain[k], plain.chain[k]) << what << " link " << k;
}

// Checks the derived tables against their definitions, then every coarse
// search against its plain form.
void check_against_plain(OptimiserWork& work, int32_t gap, int threads) {
  const Plain plain{work};
  const int32_t n = work.reduced_count;
  for (int32_t i = 0; i < n; ++i) {
    int32_t best = 0, arg = std::min(i + 1, n - 1);
    for (int32_t j = i; j < n; ++j) {
      ASSERT_EQ(work.d(i, j), plain.d(i, j));
      ASSERT_EQ(work.d(j, i), plain.d(i, j));
      if (plain.d(i, j) > best) best = plain.d(i, j), arg = j;
    }
    ASSERT_EQ(work.forward_max[i], best);
    ASSERT_EQ(work.forward_arg[i], arg);
  }
  expect_same(optimise_2points_coarse(work), plain.free2(), 2, "free2");
  expect_same(optimise_3points_coarse(work), plain.free3(), 3, "free3");
  expect_same(optimise_4points_coarse(work, false), plain.free4(false), 4, "free4");
  expect_same(optimise_4points_coarse(work, true), plain.free4(true), 4, "free4 fai");
  expect_same(optimise_5points_coarse(work, false), plain.free5(false), 5, "free5");
  expect_same(optimise_5points_coarse(work, true), plain.free5(true), 5, "free5 fai");
  expect_same(optimise_out_and_return_coarse(work, gap), plain.out_and_return(gap), 3,
              "out-and-return");

  optimiser_build_closing_tables(work);
  for (int32_t i = 0; i + 1 < n; ++i) {
    for (int32_t j = n - 1; j > i; --j) {
      // The least distance from a start at or before i to an end at or after
      // j: by its definition on small tracks, else from its neighbours.
      int32_t least = plain.d(i, j);
      if (n <= 40) {
        for (int32_t s = 0; s <= i; ++s) {
          for (int32_t e = j; e < n; ++e) least = std::min(least, plain.d(s, e));
        }
      } else {
        if (i > 0) least = std::min(least, plain.closing(i - 1, j));
        if (j + 1 < n) least = std::min(least, plain.closing(i, j + 1));
      }
      ASSERT_EQ(plain.closing(i, j), least) << i << "," << j;
      if (n > 40) continue;
      const int32_t pair = plain.closing_pair(i, j);
      ASSERT_LE(pair / 65536, i);
      ASSERT_GE(pair % 65536, j);
      ASSERT_EQ(plain.d(pair / 65536, pair % 65536), least);
    }
  }
  const TriangleCoarse fast = optimise_triangles_coarse(work, gap, nullptr, threads);
  const TriangleCoarse reference = plain.triangles(gap);
  EXPECT_FALSE(fast.aborted);
  expect_same(fast.flat, reference.flat, 5, "flat triangle");
  expect_same(fast.fai, reference.fai, 5, "FAI triangle");
}

OptimiserWork prepared_work(std::vector<TrackPoint>& track, const ExactMetrics& exact) {
  FlightAnalysis analysis = analysis_of(track);
  OptimiserWork work;
  optimiser_reduce_and_project(analysis, work, exact.metrics());
  EXPECT_EQ(optimiser_alloc_matrices(work, exact.metrics()), 0);
  optimiser_build_distance_matrix(work);
  return work;
}

TEST(OptimiserCoarse, MatchesThePlainSearchOnSmallRandomTracks) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 120; ++round) {
    const int n = 5 + static_cast<int>(random() % 36);
    // Points on a 1 km grid give many equal distances, so the tie rules are
    // exercised; a 25 km field makes 10 km legs and FAI shapes common.
    ExactMetrics exact;
    const int field = round % 3 == 0 ? 6 : 25;
    for (int i = 0; i < n; ++i) {
      exact.plane.push_back({1000.0 * (random() % field), 1000.0 * (random() % field)});
    }
    std::vector<TrackPoint> track = indexed_points(n);
    OptimiserWork work = prepared_work(track, exact);
    const int32_t gap = (round % 4 == 0) ? 1000 : 1000 * static_cast<int32_t>(1 + random() % 12);
    SCOPED_TRACE("round " + std::to_string(round) + " n " + std::to_string(n));
    check_against_plain(work, gap, 1 + round % 4);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(OptimiserCoarse, MatchesThePlainSearchOnClosedLoops) {
  std::mt19937 random(7);
  for (int n : {150, 300}) {
    ExactMetrics exact;
    // A loop of three straight legs back to the start, on a 100 m grid.
    const double corners[4][2] = {{0, 0}, {30000, 2000}, {12000, 26000}, {300, 200}};
    for (int i = 0; i < n; ++i) {
      const double t = 3.0 * i / (n - 1);
      const int leg = std::min(2, static_cast<int>(t));
      const double f = t - leg;
      double x = corners[leg][0] + f * (corners[leg + 1][0] - corners[leg][0]);
      double y = corners[leg][1] + f * (corners[leg + 1][1] - corners[leg][1]);
      x = 100.0 * std::round((x + static_cast<double>(random() % 1000)) / 100);
      y = 100.0 * std::round((y + static_cast<double>(random() % 1000)) / 100);
      exact.plane.push_back({x, y});
    }
    std::vector<TrackPoint> track = indexed_points(n);
    OptimiserWork work = prepared_work(track, exact);
    SCOPED_TRACE(n);
    check_against_plain(work, 800, 4);
    check_against_plain(work, 3000, 3);
  }
}

TEST(OptimiserCoarse, LaterStartWinsEqualRowMaximaEarlierEndIsTheRowMaximum) {
  // Points 1 and 3 are both 5 km from 0 (and from each other none further).
  ExactMetrics exact;
  exact.plane = {{0, 0}, {5000, 0}, {0, 0}, {5000, 0}, {2500, 0}};
  std::vector<TrackPoint> track = indexed_points(5);
  OptimiserWork work = prepared_work(track, exact);
  EXPECT_EQ(work.forward_max[0], 5000);
  EXPECT_EQ(work.forward_arg[0], 1);  // the earlier of two equal ends
  const CoarseChain two = optimise_2points_coarse(work);
  // Rows 0, 1 and 2 all reach 5000: the last of them, row 2, wins.
  EXPECT_EQ(two.chain[0], 2);
  EXPECT_EQ(two.chain[1], 3);
}

// ---- Reduction ----

TEST(OptimiserReduction, KeepsExactlyTwoThousandWithFirstAndLast) {
  struct Case {
    int count;
    std::vector<int> dropped;  // full-track indices that must be missing (checked when listed)
  };
  for (const Case& c : {Case{2000, {}}, Case{2001, {1000}}, Case{123457, {}}}) {
    std::vector<TrackPoint> track(static_cast<size_t>(c.count));
    FlightAnalysis analysis = analysis_of(track);
    OptimiserWork work;
    OptimiserMetrics cheap;
    cheap.project = [](const GeoRad&, double, double& x, double& y) { x = y = 0; };
    optimiser_reduce_and_project(analysis, work, cheap);
    ASSERT_EQ(work.reduced_count, 2000) << c.count;
    EXPECT_EQ(work.full_index.front(), 0);
    EXPECT_EQ(work.full_index.back(), c.count - 1);
    for (size_t i = 1; i < work.full_index.size(); ++i) {
      ASSERT_LT(work.full_index[i - 1], work.full_index[i]);
    }
    if (c.count == 2001) {
      EXPECT_EQ(work.full_index[999], 999);
      EXPECT_EQ(work.full_index[1000], 1001);
    }
    if (c.count == 123457) {
      // Evenly spread: no step more than one point longer than another.
      int shortest = c.count, longest = 0;
      for (size_t i = 1; i < work.full_index.size(); ++i) {
        const int step = work.full_index[i] - work.full_index[i - 1];
        shortest = std::min(shortest, step);
        longest = std::max(longest, step);
      }
      EXPECT_LE(longest - shortest, 1);
    }
  }
}

// ---- Whole runs ----

class OptimiserRun : public ::testing::Test {
 protected:
  void SetUp() override { CommandLine.reset(); }
  void TearDown() override { CommandLine.reset(); }
  DefaultSettings settings_;
};

// The plane of the boundary tests: A = B = point 0/1 at the origin, a
// 28/36/36 km triangle on points 1, 2, 3, and points 4 and 5 back home.
ExactMetrics boundary_plane() {
  ExactMetrics exact;
  exact.plane = {{0, 0}, {0, 0}, {28000, 0}, {14000, 33166.247903554}, {0, 100}, {0, 0}};
  return exact;
}

TEST_F(OptimiserRun, OutAndReturnAcceptsAClosingOfExactlyTheGap) {
  for (uint32_t gap : {800u, 799u}) {
    LoopFlightGap = gap;
    ExactMetrics exact = boundary_plane();
    exact.default_distance = 5000;  // every closing too wide ...
    exact.set(0, 5, 800);           // ... but this one, exactly 800 m
    std::vector<TrackPoint> track = indexed_points(6);
    FlightAnalysis a = analysis_of(track);
    ASSERT_EQ(optimiser_run(a, {}, nullptr, exact.metrics()), 0);
    if (gap == 800) {
      // (0, t, 5) ties for t = 1..4; the later turn point wins.
      EXPECT_EQ(a.out_return_points, (std::array<int32_t, 3>{0, 4, 5}));
      EXPECT_EQ(a.out_return_leg, 5000);
      EXPECT_EQ(a.out_return_closing, 800);
      EXPECT_EQ(a.out_return_score, 9200);
    } else {
      // Nothing passes the refinement: the coarse chain (1, 3, 5) stands.
      EXPECT_EQ(a.out_return_points, (std::array<int32_t, 3>{1, 3, 5}));
      EXPECT_EQ(a.out_return_score, 2 * 5000 - 5000);
    }
  }
}

TEST_F(OptimiserRun, TriangleRefusesAClosingOfExactlyTheGap) {
  for (uint32_t gap : {800u, 801u}) {
    LoopFlightGap = gap;
    ExactMetrics exact = boundary_plane();
    exact.default_distance = 5000;  // every closing too wide but two
    exact.set(1, 2, 28000);
    exact.set(1, 3, 36000);
    exact.set(2, 3, 36000);
    exact.set(2, 4, 50000);
    exact.set(3, 4, 50000);
    exact.set(0, 3, 100);  // closes 1-2-3 (the closing may end on C)
    exact.set(0, 5, 800);  // closes 2-3-4, exactly the gap
    std::vector<TrackPoint> track = indexed_points(6);
    FlightAnalysis a = analysis_of(track);
    ASSERT_EQ(optimiser_run(a, {}, nullptr, exact.metrics()), 0);
    if (gap == 800) {
      EXPECT_EQ(a.triangle_points, (std::array<int32_t, 5>{0, 1, 2, 3, 3}));
      EXPECT_EQ(a.triangle_closing, 100);
      EXPECT_EQ(a.triangle_score, 99900);
    } else {
      EXPECT_EQ(a.triangle_points, (std::array<int32_t, 5>{0, 2, 3, 4, 5}));
      EXPECT_EQ(a.triangle_legs, (std::array<double, 3>{36000, 50000, 50000}));
      EXPECT_EQ(a.triangle_closing, 800);
      EXPECT_EQ(a.triangle_score, 135200);
    }
  }
}

TEST_F(OptimiserRun, FaiLegOfExactlyTwentyEightPercentCounts) {
  ExactMetrics exact = boundary_plane();
  exact.set(1, 2, 28000);
  exact.set(1, 3, 36000);
  exact.set(2, 3, 36000);
  exact.set(0, 4, 100);
  std::vector<TrackPoint> track = indexed_points(6);
  FlightAnalysis a = analysis_of(track);
  ASSERT_EQ(optimiser_run(a, {}, nullptr, exact.metrics()), 0);
  // The coarse chain is (1, 2, 3, 5, 5) (triangle 2-3-5 ties 1-2-3 and is
  // later); only a refinement that counts 28 km of 100 km as 28 % can take
  // triangle 1-2-3 (closed 1 to 5, as 0 to 5 ties it and is earlier).
  EXPECT_EQ(a.fai_triangle_points, (std::array<int32_t, 5>{1, 1, 2, 3, 5}));
  EXPECT_EQ(a.fai_triangle_legs, (std::array<double, 3>{28000, 36000, 36000}));
  EXPECT_EQ(a.fai_triangle_closing, 0);
  EXPECT_EQ(a.fai_triangle_score, 100000);
}

TEST_F(OptimiserRun, FaiTriangleCoarseRuleAtTheBoundary) {
  struct Case {
    double short_side;
    bool found;
  };
  // Sides s, 36 km, 36 km: 28 km is exactly 28 %; 27 km is 27.3 %.
  for (const Case& c : {Case{28000, true}, Case{27000, false}}) {
    ExactMetrics exact;
    const double h = std::sqrt(36000.0 * 36000 - c.short_side * c.short_side / 4);
    exact.plane = {{0, 0}, {0, 0}, {c.short_side, 0}, {c.short_side / 2, h}, {0, 0}};
    std::vector<TrackPoint> track = indexed_points(5);
    OptimiserWork work = prepared_work(track, exact);
    optimiser_build_closing_tables(work);
    const TriangleCoarse coarse = optimise_triangles_coarse(work, 800, nullptr, 1);
    EXPECT_TRUE(coarse.flat.found);
    // Three coincident points make a triangle of 0 that passes the rule, so
    // the refused shape leaves a score of 0.
    EXPECT_EQ(coarse.fai.score, c.found ? 100000 : 0) << c.short_side;
  }
}

TEST_F(OptimiserRun, FewerThanFivePointsGiveZeros) {
  for (int n : {0, 1, 4}) {
    std::vector<TrackPoint> track = testing::straight_track(n, 50);
    FlightAnalysis a = analysis_of(track);
    if (n == 0) a.points = nullptr;
    a.free2_distance = 7;
    a.triangle_points = {1, 2, 3, 4, 5};
    EXPECT_EQ(optimiser_run(a, {}, nullptr), 0);
    EXPECT_EQ(a.optimised, 1);
    EXPECT_EQ(a.free2_distance, 0);
    EXPECT_EQ(a.triangle_points, (std::array<int32_t, 5>{}));
  }
}

// A real-geometry flight: a 20 km closed triangle at 46 N with 1 km steps.
std::vector<TrackPoint> triangle_flight(double origin_lat = 46.0, double origin_lon = 8.0) {
  const double corners[4][2] = {{0, 0}, {0, 20000}, {17000, 10000}, {200, 100}};
  std::vector<TrackPoint> track;
  uint32_t t = kTrackStart;
  for (int leg = 0; leg < 3; ++leg) {
    for (int s = 0; s < 20; ++s) {
      const double f = s / 20.0;
      track.push_back(point_at(corners[leg][0] + f * (corners[leg + 1][0] - corners[leg][0]),
                               corners[leg][1] + f * (corners[leg + 1][1] - corners[leg][1]),
                               t += 60, 10000, origin_lat, origin_lon));
    }
  }
  track.push_back(point_at(corners[3][0], corners[3][1], t + 60, 10000, origin_lat, origin_lon));
  return track;
}

TEST_F(OptimiserRun, PhaseTextsInOrder) {
  std::vector<TrackPoint> track = triangle_flight();
  FlightAnalysis a = analysis_of(track);
  std::vector<std::string> texts;
  ASSERT_EQ(optimiser_run(
                a, [&](const std::string& text) { texts.push_back(text); }, nullptr),
            0);
  ASSERT_EQ(texts.size(), 8u);
  const char* expected[] = {"Computing distance matrix",
                            "Computing greatest distance (2 points)",
                            "Computing greatest distance (3 points)",
                            "Computing greatest distance (4 points)",
                            "Computing greatest distance (5 points)",
                            "Computing out-and-return distance",
                            "Computing triangle distance"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(texts[i], expected[i]);
  EXPECT_EQ(texts[7].rfind("Computing completed (", 0), 0u) << texts[7];
  EXPECT_EQ(texts[7].substr(texts[7].size() - 6), " secs)");
}

TEST_F(OptimiserRun, TriangleFlightResults) {
  std::vector<TrackPoint> track = triangle_flight();
  FlightAnalysis a = analysis_of(track);
  ASSERT_EQ(optimiser_run(a, {}, nullptr), 0);
  // Corners 20, 19.7 and 19.7 km apart, 223 m closing: 59.2 km on the
  // plane. The closing start coincides with the first turnpoint, which the
  // refinement keeps, as the coarse search does.
  EXPECT_GT(a.triangle_score, 59000);
  EXPECT_LT(a.triangle_score, 59400);
  EXPECT_EQ(a.triangle_points[0], a.triangle_points[1]);
  EXPECT_NEAR(a.fai_triangle_score, a.triangle_score, 1);
  EXPECT_LT(a.triangle_closing, 800);
  EXPECT_NEAR(a.free2_distance, 20000, 300);
  EXPECT_GT(a.free3_distance, 38000);
  EXPECT_GE(a.free5_distance, a.free4_distance);
  EXPECT_GE(a.free4_distance, a.free3_distance - 1e-6);
  // Points increase and every stored leg is the distance between its points.
  for (size_t k = 1; k < 5; ++k) EXPECT_LT(a.free5_points[k - 1], a.free5_points[k]);
  double sum = 0;
  for (size_t k = 0; k < 4; ++k) {
    double metres = 0;
    ASSERT_EQ(track_point_distance(track[a.free5_points[k]], track[a.free5_points[k + 1]], metres),
              0);
    EXPECT_DOUBLE_EQ(a.free5_legs[k], metres);
    sum += metres;
  }
  EXPECT_DOUBLE_EQ(a.free5_distance, sum);
  EXPECT_DOUBLE_EQ(a.triangle_score, a.triangle_legs[0] + a.triangle_legs[1] + a.triangle_legs[2] -
                                         a.triangle_closing);
}

TEST_F(OptimiserRun, LoopsSwitchedOff) {
  for (int variant = 0; variant < 3; ++variant) {
    settings_reset_to_defaults();
    CommandLine.reset();
    if (variant == 0) LoopFlightGap = 0;
    if (variant == 1) {
      CommandLine = std::make_unique<CommandLineSession>();
      CommandLine->no_loop_opt = 1;
    }
    if (variant == 2) LoopFlightGap = 0x80000000u;  // 2^31 m: the signed test finds nothing
    std::vector<TrackPoint> track = triangle_flight();
    FlightAnalysis a = analysis_of(track);
    a.out_return_score = a.triangle_score = a.fai_triangle_score = 99;
    ASSERT_EQ(optimiser_run(a, {}, nullptr), 0);
    EXPECT_EQ(a.out_return_score, 0) << variant;
    EXPECT_EQ(a.out_return_points, (std::array<int32_t, 3>{})) << variant;
    EXPECT_EQ(a.triangle_score, 0) << variant;
    EXPECT_EQ(a.fai_triangle_score, 0) << variant;
    EXPECT_GT(a.free2_distance, 19000) << variant;
  }
}

TEST_F(OptimiserRun, HaltBeforeTheTrianglesLeavesThemZero) {
  std::vector<TrackPoint> track = triangle_flight();
  FlightAnalysis a = analysis_of(track);
  a.halt_requested = 1;
  ASSERT_EQ(optimiser_run(a, {}, &a.halt_requested), 0);
  EXPECT_EQ(a.optimised, 1);
  EXPECT_EQ(a.triangle_score, 0);
  EXPECT_EQ(a.fai_triangle_score, 0);
  EXPECT_EQ(a.fai_triangle_points, (std::array<int32_t, 5>{}));
  EXPECT_GT(a.free2_distance, 0);
  EXPECT_GT(a.free5_distance, 0);
  EXPECT_GT(a.out_return_score, 0);
}

TEST_F(OptimiserRun, HaltFromAnotherThreadStopsALongSearch) {
  // A 2000-point loop; the flag is raised at once from another thread. The
  // run must end with both triangles zero or, if it won the race, complete.
  std::vector<TrackPoint> track;
  for (int i = 0; i < 2000; ++i) {
    const double angle = 2 * kPi * i / 2000;
    track.push_back(
        point_at(5000 * std::sin(angle), 5000 * (1 - std::cos(angle)), kTrackStart + i));
  }
  FlightAnalysis a = analysis_of(track);
  std::thread halt([&] { a.halt_requested = 1; });
  ASSERT_EQ(optimiser_run(a, {}, &a.halt_requested), 0);
  halt.join();
  EXPECT_EQ(a.optimised, 1);
  EXPECT_EQ(a.triangle_score == 0, a.fai_triangle_score == 0);
}

TEST_F(OptimiserRun, FaiDistanceRulesNeedTenKilometreLegs) {
  // Every leg well under 10 km: the 4- and 5-point results stay zero.
  std::vector<TrackPoint> track = testing::straight_track(40, 100);  // 3.9 km
  for (uint32_t rules : {1u, 0u}) {
    UseFaiMaxDistanceRules = rules;
    FlightAnalysis a = analysis_of(track);
    a.free4_distance = 5;
    ASSERT_EQ(optimiser_run(a, {}, nullptr), 0);
    if (rules) {
      EXPECT_EQ(a.free4_distance, 0);
      EXPECT_EQ(a.free4_points, (std::array<int32_t, 4>{}));
      EXPECT_EQ(a.free5_distance, 0);
    } else {
      EXPECT_NEAR(a.free4_distance, 3900, 5);
      EXPECT_NEAR(a.free5_distance, 3900, 5);
    }
    EXPECT_NEAR(a.free2_distance, 3900, 5);
  }
}

TEST_F(OptimiserRun, FaiMiddleLegThatFailsToComputeIsRefused) {
  // A 5-point line with 12 km legs: the middle leg of every 4-point chain
  // fails in the ellipsoid metric, so no combination passes.
  ExactMetrics exact;
  exact.ellipsoid_from_plane = true;
  for (int i = 0; i < 5; ++i) exact.plane.push_back({12000.0 * i, 0});
  exact.failing = {{1, 2}, {1, 3}, {2, 3}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {2, 4}, {3, 4}, {0, 4}};
  std::vector<TrackPoint> track = indexed_points(5);
  FlightAnalysis a = analysis_of(track);
  ASSERT_EQ(optimiser_run(a, {}, nullptr, exact.metrics()), 0);
  EXPECT_EQ(a.free4_distance, 0);
  EXPECT_EQ(a.free4_points, (std::array<int32_t, 4>{}));
  // Without the rule failures count as 0 m and the result stays.
  UseFaiMaxDistanceRules = 0;
  ASSERT_EQ(optimiser_run(a, {}, nullptr, exact.metrics()), 0);
  // Every combination scores 0 m; the last one tried wins the tie.
  EXPECT_EQ(a.free4_points, (std::array<int32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(a.free4_distance, 0);
}

TEST_F(OptimiserRun, FailedAllocationTouchesNothing) {
  for (int table : {1, 2}) {
    std::vector<TrackPoint> track = triangle_flight();
    FlightAnalysis a = analysis_of(track);
    a.free2_distance = 1234;
    a.triangle_points = {9, 9, 9, 9, 9};
    OptimiserMetrics failing;
    failing.fail_table = table;
    EXPECT_EQ(optimiser_run(a, {}, nullptr, failing), -1);
    EXPECT_EQ(a.free2_distance, 1234);
    EXPECT_EQ(a.triangle_points, (std::array<int32_t, 5>{9, 9, 9, 9, 9}));
    EXPECT_EQ(a.optimised, 0);
  }
}

TEST_F(OptimiserRun, FlightAcrossTheDateLineMatchesTheSameFlightElsewhere) {
  // The same triangle flown just west of 180 degrees (crossing it) and at 0.
  std::vector<TrackPoint> across = triangle_flight(46.0, 179.9);
  std::vector<TrackPoint> home = triangle_flight(46.0, -0.1);
  bool crosses = false;
  for (const TrackPoint& p : across) crosses = crosses || p.position.longitude < 0;
  ASSERT_TRUE(crosses);
  FlightAnalysis a = analysis_of(across), b = analysis_of(home);
  ASSERT_EQ(optimiser_run(a, {}, nullptr), 0);
  ASSERT_EQ(optimiser_run(b, {}, nullptr), 0);
  EXPECT_NEAR(a.free2_distance, b.free2_distance, 0.5);
  EXPECT_NEAR(a.free5_distance, b.free5_distance, 0.5);
  EXPECT_NEAR(a.triangle_score, b.triangle_score, 0.5);
  EXPECT_NEAR(a.fai_triangle_score, b.fai_triangle_score, 0.5);
  EXPECT_GT(a.triangle_score, 50000);
  EXPECT_EQ(a.triangle_points, b.triangle_points);
}

TEST_F(OptimiserRun, ThreadCountDoesNotChangeTheResult) {
  std::vector<TrackPoint> track = triangle_flight();
  FlightAnalysis one = analysis_of(track), many = analysis_of(track);
  OptimiserMetrics single, several;
  single.threads = 1;
  several.threads = 6;
  ASSERT_EQ(optimiser_run(one, {}, nullptr, single), 0);
  ASSERT_EQ(optimiser_run(many, {}, nullptr, several), 0);
  EXPECT_EQ(one.triangle_points, many.triangle_points);
  EXPECT_EQ(one.fai_triangle_points, many.fai_triangle_points);
  EXPECT_EQ(one.triangle_score, many.triangle_score);
  // Threads that cannot be started (none at all, or two of six) leave their
  // share to the others and to the calling thread.
  for (int starts : {0, 2}) {
    SCOPED_TRACE(starts);
    FlightAnalysis few = analysis_of(track);
    OptimiserMetrics failing = several;
    failing.thread_starts = starts;
    ASSERT_EQ(optimiser_run(few, {}, nullptr, failing), 0);
    EXPECT_EQ(few.triangle_points, one.triangle_points);
    EXPECT_EQ(few.fai_triangle_points, one.fai_triangle_points);
    EXPECT_EQ(few.triangle_score, one.triangle_score);
  }
}

TEST(OptimiserTables, TwoThousandPointsTakeTwentyFourMegabytes) {
  // The full distance matrix the searches walk and the closing table; the
  // closing pairs are found for the winners only.
  std::vector<TrackPoint> track = indexed_points(kOptimiserMaxPoints);
  ExactMetrics exact;
  exact.plane.assign(kOptimiserMaxPoints, PlanePoint{});
  OptimiserWork work;
  FlightAnalysis analysis = analysis_of(track);
  optimiser_reduce_and_project(analysis, work, exact.metrics());
  ASSERT_EQ(optimiser_alloc_matrices(work, exact.metrics()), 0);
  const size_t bytes =
      (work.distance_square.capacity() + work.closing_table.capacity()) * sizeof(int32_t);
  EXPECT_LE(bytes, 24100000u);
}

// ---- Loop gap dialog ----

TEST(LoopGapDialog, AcceptsAnUnsignedNumberOfMetres) {
  DefaultSettings settings;
  testing::RecordingMessageBoxes boxes;
  struct Case {
    const char* text;
    bool accepted;
    uint32_t gap;
    const char* error;
  };
  const Case cases[] = {{"400", true, 400, nullptr},
                        {" 0 ", true, 0, nullptr},
                        {"", false, 800, "Missing input"},
                        {"  ", false, 800, "Missing input"},
                        {"4 00", false, 800, "Bad input"},
                        {"-1", false, 800, "Bad input"},
                        {"2147483648", false, 800, "Bad input"}};
  for (const Case& c : cases) {
    LoopFlightGap = 800;
    const size_t before = boxes.count();
    EXPECT_EQ(loop_gap_dialog_accept(nullptr, c.text), c.accepted) << '"' << c.text << '"';
    EXPECT_EQ(LoopFlightGap, c.gap);
    if (c.error) {
      ASSERT_EQ(boxes.count(), before + 1);
      EXPECT_EQ(boxes.last().text, c.error);
      EXPECT_EQ(boxes.last().caption, "Set gap distance");
    } else {
      EXPECT_EQ(boxes.count(), before);
    }
  }
  LoopFlightGap = 650;
  EXPECT_EQ(loop_gap_dialog_text(), "650");
}

TEST(LoopGapDialog, CommandAsksWithTheCurrentGap) {
  DefaultSettings settings;
  LoopGapDialog seen;
  ScopedDialogHandler<LoopGapDialog> dialog([&](const LoopGapDialog& request) {
    seen = request;
    return -1;
  });
  EXPECT_EQ(cmd_loop_gap(nullptr), -1);
  EXPECT_EQ(seen.text, "800");
}

}  // namespace
}  // namespace kestrix
