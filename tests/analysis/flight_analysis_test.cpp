#include "analysis/flight_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "track_builder.h"

namespace kestrix {
namespace {

using testing::kTrackStart;
using testing::point_at;
using testing::straight_track;

FlightAnalysis analyse(std::vector<TrackPoint>& track) {
  FlightAnalysis analysis;
  analysis.points = track.data();
  analysis.point_count = static_cast<int32_t>(track.size());
  analysis.halt_requested = 1;
  analysis.optimised = 1;
  track_statistics_compute(analysis);
  return analysis;
}

TEST(FlightStatistics, OnePointIsAllZeroWithoutNaN) {
  std::vector<TrackPoint> track = {point_at(0, 0, kTrackStart, 12345)};
  const FlightAnalysis a = analyse(track);
  EXPECT_EQ(a.halt_requested, 0);
  EXPECT_EQ(a.optimised, 0);
  EXPECT_EQ(a.first_time, kTrackStart);
  EXPECT_EQ(a.last_time, kTrackStart);
  EXPECT_EQ(a.duration, 0u);
  EXPECT_EQ(a.min_altitude, 1235);
  EXPECT_EQ(a.max_altitude, 1235);
  for (double value :
       {a.total_distance, a.mean_speed, a.top_speed, a.best_mean_speed, a.min_climb, a.max_climb}) {
    EXPECT_EQ(value, 0.0);
  }
}

TEST(FlightStatistics, EqualTimesGiveNoMeanSpeed) {
  std::vector<TrackPoint> track = {point_at(0, 0, kTrackStart), point_at(500, 0, kTrackStart)};
  const FlightAnalysis a = analyse(track);
  EXPECT_NEAR(a.total_distance, 500, 1);
  EXPECT_EQ(a.mean_speed, 0.0);
  EXPECT_FALSE(std::isnan(a.mean_speed));
}

TEST(FlightStatistics, NoPointsAtAll) {
  std::vector<TrackPoint> track;
  const FlightAnalysis a = analyse(track);
  EXPECT_EQ(a.duration, 0u);
  EXPECT_EQ(a.mean_speed, 0.0);
}

TEST(FlightStatistics, SteadyFlightAndClimb) {
  // 10 m/s north for 120 s, climbing 2 m/s.
  std::vector<TrackPoint> track;
  for (int i = 0; i <= 120; ++i) track.push_back(point_at(i * 10.0, 0, kTrackStart + i, i * 20));
  const FlightAnalysis a = analyse(track);
  EXPECT_EQ(a.duration, 120u);
  EXPECT_NEAR(a.total_distance, 1200, 2);
  EXPECT_NEAR(a.mean_speed, 36, 0.1);
  EXPECT_NEAR(a.top_speed, 36, 0.1);
  EXPECT_NEAR(a.best_mean_speed, 36, 0.1);
  EXPECT_NEAR(a.max_climb, 2, 0.01);
  EXPECT_EQ(a.min_climb, 0.0);
  EXPECT_EQ(a.min_altitude, 0);
  EXPECT_EQ(a.max_altitude, 240);
}

TEST(FlightStatistics, SinkGivesANegativeLeastClimb) {
  std::vector<TrackPoint> track;
  for (int i = 0; i <= 90; ++i)
    track.push_back(point_at(i * 5.0, 0, kTrackStart + i, 20000 - i * 30));
  const FlightAnalysis a = analyse(track);
  EXPECT_NEAR(a.min_climb, -3, 0.01);
  EXPECT_EQ(a.max_climb, 0.0);
}

TEST(FlightStatistics, TenAndSixtySecondThresholds) {
  struct Case {
    int last_second;
    bool top_speed;
    bool best_mean_speed;
  };
  // A point exactly 10 s (60 s) after the start does not count; one more second does.
  for (const Case& c : {Case{10, false, false}, Case{11, true, false}, Case{60, true, false},
                        Case{61, true, true}}) {
    std::vector<TrackPoint> track = straight_track(c.last_second + 1, 8);
    const FlightAnalysis a = analyse(track);
    EXPECT_EQ(a.top_speed > 0, c.top_speed) << c.last_second;
    EXPECT_EQ(a.best_mean_speed > 0, c.best_mean_speed) << c.last_second;
  }
}

TEST(FlightStatistics, AltitudesRoundHalfAwayFromZero) {
  struct Case {
    int32_t decimetres;
    int32_t metres;
  };
  // Negative values round like positive ones, away from zero.
  for (const Case& c : {Case{-4, 0}, Case{-5, -1}, Case{-6, -1}, Case{-15, -2}, Case{-14, -1},
                        Case{4, 0}, Case{5, 1}, Case{14, 1}, Case{15, 2}, Case{0, 0}}) {
    EXPECT_EQ(altitude_dm_to_whole_metres(c.decimetres), c.metres) << c.decimetres;
  }
  std::vector<TrackPoint> track = {point_at(0, 0, kTrackStart, -15),
                                   point_at(0, 0, kTrackStart + 1, 15)};
  const FlightAnalysis a = analyse(track);
  EXPECT_EQ(a.min_altitude, -2);
  EXPECT_EQ(a.max_altitude, 2);
}

TEST(FlightStatistics, RecordCopiesItsFlags) {
  FlightAnalysis a;
  a.halt_requested = 1;
  a.free2_distance = 5;
  FlightAnalysis b = a;
  EXPECT_EQ(b.halt_requested.load(), 1);
  EXPECT_EQ(b.free2_distance, 5);
}

}  // namespace
}  // namespace kestrix
