// The speed and climb look-backs on synthetic 1 Hz tracks along the equator,
// where the ellipsoidal distance of a step is exactly a times its longitude
// difference, so every expected value follows from the track's design.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/geodesy.h"
#include "core/records.h"

namespace kestrix {
namespace {

constexpr int32_t kStep = 1072;  // semicircles of longitude per second: about 10 m/s
constexpr double kStepMetres = 6378137.0 * kStep * kPi / 2147483648.0;
constexpr double kFullMinuteKmh = 60 * kStepMetres * 0.06;  // about 36 km/h
constexpr int kStartSecond = 1000000;

// A point at second `t` of a track flying east at kStep per second and
// climbing 1 m/s (10 dm per second).
TrackPoint point_at(int64_t t, uint32_t flags = 0) {
  TrackPoint p;
  p.flags = flags;
  p.time.seconds = static_cast<uint32_t>(kStartSecond + t);
  p.position.latitude = 0;
  p.position.longitude = static_cast<int32_t>(t * kStep);
  p.altitude_gnss = static_cast<int32_t>(5000 + 10 * t);
  return p;
}

// Points at 1 Hz for seconds 0..last, the first one a segment start.
std::vector<TrackPoint> steady_track(int last) {
  std::vector<TrackPoint> track;
  for (int t = 0; t <= last; ++t)
    track.push_back(point_at(t, t == 0 ? uint32_t{TRACK_POINT_SEGMENT_START} : 0u));
  return track;
}

struct Result {
  double speed = -1;
  double climb = -1;
};

Result last_minute(const std::vector<TrackPoint>& track, int index) {
  Result r;
  track_speed_climb_last_minute(track, index, r.speed, r.climb);
  return r;
}

TEST(LastMinute, SteadyTrackCoversTheFullMinute) {
  const auto track = steady_track(120);
  const Result r = last_minute(track, 100);
  EXPECT_NEAR(r.speed, kFullMinuteKmh, 1e-6);
  EXPECT_NEAR(r.speed, 36.0, 0.01);
  EXPECT_NEAR(r.climb, 600 * 0.001666667, 1e-9);
}

TEST(LastMinute, FirstPointAndSegmentStartHaveNothing) {
  auto track = steady_track(120);
  track[80].flags |= TRACK_POINT_SEGMENT_START;
  for (int index : {0, 80}) {
    const Result r = last_minute(track, index);
    EXPECT_EQ(r.speed, 0) << index;
    EXPECT_EQ(r.climb, 0) << index;
  }
}

TEST(LastMinute, SegmentStart30SecondsBackIsScaledAsOneMinute) {
  // The earlier segment must not be used: the walk ends at the segment start.
  auto track = steady_track(120);
  track[50].flags |= TRACK_POINT_SEGMENT_START;
  const Result r = last_minute(track, 80);
  EXPECT_NEAR(r.speed, 30 * kStepMetres * 0.06, 1e-6);  // half the true speed
  EXPECT_NEAR(r.climb, 300 * 0.001666667, 1e-9);
  // The start of the array ends the walk the same way.
  const Result first = last_minute(track, 30);
  EXPECT_NEAR(first.speed, 30 * kStepMetres * 0.06, 1e-6);
}

TEST(LastMinute, PartialStepIsInterpolated) {
  // Seconds 0..35 at 1 Hz, then fixes at 55 and 100 only. From 100 back: 45 s
  // to 55, then the 20 s step to 35 reaches the minute after 15 s of it (0.75).
  std::vector<TrackPoint> track = steady_track(35);
  track.push_back(point_at(55));
  track.push_back(point_at(100));
  const Result r = last_minute(track, static_cast<int>(track.size()) - 1);
  // Constant speed and climb: exactly one minute of flight.
  EXPECT_NEAR(r.speed, kFullMinuteKmh, 1e-6);
  EXPECT_NEAR(r.climb, 600 * 0.001666667, 1e-9);
}

TEST(LastMinute, EqualTimesAddNothingAndKeepTheLaterPoint) {
  // Several fixes in one second: the repeated fix and a stray one with the
  // time of the point looked back from are both passed over.
  std::vector<TrackPoint> track;
  for (int t = 0; t <= 120; ++t) {
    track.push_back(point_at(t, t == 0 ? uint32_t{TRACK_POINT_SEGMENT_START} : 0u));
    if (t % 7 == 0) track.push_back(point_at(t));  // the same fix again
  }
  TrackPoint stray = point_at(121);
  stray.position.longitude += 500000;  // about 4.7 km away
  stray.altitude_gnss += 9000;
  track.push_back(stray);
  track.push_back(point_at(121));
  const Result r = last_minute(track, static_cast<int>(track.size()) - 1);
  EXPECT_NEAR(r.speed, kFullMinuteKmh, 1e-6);
  EXPECT_NEAR(r.climb, 600 * 0.001666667, 1e-9);
}

TEST(LastMinute, BackwardTimeIsTreatedLikeAnEqualTime) {
  // A file with a point out of order: its time is 5 s after the next point's.
  auto track = steady_track(120);
  TrackPoint late = point_at(105);
  late.position.longitude += 500000;  // a stray fix about 4.7 km away
  late.altitude_gnss += 9000;
  track.insert(track.begin() + 100, late);
  const Result r = last_minute(track, 100 + 1);  // the point of second 100
  EXPECT_NEAR(r.speed, kFullMinuteKmh, 1e-6);
  EXPECT_NEAR(r.climb, 600 * 0.001666667, 1e-9);
}

TEST(LastMinute, FailedDistanceCountsAsZero) {
  // A corrupt fix at the antipode: both steps touching it cannot be measured.
  std::vector<TrackPoint> track = {point_at(0, TRACK_POINT_SEGMENT_START), point_at(1),
                                   point_at(2)};
  track[1].position.longitude = INT32_MIN;  // 180 degrees from point 0
  const Result r = last_minute(track, 2);
  EXPECT_EQ(r.speed, 0);
  EXPECT_NEAR(r.climb, 20 * 0.001666667, 1e-9);
}

TEST(LastSeconds, WindowOfNSeconds) {
  auto track = steady_track(120);
  track[95].flags |= TRACK_POINT_SEGMENT_START;
  struct Case {
    int index;
    int window;
    double speed;
  };
  const Case cases[] = {
      {60, 10, 10 * kStepMetres * 3.6 / 10},
      {60, 60, kFullMinuteKmh},
      {100, 10, 5 * kStepMetres * 3.6 / 10},  // segment start 5 s back
      {95, 10, 0},                            // at a segment start
      {0, 10, 0},
      {60, 0, 0},  // a window of no length
  };
  for (const Case& c : cases) {
    double speed = -1;
    track_speed_last_seconds(track, c.index, speed, c.window);
    EXPECT_NEAR(speed, c.speed, 1e-6) << c.index << " " << c.window;
  }

  // A partial step at the window start: fixes at 0, 7 and 12 seconds.
  const std::vector<TrackPoint> sparse = {point_at(0, TRACK_POINT_SEGMENT_START), point_at(7),
                                          point_at(12)};
  double speed = -1;
  track_speed_last_seconds(sparse, 2, speed, 10);
  EXPECT_NEAR(speed, 10 * kStepMetres * 3.6 / 10, 1e-6);
}

}  // namespace
}  // namespace kestrix
