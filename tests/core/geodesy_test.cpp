// Distances and projections against reference tables made with GeographicLib
// (scripts/make-geodesy-oracle.py writes tests/data/geodesy/*.csv).
#include "core/geodesy.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrix {
namespace {

using Row = std::vector<std::string>;

// The rows of a reference table, without the comment line and the header.
std::vector<Row> read_table(const std::string& name) {
  std::ifstream in(std::string(KESTRIX_TEST_DATA_DIR) + "/geodesy/" + name);
  EXPECT_TRUE(in) << name;
  std::vector<Row> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (header) {
      header = false;
      continue;
    }
    Row row;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) row.push_back(field);
    rows.push_back(row);
  }
  EXPECT_FALSE(rows.empty()) << name;
  return rows;
}

double number(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(error == std::errc() && end == text.data() + text.size()) << text;
  return value;
}

GeoRad degrees(double latitude, double longitude) {
  return GeoRad{latitude * kPi / 180, longitude * kPi / 180};
}

// The ground distance in metres between two nearby positions given in radians.
double offset_metres(const GeoRad& a, const GeoRad& b) {
  const double north = (a.latitude - b.latitude) * 6.4e6;
  const double east =
      std::remainder(a.longitude - b.longitude, 2 * kPi) * 6.4e6 * std::cos(a.latitude);
  return std::hypot(north, east);
}

TEST(Vincenty, MatchesReferenceFrom1mTo19000km) {
  for (const Row& row : read_table("distances.csv")) {
    const GeoRad p1 = degrees(number(row[0]), number(row[1]));
    const GeoRad p2 = degrees(number(row[2]), number(row[3]));
    const double expected = number(row[4]);
    // The iteration stops when lambda changes by less than 1e-10 of itself.
    // Across the 180th meridian the longitude difference is near 2 pi rather
    // than near 0, so the stop comes earlier and a few millimetres remain.
    const bool across_180 = std::fabs(p2.longitude - p1.longitude) > kPi;
    const double tolerance = across_180 ? 5e-3 : 1e-4;
    double metres = -1;
    ASSERT_EQ(geo_distance_vincenty(p1, p2, metres), 0) << row[0] << " " << row[1];
    EXPECT_NEAR(metres, expected, tolerance)
        << row[0] << " " << row[1] << " " << row[2] << " " << row[3];
    // The distance does not depend on the direction.
    double back = -1;
    ASSERT_EQ(geo_distance_vincenty(p2, p1, back), 0);
    EXPECT_NEAR(back, expected, tolerance);
  }
}

TEST(Vincenty, NearlyAntipodalPointsConvergeCorrectlyOrFail) {
  // Near the antipode the iteration may stop without converging; then the
  // result is -1 and the caller's value stays as it was. When it does
  // converge, the distance must still be right.
  int failures = 0;
  for (const Row& row : read_table("antipodal.csv")) {
    const GeoRad p1 = degrees(number(row[0]), number(row[1]));
    const GeoRad p2 = degrees(number(row[2]), number(row[3]));
    double metres = 12345;
    const int result = geo_distance_vincenty(p1, p2, metres);
    if (result == -1) {
      EXPECT_EQ(metres, 12345) << row[0] << " " << row[3];
      ++failures;
    } else {
      ASSERT_EQ(result, 0);
      EXPECT_NEAR(metres, number(row[4]), 1e-4)
          << row[0] << " " << row[1] << " " << row[2] << " " << row[3];
    }
  }
  EXPECT_GT(failures, 0) << "some of these pairs lie where the iteration cannot converge";
}

