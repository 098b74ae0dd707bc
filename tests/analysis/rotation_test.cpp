#include "analysis/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/geodesy.h"

namespace kestrix {
namespace {

constexpr double kRadius = 6371000;  // the sphere of geo_distance_great_circle
constexpr double kDeg = kPi / 180;

GeoRad destination(const GeoRad& from, double bearing, double metres) {
  const double c = metres / kRadius;
  GeoRad to;
  to.latitude = std::asin(std::sin(from.latitude) * std::cos(c) +
                          std::cos(from.latitude) * std::sin(c) * std::cos(bearing));
  to.longitude =
      from.longitude + std::atan2(std::sin(bearing) * std::sin(c) * std::cos(from.latitude),
                                  std::cos(c) - std::sin(from.latitude) * std::sin(to.latitude));
  return to;
}

double metres(const GeoRad& a, const GeoRad& b) {
  double d = 0;
  geo_distance_great_circle(a, b, d);
  return d;
}

TEST(Rotation, RandomFramesWithin300KmKeepDistances) {
  std::mt19937 random(30);
  std::uniform_real_distribution<double> lat(-80 * kDeg, 80 * kDeg), lon(-kPi, kPi),
      bearing(0, 2 * kPi), distance(100, 300000);
  for (int round = 0; round < 200; ++round) {
    const GeoRad start{lat(random), lon(random)};
    const GeoRad end = destination(start, bearing(random), distance(random));
    double angle = 0, cosine = 0, sine = 0;
    ASSERT_EQ(rotate_track_reference(start, end, angle, cosine, sine), 0);
    EXPECT_NEAR(angle * kRadius, metres(start, end), 1e-3);
    GeoRad s, e;
    rotate_track_point(start, start, s, cosine, sine);
    rotate_track_point(start, end, e, cosine, sine);
    EXPECT_NEAR(s.latitude * kRadius, 0, 1e-3);
    EXPECT_NEAR(s.longitude * kRadius, 0, 1e-3);
    EXPECT_NEAR(e.latitude * kRadius, 0, 1e-3);
    EXPECT_NEAR(e.longitude * kRadius, metres(start, end), 1e-3);
    // Two more points: every distance stays, and a point to the left of the
    // start-to-end direction ends up north of the equator.
    const GeoRad p = destination(start, bearing(random), distance(random));
    const GeoRad q = destination(end, bearing(random), distance(random));
    GeoRad rp, rq;
    rotate_track_point(start, p, rp, cosine, sine);
    rotate_track_point(start, q, rq, cosine, sine);
    EXPECT_NEAR(metres(rp, rq), metres(p, q), 1e-3);
    EXPECT_NEAR(metres(rp, e), metres(p, end), 1e-3);
    const double to_end = std::atan2(sine, cosine);
    GeoRad left;
    rotate_track_point(start, destination(start, to_end - kPi / 2, 1000), left, cosine, sine);
    EXPECT_GT(left.latitude, 0);
    EXPECT_NEAR(left.latitude * kRadius, 1000, 1e-3);
  }
}

TEST(Rotation, PointsFarFromTheStart) {
  // On the equator heading east the rotation is the identity, also beyond 90 degrees.
  const GeoRad start{0, 0}, end{0, 10 * kDeg};
  double angle = 0, cosine = 0, sine = 0;
  ASSERT_EQ(rotate_track_reference(start, end, angle, cosine, sine), 0);
  for (double degrees : {45.0, 100.0, 170.0, -120.0}) {
    GeoRad rotated;
    rotate_track_point(start, GeoRad{0, degrees * kDeg}, rotated, cosine, sine);
    EXPECT_NEAR(rotated.latitude, 0, 1e-12) << degrees;
    EXPECT_NEAR(rotated.longitude, degrees * kDeg, 1e-12) << degrees;
  }
  // Off the equator: a point 120 degrees from the start keeps its distance
  // and its distance to the end.
  const GeoRad north{50 * kDeg, 10 * kDeg}, east{50.5 * kDeg, 12 * kDeg};
  ASSERT_EQ(rotate_track_reference(north, east, angle, cosine, sine), 0);
  const GeoRad far = destination(north, 1.0, 120 * kDeg * kRadius);
  GeoRad rotated, rotated_end;
  rotate_track_point(north, far, rotated, cosine, sine);
  rotate_track_point(north, east, rotated_end, cosine, sine);
  EXPECT_NEAR(metres(GeoRad{}, rotated), 120 * kDeg * kRadius, 1e-3);
  EXPECT_NEAR(metres(rotated_end, rotated), metres(east, far), 1e-3);
}

TEST(Rotation, NoDirectionIsRefused) {
  double angle = 0, cosine = 0, sine = 0;
  struct Case {
    const char* name;
    GeoRad start, end;
  };
  const Case cases[] = {
      {"start at the north pole", {kPi / 2, 0}, {1.0, 0.5}},
      {"start at the south pole", {-kPi / 2, 0}, {-1.0, 0.5}},
      {"end on the start", {0.5, 0.5}, {0.5, 0.5}},
      {"end opposite the start", {0.5, 0.5}, {-0.5, 0.5 - kPi}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rotate_track_reference(c.start, c.end, angle, cosine, sine), -1) << c.name;
  }
}

}  // namespace
}  // namespace kestrix
