#include "analysis/olc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "analysis/optimiser.h"
#include "core/number_format.h"
#include "core/settings.h"
#include "exact_metrics.h"
#include "track_builder.h"

namespace kestrix {
namespace {

using testing::ExactMetrics;
using testing::indexed_points;
using testing::kTrackStart;
using testing::point_at;

// What the worker told, with a wait for its end of searching.
struct Told {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> statuses;
  std::array<std::string, kOlcSectionCount> sections;
  std::string final_result;

  OlcObserver observer() {
    return {[this](const std::string& text) {
              const std::lock_guard<std::mutex> hold(lock);
              statuses.push_back(text);
              changed.notify_all();
            },
            [this](OlcSection section, const std::string& text) {
              const std::lock_guard<std::mutex> hold(lock);
              sections[section] = text;
            },
            [this](const std::string& text) {
              const std::lock_guard<std::mutex> hold(lock);
              final_result = text;
            }};
  }
  // Waits until a status text ends the searches.
  std::string wait_end() {
    std::unique_lock<std::mutex> hold(lock);
    const bool ended = changed.wait_for(hold, std::chrono::seconds(120), [&] {
      if (statuses.empty()) return false;
      const std::string& last = statuses.back();
      return last == "Optimization completed" || last.find("aborted") != std::string::npos ||
             last == "Computation halted";
    });
    return ended ? statuses.back() : std::string("(no end)");
  }
};

// Runs the whole worker on `track` and stops it after the searches.
void run(OlcWork& work, Told& told, const std::vector<TrackPoint>& track,
         const OptimiserMetrics& metrics = {}) {
  work.points = track;
  work.metrics = metrics;
  work.observer = told.observer();
  olc_reduce_and_project(work);
  ASSERT_EQ(olc_alloc_tables(work), 0);
  ASSERT_EQ(olc_start_worker(work), 0);
  EXPECT_EQ(told.wait_end(), "Optimization completed");
  olc_stop_worker(work);
  EXPECT_EQ(work.finished.load(), 1);
}

// ---- The plain searches, written straight from the rules ----

struct Plain {
  const OptimiserWork& w;
  int32_t n() const { return w.reduced_count; }
  int32_t d(int32_t i, int32_t j) const { return w.d(i, j); }