TEST(Vincenty, EdgeCases) {
  double metres = 99;
  // The textbook non-converging pair: half a degree off the antipode.
  EXPECT_EQ(geo_distance_vincenty(degrees(0, 0), degrees(0.5, 179.5), metres), -1);
  EXPECT_EQ(metres, 99);
  // Exactly antipodal on the equator.
  EXPECT_EQ(geo_distance_vincenty(degrees(0, 0), degrees(0, 180), metres), -1);
  EXPECT_EQ(metres, 99);

  // Equal positions, and positions closer than the threshold, are 0 without iterating.
  const GeoRad p = degrees(47.25, 11.5);
  EXPECT_EQ(geo_distance_vincenty(p, p, metres), 0);
  EXPECT_EQ(metres, 0);
  metres = 99;
  EXPECT_EQ(geo_distance_vincenty(p, GeoRad{p.latitude + 1.4e-9, p.longitude + 0.9e-9}, metres), 0);
  EXPECT_EQ(metres, 0);
  // Just above the latitude threshold: a real distance of about 1 cm.
  EXPECT_EQ(geo_distance_vincenty(p, GeoRad{p.latitude + 1.6e-9, p.longitude}, metres), 0);
  EXPECT_NEAR(metres, 1.6e-9 * 6.37e6, 1e-3);
  // Same longitude, different latitude: L is replaced by a tiny value.
  EXPECT_EQ(geo_distance_vincenty(degrees(10, 20), degrees(11, 20), metres), 0);
  EXPECT_NEAR(metres, 110611.0, 10.0);
  // Two points on the equator: the 0/0 of the equatorial line has the limit 0.
  EXPECT_EQ(geo_distance_vincenty(degrees(0, 10), degrees(0, 11), metres), 0);
  EXPECT_NEAR(metres, 111319.4908, 1e-3);

  // A NaN position never converges.
  metres = 99;
  EXPECT_EQ(geo_distance_vincenty(GeoRad{std::nan(""), 0}, degrees(1, 1), metres), -1);
  EXPECT_EQ(metres, 99);
  EXPECT_EQ(geo_distance_vincenty(degrees(1, 1), GeoRad{0, std::nan("")}, metres), -1);
  EXPECT_EQ(metres, 99);
}

TEST(GreatCircle, SphereOf6371km) {
  struct Case {
    double lat1, lon1, lat2, lon2, metres;
  };
  const Case cases[] = {
      {0, 0, 0, 1, 6371000 * kPi / 180},
      {0, 0, 90, 0, 6371000 * kPi / 2},
      {45, 10, 45, 10, 0},
      // Exactly antipodal: rounding must not make acos return NaN.
      {30, 40, -30, -140, 6371000 * kPi},
      {0, 0, 0, 180, 6371000 * kPi},
      {-12, -173, 12, 7, 6371000 * kPi},    // here c comes out as -1.0000000000000002
      {60, 0, 60, 180, 6371000 * kPi / 3},  // over the pole
      {-10, 20, 10, 20, 6371000 * kPi / 9},
  };
  for (const Case& c : cases) {
    double metres = -1;
    geo_distance_great_circle(degrees(c.lat1, c.lon1), degrees(c.lat2, c.lon2), metres);
    EXPECT_NEAR(metres, c.metres, 1e-3)
        << c.lat1 << " " << c.lon1 << " " << c.lat2 << " " << c.lon2;
  }
}

TEST(TransverseMercator, MatchesReferenceWithin3DegreesOfTheMeridian) {
  for (const Row& row : read_table("tm.csv")) {
    const GeoRad position = degrees(number(row[0]), number(row[1]));
    const double central = number(row[2]) * kPi / 180;
    const double x_expected = number(row[3]), y_expected = number(row[4]);
    double x = 0, y = 0;
    geo_tm_forward(position, central, x, y);
    EXPECT_NEAR(x, x_expected, 1e-3) << row[0] << " " << row[1];
    EXPECT_NEAR(y, y_expected, 1e-3) << row[0] << " " << row[1];

    GeoRad back;
    geo_tm_inverse(x_expected, y_expected, central, back);
    EXPECT_LT(offset_metres(back, position), 1e-3) << row[0] << " " << row[1];
  }
}

