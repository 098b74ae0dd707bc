// Conversions between semicircles, radians, degrees and the angular units of
// the file formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/geodesy.h"

namespace kestrix {
namespace {

TEST(Semicircles, RadiansToSemicirclesAtTheQuarterAndHalfCircle) {
  struct Case {
    double latitude, longitude;
    int32_t lat_semi, lon_semi;
  };
  const Case cases[] = {
      {-kPi / 2, -kPi / 2, -1073741824, -1073741824},
      {kPi / 2, kPi / 2, 1073741824, 1073741824},
      {0, kPi, 0, INT32_MIN},  // +180 degrees is the meridian of -180
      {0, -kPi, 0, INT32_MIN},
      {0, 0, 0, 0},
      // A latitude has no wrap-around: beyond the pole it saturates.
      {kPi, 0, INT32_MAX, 0},
      {-kPi, 0, INT32_MIN, 0},
      {std::nan(""), 4 * kPi, 0, 0},
      // Just past +-180 degrees a longitude lies on the other side.
      {0, kPi + 1000 * kSemicirclesToRadians, 0, INT32_MIN + 1000},
      {0, -kPi - 1000 * kSemicirclesToRadians, 0, INT32_MAX - 999},
      {0, 3 * kPi - kPi / 2, 0, 1073741824},
      {0, -3 * kPi + kPi / 2, 0, -1073741824},
  };
  for (const Case& c : cases) {
    GeoSemi out{77, 77};
    radians_to_semicircles(GeoRad{c.latitude, c.longitude}, out);
    EXPECT_EQ(out.latitude, c.lat_semi) << c.latitude << " " << c.longitude;
    EXPECT_EQ(out.longitude, c.lon_semi) << c.latitude << " " << c.longitude;
  }
}

TEST(Semicircles, RoundTripThroughRadians) {
  const int32_t values[] = {1073741824, -1073741824, INT32_MIN,  INT32_MAX, 0, 1,
                            -1,         123456789,   -987654321, 715827883, -5};
  for (int32_t value : values) {
    GeoRad rad;
    semicircles_to_radians(GeoSemi{value / 2, value}, rad);
    GeoSemi back;
    radians_to_semicircles(rad, back);
    EXPECT_EQ(back.latitude, value / 2) << value;
    EXPECT_EQ(back.longitude, value) << value;
  }
  GeoRad rad;
  semicircles_to_radians(GeoSemi{1073741824, INT32_MIN}, rad);
  EXPECT_DOUBLE_EQ(rad.latitude, kPi / 2);
  EXPECT_DOUBLE_EQ(rad.longitude, -kPi);
}

TEST(Semicircles, HalfUnitsRoundAwayFromZero) {
  struct Case {
    double semicircles;
    int32_t expected;
  };
  const Case cases[] = {
      {0.5, 1},
      {-0.5, -1},
      {0.49, 0},
      {-0.49, 0},
      {1.5, 2},
      {-1.5, -2},
      {2.5, 3},
      {-2.5, -3},
      {1000.4, 1000},
      {-1000.6, -1001},
      {2147483647.4, INT32_MAX},
      {-2147483648.0, INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(semicircles_from_double(c.semicircles), c.expected) << c.semicircles;
  }
  // Through radians, a little off the half so that the factor's rounding cannot decide.
  for (double v : {1000.4, 1000.6, -1000.4, -1000.6}) {
    GeoSemi out;
    radians_to_semicircles(GeoRad{v * kSemicirclesToRadians, v * kSemicirclesToRadians}, out);
    const int32_t expected = static_cast<int32_t>(v > 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5));
    EXPECT_EQ(out.latitude, expected) << v;
    EXPECT_EQ(out.longitude, expected) << v;
  }
  // Out of range or not a number: no value.
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {2147483648.5, -2147483649.0, inf, -inf, std::nan("")}) {
    EXPECT_FALSE(semicircles_from_double(bad).has_value()) << bad;
  }
  EXPECT_EQ(semicircles_from_double(2147483648.0), INT32_MIN);
}

TEST(Semicircles, FromDegrees) {
  EXPECT_EQ(degrees_to_semicircles(90, true), 1073741824);
  EXPECT_EQ(degrees_to_semicircles(-90, true), -1073741824);
  EXPECT_EQ(degrees_to_semicircles(180, false), INT32_MIN);
  EXPECT_EQ(degrees_to_semicircles(-180, false), INT32_MIN);
  EXPECT_EQ(degrees_to_semicircles(47.5, true), 566697074);  // 47.5 * 2^31 / 180 = 566697073.8
  EXPECT_FALSE(degrees_to_semicircles(90.000001, true).has_value());
  EXPECT_FALSE(degrees_to_semicircles(-90.5, true).has_value());
  EXPECT_FALSE(degrees_to_semicircles(180.000001, false).has_value());
  EXPECT_FALSE(degrees_to_semicircles(std::nan(""), false).has_value());
  EXPECT_DOUBLE_EQ(semicircles_to_degrees(1073741824), 90.0);
  EXPECT_DOUBLE_EQ(semicircles_to_degrees(INT32_MIN), -180.0);
}

TEST(Semicircles, ToArcMinuteThousandthsAndArcSecondHundredths) {
  struct Case {
    int32_t semicircles;
    int32_t arcmin_thousandths;
    int32_t arcsec_hundredths;
  };
  const Case cases[] = {
      {1073741824, 5400000, 32400000},    // 90 degrees
      {INT32_MIN, -10800000, -64800000},  // -180 degrees
      {INT32_MAX, 10800000, 64800000},
      {0, 0, 0},
      {100, 1, 3},     // 0.503 and 3.017
      {-100, -1, -3},  // half away from zero, not truncated
      {99, 0, 3},      // 0.498
      {-99, 0, -3},
  };
  for (const Case& c : cases) {
    GeoPairI32 minutes, seconds;
    semicircles_to_arcmin_thousandths(GeoSemi{c.semicircles, c.semicircles}, minutes);
    semicircles_to_arcsec_hundredths(GeoSemi{c.semicircles, -c.semicircles / 2}, seconds);
    EXPECT_EQ(minutes.latitude, c.arcmin_thousandths) << c.semicircles;
    EXPECT_EQ(minutes.longitude, c.arcmin_thousandths) << c.semicircles;
    EXPECT_EQ(seconds.latitude, c.arcsec_hundredths) << c.semicircles;
  }
}

}  // namespace
}  // namespace kestrix
