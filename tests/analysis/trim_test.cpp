#include "analysis/trim.h"

#include <gtest/gtest.h>

#include "track_builder.h"

namespace kestrix {
namespace {

using testing::kTrackStart;
using testing::point_at;

// Three bad fixes 5 km away, standing 57 s, flying north at 10 m/s for 300 s,
// then walking at 1 m/s for 60 s; one fix a second.
TrackLog flight() {
  TrackLog track;
  uint32_t t = kTrackStart;
  for (int i = 0; i < 3; ++i) track.push_back(point_at(5000 + i, 0, t++));
  for (int i = 3; i < 60; ++i) track.push_back(point_at(0, 0, t++));
  for (int i = 60; i < 360; ++i) track.push_back(point_at((i - 59) * 10.0, 0, t++));
  for (int i = 360; i < 420; ++i) track.push_back(point_at(3000 + (i - 359) * 1.0, 0, t++));
  return track;
}

TEST(TrimFindRange, SyntheticFlightWithDefaults) {
  const TrackLog track = flight();
  struct Case {
    const char* name;
    TrimParameters parameters;
    size_t first, last;
  };
  TrimParameters sphere_only{};
  sphere_only.takeoff_speed = 0;
  sphere_only.landing_speed = 0;
  TrimParameters speed_only{};
  speed_only.sphere_radius = 0;
  TrimParameters off{};
  off.start_interval = 0;
  off.takeoff_speed = 0;
  off.sphere_radius = 0;
  off.landing_speed = 0;
  TrimParameters no_location = speed_only;
  no_location.start_distance = 0;
  const Case cases[] = {
      // Location 3 (after the bad fixes); sphere met at 89, moved back 60 s to
      // 29; takeoff speed first reaches 6 m/s at 55; landing at 365 moved 10 s on.
      {"defaults", TrimParameters{}, 29, 375},
      {"sphere only", sphere_only, 3, 419},
      // With the sphere off its index is the location, and the first index
      // is the smaller of the two: the speed alone does not move the takeoff.
      {"speed only", speed_only, 3, 375},
      {"all off", off, 0, 419},
      {"no location", no_location, 0, 375},
  };
  for (const Case& c : cases) {
    size_t first = 99, last = 99;
    trim_find_range(track, c.parameters, first, last);
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
  }
}

TEST(TrimFindRange, SpeedThresholds) {
  TrimParameters p{};
  p.start_interval = 0;
  p.sphere_radius = 0;
  // Steady flights just above and just below the takeoff and landing speeds.
  struct Case {
    double speed;
    size_t first, last;
  };
  const Case cases[] = {
      {6.1, 0, 59},  // takes off at once, lands never
      {5.9, 0, 59},  // never takes off (first stays 0), but flies above 4 m/s: lands at the end
      {4.1, 0, 59},
      {3.9, 0, 59},
  };
  for (const Case& c : cases) {
    TrackLog track = testing::straight_track(60, c.speed);
    size_t first = 9, last = 9;
    trim_find_range(track, p, first, last);
    EXPECT_EQ(first, c.first) << c.speed;
    EXPECT_EQ(last, c.last) << c.speed;
  }
  // Standing still, then 20 s at 4.1 m/s: the landing is the last flying
  // fix moved on by the adjust; at 3.9 m/s nothing counts as flying.
  for (double speed : {4.1, 3.9}) {
    TrackLog track;
    for (int i = 0; i < 20; ++i) track.push_back(point_at(i * speed, 0, kTrackStart + i));
    for (int i = 20; i < 60; ++i) track.push_back(point_at(19 * speed, 0, kTrackStart + i));
    size_t first = 9, last = 9;
    trim_find_range(track, p, first, last);
    EXPECT_EQ(last, speed > 4 ? 29u : 59u) << speed;
  }
}

TEST(TrimFindRange, ShortAndEmptyTracks) {
  size_t first = 9, last = 9;
  trim_find_range(TrackLog{}, TrimParameters{}, first, last);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 0u);
  const TrackLog one{point_at(0, 0, kTrackStart)};
  trim_find_range(one, TrimParameters{}, first, last);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 0u);
  // Shorter than every interval: nothing found, the whole track kept.
  const TrackLog three = testing::straight_track(3, 20);
  trim_find_range(three, TrimParameters{}, first, last);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 2u);
}

}  // namespace
}  // namespace kestrix