TEST(Utm, MatchesReferenceZonesBandsAndCoordinates) {
  for (const Row& row : read_table("utm.csv")) {
    const GeoRad position = degrees(number(row[0]), number(row[1]));
    UtmCoord utm;
    utm.zone = static_cast<int32_t>(number(row[2]));
    utm.band = '?';
    geo_utm_forward(position, utm);
    const std::string where = row[0] + " " + row[1] + " zone " + row[2];
    EXPECT_EQ(utm.zone, static_cast<int32_t>(number(row[3]))) << where;
    EXPECT_EQ(utm.band, row[4][0]) << where;
    // 1 mm also holds in the wide Norway and Svalbard zones and in the forced
    // zones, up to 6 degrees off the central meridian.
    const double tolerance = 1e-3;
    EXPECT_NEAR(utm.easting, number(row[5]), tolerance) << where;
    EXPECT_NEAR(utm.northing, number(row[6]), tolerance) << where;

    UtmCoord given;
    given.zone = static_cast<int32_t>(number(row[3]));
    given.band = row[4][0];
    given.easting = number(row[5]);
    given.northing = number(row[6]);
    GeoRad back;
    geo_utm_inverse(given, back);
    EXPECT_LT(offset_metres(back, position), tolerance) << where;
  }
}

TEST(Utm, ZoneAndBandRules) {
  struct Case {
    double lat, lon;
    int32_t zone_in;
    int32_t zone;
    char band;
  };
  const Case cases[] = {
      {45, 6, 0, 32, 'T'},                            // exactly 6 degrees east starts zone 32
      {75, 7, 0, 31, 'X'},                            // Svalbard
      {75, 9, 0, 33, 'X'},     {60, 7, 31, 31, 'V'},  // a preset zone is kept
      {60, 7, 0, 32, 'V'},                            // Norway
      {0, 30, 0, 36, 'N'},                            // the equator is northern
      {-80, 0, 0, 31, 'C'},                           // each band includes its lower bound
      {-80.5, 0, 0, 31, 'B'},  {-90, 0, 0, 31, 'B'}, {84, 10, 0, 32, 'Y'},
      {89.9, -170, 0, 2, 'Y'}, {-8, 0, 0, 31, 'M'},  {72, 0, 0, 31, 'X'},
      {-85, -180, 0, 1, 'B'},  {0, 180, 0, 60, 'N'},  // int(180 / 6 + 30) + 1 = 61 is limited to 60
      {0, -200, 0, 1, 'N'},                           // a negative value gives 1
  };
  for (const Case& c : cases) {
    UtmCoord utm;
    utm.zone = c.zone_in;
    geo_utm_forward(degrees(c.lat, c.lon), utm);
    EXPECT_EQ(utm.zone, c.zone) << c.lat << " " << c.lon;
    EXPECT_EQ(utm.band, c.band) << c.lat << " " << c.lon;
  }
}

TEST(Utm, FalseNorthingFollowsHemisphere) {
  UtmCoord north;
  geo_utm_forward(degrees(0, 33), north);
  EXPECT_NEAR(north.easting, 500000, 1e-6);
  EXPECT_NEAR(north.northing, 0, 1e-6);

  UtmCoord south;
  geo_utm_forward(degrees(-1e-7, 33), south);
  EXPECT_EQ(south.band, 'M');
  EXPECT_NEAR(south.northing, 10000000 - 0.011, 1e-3);

  // The band letter alone decides the hemisphere of the inverse.
  UtmCoord given{500000, 1000000, 33, 'N'};
  GeoRad out;
  geo_utm_inverse(given, out);
  EXPECT_GT(out.latitude, 0);
  given.band = 'M';
  geo_utm_inverse(given, out);
  EXPECT_LT(out.latitude, 0);
  EXPECT_NEAR(out.longitude * 180 / kPi, 15.0, 1e-12);
}

}  // namespace
}  // namespace kestrix
