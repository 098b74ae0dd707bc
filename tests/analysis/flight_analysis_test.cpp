#include "analysis/flight_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "core/geodesy.h"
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

// The speeds and climbs as each point's own look-backs measure them, every
// step's distance computed afresh.
struct Windows {
  double top_speed = 0, best_mean_speed = 0, min_climb = 0, max_climb = 0;
};
Windows windows_measured_afresh(const std::vector<TrackPoint>& track) {
  const std::span<const TrackPoint> points(track);
  Windows w;
  for (int32_t i = 1; i < static_cast<int32_t>(track.size()); ++i) {
    const uint32_t since_start = track[i].time.seconds - track[0].time.seconds;
    if (since_start > 10) {
      double speed = 0;
      track_speed_last_seconds(points, i, speed, 10);
      w.top_speed = std::max(w.top_speed, speed);
    }
    if (since_start > 60) {
      double speed = 0, climb = 0;
      track_speed_climb_last_minute(points, i, speed, climb);
      w.best_mean_speed = std::max(w.best_mean_speed, speed);
      w.min_climb = std::min(w.min_climb, climb);
      w.max_climb = std::max(w.max_climb, climb);
    }
  }
  return w;
}

TEST(FlightStatistics, WindowsMeasuredOnceGiveTheSameBits) {
  // A real flight, and a track with repeated fixes, a time running back and a
  // second segment (the steps a look-back takes past more than one point).
  std::vector<TrackPoint> odd;
  for (int i = 0; i < 400; ++i) {
    uint32_t time = kTrackStart + static_cast<uint32_t>(i);
    if (i % 7 == 3) time -= 1;  // the same second as the point before
    if (i == 150) time -= 30;   // out of order
    odd.push_back(point_at(i * 9.7 + std::sin(i * 0.3) * 40, i * 3.1, time, i * 17 % 900));
  }
  odd[250].flags |= TRACK_POINT_SEGMENT_START;
  const std::vector<std::vector<TrackPoint>> tracks = {
      testing::read_igc_fixes(std::string(KESTRIX_FIXTURES_DIR) +
                              "/igc/freeflight-xcontest-66.46.igc"),
      odd};
  for (std::vector<TrackPoint> track : tracks) {
    ASSERT_GT(track.size(), 100u);
    const Windows afresh = windows_measured_afresh(track);
    const FlightAnalysis a = analyse(track);
    EXPECT_GT(a.top_speed, 0);
    EXPECT_EQ(a.top_speed, afresh.top_speed);
    EXPECT_EQ(a.best_mean_speed, afresh.best_mean_speed);
    EXPECT_EQ(a.min_climb, afresh.min_climb);
    EXPECT_EQ(a.max_climb, afresh.max_climb);
  }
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