  CoarseChain out_and_return() const {
    CoarseChain best;
    for (int32_t s = 0; s <= n() - 3; ++s) {
      for (int32_t f = s + 2; f <= n() - 1; ++f) {
        if (!(d(s, f) < 400)) continue;
        for (int32_t t = s + 1; t <= f - 1; ++t) {
          const int64_t score = int64_t{d(s, t)} + d(t, f);
          if (score >= best.score) best = {true, score, {s, t, f}};
        }
      }
    }
    return best;
  }
  TriangleCoarse triangles() const {
    return testing::plain_triangles(
        w, [](int64_t e, int64_t p) { return 5 * e < p; }, 0);
  }
};

void expect_same(const CoarseChain& fast, const CoarseChain& plain, int links, const char* what) {
  ASSERT_EQ(fast.found, plain.found) << what;
  if (!fast.found) return;
  EXPECT_EQ(fast.score, plain.score) << what;
  for (int k = 0; k < links; ++k) EXPECT_EQ(fast.chain[k], plain.chain[k]) << what << " link " << k;
}

// Tracks that wander and come back near their start, so that every rule
// has candidates: small random walks of up to 40 points.
std::vector<TrackPoint> wandering_track(std::mt19937& random, int count, double step) {
  std::uniform_real_distribution<double> turn(-1.2, 1.2);
  std::vector<TrackPoint> track;
  double north = 0, east = 0, heading = 0;
  for (int i = 0; i < count; ++i) {
    track.push_back(point_at(north, east, kTrackStart + static_cast<uint32_t>(i) * 10));
    heading += turn(random) + 0.35;  // circling on the whole
    north += step * std::cos(heading);
    east += step * std::sin(heading);
  }
  return track;
}

TEST(OlcCoarse, MatchesThePlainSearchOnSmallTracks) {
  std::mt19937 random(17);
  for (int round = 0; round < 60; ++round) {
    const int count = 5 + round % 36;
    const double step = round % 3 == 0 ? 60.0 : 900.0;
    OlcWork work;
    work.points = wandering_track(random, count, step);
    olc_reduce_and_project(work);
    ASSERT_EQ(olc_alloc_tables(work), 0);
    optimiser_build_distance_matrix(work.tables);
    optimiser_build_closing_tables(work.tables);
    const Plain plain{work.tables};
    SCOPED_TRACE(round);
    expect_same(olc_out_and_return_coarse(work.tables, nullptr), plain.out_and_return(), 3,
                "out-and-return");
    const TriangleCoarse expected = plain.triangles();
    for (int threads : {1, 3}) {
      const TriangleCoarse fast =
          optimise_triangles_coarse(work.tables, olc_triangle_rules(), nullptr, threads);
      expect_same(fast.flat, expected.flat, 5, "free triangle");
      expect_same(fast.fai, expected.fai, 5, "FAI triangle");
    }
  }
}

TEST(OlcCoarse, IntermediateTrianglesAreToldOnlyOnAGainOfMoreThanASixteenth) {
  std::mt19937 random(3);
  OlcWork work;
  work.points = wandering_track(random, 400, 700);
  olc_reduce_and_project(work);
  ASSERT_EQ(olc_alloc_tables(work), 0);
  optimiser_build_distance_matrix(work.tables);
  optimiser_build_closing_tables(work.tables);
  std::array<std::vector<int32_t>, 2> told;
  std::atomic<int64_t> candidates{0};
  TriangleRules rules = olc_triangle_rules();
  rules.candidates_done = &candidates;
  rules.improved = [&](bool fai, int32_t score, const std::array<int32_t, 5>&) {
    told[fai ? 1 : 0].push_back(score);
  };
  const TriangleCoarse coarse = optimise_triangles_coarse(work.tables, rules, nullptr, 1);
  const int64_t n = work.tables.reduced_count;
  EXPECT_EQ(candidates.load(), n * (n - 1) * (n - 2) / 6);
  for (int kind = 0; kind < 2; ++kind) {
    ASSERT_FALSE(told[kind].empty());
    for (size_t i = 1; i < told[kind].size(); ++i) {
      EXPECT_GT(told[kind][i] - told[kind][i - 1], told[kind][i - 1] >> 4);
    }
    EXPECT_LE(told[kind].back(), (kind ? coarse.fai : coarse.flat).score);
  }
}

// Three reduced points: the closing of (A, C) is the side A-C itself, so the
// gap is exactly a fifth of the perimeter when A-B + B-C = 4 x A-C.
TEST(OlcCoarse, GapOfExactlyAFifthOfThePerimeterIsRefused) {
  for (const auto& [side, found] : {std::pair{2000.0, false}, std::pair{2001.0, true}}) {
    OptimiserWork work;
    work.reduced_count = 3;
    work.full_index = {0, 1, 2};
    const double height = std::sqrt(side * side - 500.0 * 500.0);
    work.plane_points = {{0, 0}, {500, height}, {1000, 0}};
    ASSERT_EQ(optimiser_alloc_matrices(work, {}), 0);
    optimiser_build_distance_matrix(work);
    optimiser_build_closing_tables(work);
    const TriangleCoarse coarse = optimise_triangles_coarse(work, olc_triangle_rules(), nullptr, 1);
    EXPECT_EQ(coarse.flat.found, found) << side;
  }
}

TEST(OlcCoarse, StartAndFinishExactlyFourHundredMetresApartAreNoOutAndReturn) {
  for (const auto& [apart, found] : {std::pair{400.0, false}, std::pair{399.4, true}}) {
    OptimiserWork work;
    work.reduced_count = 3;
    work.full_index = {0, 1, 2};
    work.plane_points = {{0, 0}, {5000, 0}, {0, apart}};
    ASSERT_EQ(optimiser_alloc_matrices(work, {}), 0);
    optimiser_build_distance_matrix(work);
    EXPECT_EQ(olc_out_and_return_coarse(work, nullptr).found, found) << apart;
  }
}

// ---- Refinements with exact legs ----

TEST(OlcRefine, TriangleWithAGapOfExactlyAFifthIsAccepted) {
  // Points 0 to 4: D, A, B, C, E. The coarse chain closed at C (E = 3),
  // whose gap from D is too wide; moving E to point 4 closes at exactly a
  // fifth of the 30 km perimeter.
  for (const auto& [gap, accepted] : {std::pair{6000.0, true}, std::pair{6001.0, false}}) {
    ExactMetrics exact;
    exact.set(1, 2, 10000);
    exact.set(2, 3, 10000);
    exact.set(1, 3, 10000);
    exact.set(0, 4, gap);
    exact.set(0, 3, 9000);
    exact.set(1, 4, 9000);
    OlcWork work;
    work.points = indexed_points(5);
    work.metrics = optimiser_complete_metrics(exact.metrics());
    const std::array<int32_t, 5> coarse = {1, 2, 3, 0, 3};
    const std::array<int32_t, 5> refined = olc_refine_free_triangle(work, coarse);
    EXPECT_EQ(refined == (std::array<int32_t, 5>{1, 2, 3, 0, 4}), accepted) << gap;
  }
}

TEST(OlcRefine, TriangleThatAcceptsNothingKeepsTheCoarseBest) {
  // Every leg computes as 0 m: no combination scores above 0.
  ExactMetrics exact;
  OlcWork work;
  work.points = indexed_points(12);
  work.metrics = optimiser_complete_metrics(exact.metrics());
  const std::array<int32_t, 5> coarse = {4, 6, 8, 3, 9};
  EXPECT_EQ(olc_refine_free_triangle(work, coarse), coarse);
  EXPECT_EQ(olc_refine_fai_triangle(work, coarse), coarse);
}

TEST(OlcRefine, OutAndReturnClosingOfExactlyFourHundredMetresIsAccepted) {
  for (const auto& [closing, accepted] : {std::pair{400.0, true}, std::pair{400.5, false}}) {
    ExactMetrics exact;
    exact.set(0, 1, 5000);
    exact.set(1, 3, 5000);
    exact.set(0, 3, closing);
    exact.set(0, 2, 9000);  // the coarse finish: too far from the start
    exact.set(1, 2, 1000);
    OlcWork work;
    work.points = indexed_points(5);
    work.metrics = optimiser_complete_metrics(exact.metrics());
    const std::array<int32_t, 3> refined = olc_refine_out_and_return(work, {0, 1, 2});
    EXPECT_EQ(refined == (std::array<int32_t, 3>{0, 1, 3}), accepted) << closing;
  }
}

// ---- Scores, choice, progress ----

TEST(OlcBest, ChoosesTheGreatestScoreWithTiesToTheTriangles) {
  struct Case {
    double free_distance, free_triangle, fai_triangle;
    OlcDiscipline expected;
  };
  const Case cases[] = {
      {10, 5, 5, OLC_FREE_DISTANCE}, {5, 8, 7, OLC_FREE_TRIANGLE}, {5, 7, 7, OLC_FAI_TRIANGLE},
      {7, 7, 0, OLC_FREE_TRIANGLE},  {7, 0, 7, OLC_FAI_TRIANGLE},  {0, 0, 0, OLC_NONE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(olc_best_discipline(c.free_distance, c.free_triangle, c.fai_triangle), c.expected)
        << c.free_distance << " " << c.free_triangle << " " << c.fai_triangle;
  }
}

TEST(OlcProgress, TotalsDoNotOverflowAtTwoThousandPoints) {
  EXPECT_EQ(olc_triangle_progress_total(2000), 1331);
  EXPECT_EQ(olc_matrix_progress_total(2000), 20);
  EXPECT_EQ(olc_triangle_progress_total(100), 0);
}

TEST(OlcProgress, TextsOfTheTimer) {
  struct Case {
    int64_t progress, unit, total;
    const char* text;
  };
  const Case cases[] = {{0, 1, 0, " "},
                        {5, 1, 1331, "0 %"},
                        {7, 1, 1331, "1 %"},
                        {665500000, 1000000, 1331, "50 %"},
                        {1324345, 1000, 1331, "99 %"},
                        {1325000, 1000, 1331, "Done:"}};
  for (const Case& c : cases) {
    OlcWork work;
    work.progress = c.progress;
    work.progress_unit = c.unit;
    work.progress_total = c.total;
    EXPECT_EQ(olc_progress_text(work), c.text) << c.progress;
  }
}

// ---- The worker ----

class OlcWorker : public ::testing::Test {
 protected:
  testing::DefaultSettings settings;
};

const std::string kFreeFlight =
    std::string(KESTRIX_FIXTURES_DIR) + "/igc/freeflight-xcontest-66.46.igc";

TEST_F(OlcWorker, ScoresAFreeFlightWithTheOlcFactors) {
  const std::vector<TrackPoint> track = testing::read_igc_fixes(kFreeFlight);
  ASSERT_GT(track.size(), 1000u);
  OlcWork work;
  Told told;
  run(work, told, track);
  EXPECT_EQ(work.result_ready.load(), 1);
  // The free distance over three turnpoints, without the contest
  // optimiser's 10 km legs: 66.50 km (the published claim is 66.46 km), at
  // 1.5 points a km.
  const OptimiserMetrics metrics = optimiser_complete_metrics({});
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    GeoRad a, b;
    semicircles_to_radians(track[work.free_distance_points[k]].position, a);
    semicircles_to_radians(track[work.free_distance_points[k + 1]].position, b);
    double metres = 0;
    ASSERT_EQ(metrics.distance(a, b, metres), 0);
    sum += metres;
  }
  EXPECT_NEAR(sum, 66500.095, 0.01);
  EXPECT_NEAR(sum, 66460, 100);
  EXPECT_NEAR(work.free_distance_score, sum / 1000 * 1.5, 1e-9);
  EXPECT_EQ(work.best, OLC_FREE_DISTANCE);
  EXPECT_EQ(work.claim_points, work.free_distance_points);
  EXPECT_EQ(told.final_result,
            format_text("Best result is free distance with %.2f points", work.free_distance_score));
  EXPECT_NE(told.sections[OLC_SECTION_FREE_DISTANCE].find("Sum  66.50 km"), std::string::npos)
      << told.sections[OLC_SECTION_FREE_DISTANCE];
  // The triangles: result km x 1.75 and x 2.0, a gap within a fifth.
  for (const auto& [points, score, factor] :
       {std::tuple{work.free_triangle_points, work.free_triangle_score, 1.75},
        std::tuple{work.fai_triangle_points, work.fai_triangle_score, 2.0}}) {
    if (score == 0) continue;
    auto leg = [&](int i, int j) {
      GeoRad a, b;
      semicircles_to_radians(track[points[i]].position, a);
      semicircles_to_radians(track[points[j]].position, b);
      double metres = 0;
      metrics.distance(a, b, metres);
      return metres;
    };
    const double perimeter = leg(0, 1) + leg(1, 2) + leg(2, 0);
    EXPECT_LE(leg(3, 4) * 5, perimeter);
    EXPECT_NEAR(score, (perimeter - leg(3, 4)) / 1000 * factor, 1e-9);
  }
  EXPECT_EQ(told.statuses.front(), "Computing distance matrix");
  EXPECT_EQ(told.statuses.back(), "Optimization completed");
}

TEST_F(OlcWorker, ATriangleFlightIsClaimedAsATriangle) {
  // Three 10 km legs around a triangle, back to the start.
  std::vector<TrackPoint> track;
  const double corners[4][2] = {{0, 0}, {10000, 0}, {5000, 8660}, {0, 0}};
  uint32_t time = kTrackStart;
  for (int leg = 0; leg < 3; ++leg) {
    for (int i = 0; i < 100; ++i) {
      const double f = i / 100.0;
      track.push_back(point_at(corners[leg][1] + f * (corners[leg + 1][1] - corners[leg][1]),
                               corners[leg][0] + f * (corners[leg + 1][0] - corners[leg][0]),
                               time += 10));
    }
  }
  track.push_back(point_at(0, 0, time + 10));
  OlcWork work;
  Told told;
  run(work, told, track);
  EXPECT_EQ(work.best, OLC_FAI_TRIANGLE);
  EXPECT_NEAR(work.fai_triangle_score, 30.0 * 2.0, 0.5);
  // The claim: closing start, A, B, C, closing end.
  const auto& p = work.fai_triangle_points;
  EXPECT_EQ(work.claim_points, (std::array<int32_t, 5>{p[3], p[0], p[1], p[2], p[4]}));
  EXPECT_NE(told.sections[OLC_SECTION_FAI_TRIANGLE].find("Check:   DE="), std::string::npos);
}

TEST_F(OlcWorker, HaltDuringTheTrianglesEndsCleanly) {
  // 2000 reduced points: the triangle search takes a while; halt it from
  // this thread as soon as it has started.
  std::mt19937 random(5);
  const std::vector<TrackPoint> track = wandering_track(random, 2500, 300);
  OlcWork work;
  Told told;
  work.points = track;
  work.observer = told.observer();
  work.observer.status = [&](const std::string& text) {
    const std::lock_guard<std::mutex> hold(told.lock);
    told.statuses.push_back(text);
    if (text == "Triangle search") olc_request_halt(work);
    told.changed.notify_all();
  };
  olc_reduce_and_project(work);
  ASSERT_EQ(olc_alloc_tables(work), 0);
  ASSERT_EQ(olc_start_worker(work), 0);
  EXPECT_EQ(told.wait_end(), "Triangle search aborted");
  olc_stop_worker(work);
  EXPECT_EQ(work.finished.load(), 1);
  EXPECT_EQ(work.result_ready.load(), 0);
  EXPECT_TRUE(told.final_result.empty());
}

TEST_F(OlcWorker, HaltFromTheDialogThreadAtAnyMomentJoins) {
  std::mt19937 random(9);
  const std::vector<TrackPoint> track = wandering_track(random, 2200, 300);
  for (int delay_ms : {0, 5, 40}) {
    OlcWork work;
    work.points = track;
    olc_reduce_and_project(work);
    ASSERT_EQ(olc_alloc_tables(work), 0);
    ASSERT_EQ(olc_start_worker(work), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    olc_stop_worker(work);
    EXPECT_EQ(work.finished.load(), 1);
    EXPECT_TRUE(work.tables.distance_square.empty());
  }
}

}  // namespace
}  // namespace kestrix
