// The records' conventions and the unit conversions into them.
#include "core/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace kestrix {
namespace {

TEST(Records, AltitudeFromFloatingMetresRoundsHalfAwayFromZero) {
  struct Case {
    double metres;
    int32_t decimetres;
  };
  const Case cases[] = {
      {-0.04, 0},
      {-10.0, -100},
      {0, 0},
      {8848.86, 88489},
      {-1000.0, -10000},
      {0.05, 1},
      {-0.05, -1},
      {-0.06, -1},
      {123.44, 1234},
      {-418.35, -4184},
      {214748364.6, 2147483646},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(altitude_dm_from_metres(c.metres), c.decimetres) << c.metres;
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {std::nan(""), inf, -inf, 3e8, -3e8, 214748364.8}) {
    EXPECT_FALSE(altitude_dm_from_metres(bad).has_value()) << bad;
  }
}

TEST(Records, AltitudeFromWholeMetres) {
  EXPECT_EQ(altitude_dm_from_whole_metres(8848), 88480);
  EXPECT_EQ(altitude_dm_from_whole_metres(-430), -4300);
  EXPECT_EQ(altitude_dm_from_whole_metres(0), 0);
  EXPECT_EQ(altitude_dm_from_whole_metres(214748364), 2147483640);
  EXPECT_FALSE(altitude_dm_from_whole_metres(214748365).has_value());
  EXPECT_FALSE(altitude_dm_from_whole_metres(-214748365).has_value());
  EXPECT_FALSE(altitude_dm_from_whole_metres(INT64_MAX).has_value());
  EXPECT_FALSE(altitude_dm_from_whole_metres(INT64_MIN).has_value());
}

TEST(Records, PositionsFromFileUnits) {
  struct Case {
    double value;
    bool latitude;
    bool valid;
    int32_t semicircles;
  };
  // Thousandths of an arc-minute.
  const Case arcmin[] = {
      {10800000, false, true, INT32_MIN},  // +180 degrees is -180
      {-10800000, false, true, INT32_MIN},
      {5400000, true, true, 1073741824},  // 90 degrees
      {-5400000, true, true, -1073741824},
      {5400001, true, false, 0},
      {10800001, false, false, 0},
      {1, true, true, 199},  // 198.84
      {-1, true, true, -199},
      {2850000, true, true, 566697074},  // 47.5 degrees
      {std::nan(""), false, false, 0},
  };
  for (const Case& c : arcmin) {
    const auto got = semicircles_from_arcmin_thousandths(c.value, c.latitude);
    ASSERT_EQ(got.has_value(), c.valid) << c.value;
    if (c.valid) {
      EXPECT_EQ(*got, c.semicircles) << c.value;
    }
  }
  // Ten-millionths of a degree.
  const Case ten_millionths[] = {
      {1800000000, false, true, INT32_MIN},
      {-1800000000, false, true, INT32_MIN},
      {900000000, true, true, 1073741824},
      {-900000000, true, true, -1073741824},
      {900000001, true, false, 0},
      {1800000001, false, false, 0},
      {475000000, true, true, 566697074},
      {-3, false, true, -4},  // -3.58
      {std::numeric_limits<double>::infinity(), true, false, 0},
  };
  for (const Case& c : ten_millionths) {
    const auto got = semicircles_from_degree_ten_millionths(c.value, c.latitude);
    ASSERT_EQ(got.has_value(), c.valid) << c.value;
    if (c.valid) {
      EXPECT_EQ(*got, c.semicircles) << c.value;
    }
  }
}

TEST(Records, GarminSymbolMap) {
  EXPECT_EQ(waypoint_kind_from_garmin_symbol(16384), WAYPOINT_AIRFIELD);
  for (uint32_t other : {0u, 18u, 16383u, 16385u, 0x14000u, 0xFFFFu}) {
    EXPECT_EQ(waypoint_kind_from_garmin_symbol(other), WAYPOINT_POINT) << other;
  }
  EXPECT_EQ(garmin_symbol_from_waypoint_kind(WAYPOINT_AIRFIELD), 16384);
  EXPECT_EQ(garmin_symbol_from_waypoint_kind(WAYPOINT_POINT), 18);
  // A point read with any other symbol goes back as 18.
  EXPECT_EQ(garmin_symbol_from_waypoint_kind(waypoint_kind_from_garmin_symbol(7)), 18);
}

TEST(Records, NameIsCutToFortyCharactersOnACharacterBoundary) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::string forty(40, 'a');
  const Case cases[] = {
      {forty + "b", forty},
      {forty, forty},
      {"Col du Galibier", "Col du Galibier"},
      {std::string(39, 'a') + "\xC3\xA9"
                              "x",
       std::string(39, 'a') + "\xC3\xA9"},  // é is 2 bytes
      // Forty 2-byte characters are 80 bytes, all kept; the 41st is cut.
      {[] {
         std::string s;
         for (int i = 0; i < 41; ++i) s += "\xC3\xB6";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\xC3\xB6";
         return s;
       }()},
      // A 3-byte and a 4-byte character as the 41st are dropped whole.
      {forty + "\xE2\x82\xAC", forty},
      {std::string(39, 'a') + "\xF0\x9F\xAA\x82"
                              "z",
       std::string(39, 'a') + "\xF0\x9F\xAA\x82"},
      {"", ""},
  };
  for (const Case& c : cases) {
    Waypoint w;
    waypoint_set_name(w, c.name);
    EXPECT_EQ(w.name, c.expected) << c.name;
  }
  EXPECT_EQ(utf8_cut("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  EXPECT_EQ(utf8_cut("abc", 0), "");
}

TEST(Records, TaskTurnpointCount) {
  struct Case {
    size_t points;
    int turnpoints;
  };
  // Takeoff, start, turnpoints, finish, landing.
  const Case cases[] = {{0, 0}, {3, 0}, {4, 0}, {5, 1}, {6, 2}, {12, 8}};
  for (const Case& c : cases) {
    TaskDeclaration task;
    task.points.resize(c.points);
    EXPECT_EQ(task.turnpoint_count(), c.turnpoints) << c.points;
  }
}

TEST(Records, TrackGrowthKeepsEveryPointAndTheFirstIsASegmentStart) {
  // A producer starts with room for 1000 points; the 1001st must not disturb the rest.
  for (size_t count : {size_t{1}, size_t{999}, size_t{1000}, size_t{1001}}) {
    TrackLog track;
    track.reserve(1000);
    for (size_t i = 0; i < count; ++i) {
      TrackPoint p;
      p.time.seconds = static_cast<uint32_t>(i);
      p.altitude_gnss = static_cast<int32_t>(i * 3);
      track.push_back(p);
    }
    track_mark_first_segment(track);
    ASSERT_EQ(track.size(), count);
    EXPECT_TRUE(track.front().flags & TRACK_POINT_SEGMENT_START);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(track[i].time.seconds, i);
      ASSERT_EQ(track[i].altitude_gnss, static_cast<int32_t>(i * 3));
      if (i > 0) {
        ASSERT_EQ(track[i].flags, 0u);
      }
    }
  }
  TrackLog empty;
  track_mark_first_segment(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace kestrix
