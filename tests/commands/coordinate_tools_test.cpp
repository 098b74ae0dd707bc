// The distance and conversion tools: positions checked against GeographicLib's
// GeoConvert and GeodSolve (the Norway and Svalbard zones among them), the
// texts the fields show, and each field's fault with its caption.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "commands/coordinate_tools.h"
#include "commands/track_download_commands.h"
#include "core/geodesy.h"
#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/ui_bridge.h"
#include "support/external_tool.h"

namespace kestrix {
namespace {

using testing::external_tool_available;
using testing::external_tool_run;

std::string degrees(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9f", value);
  return text;
}

struct Place {
  double latitude, longitude;
};

// Latitudes and longitudes across the zone rules: the 32V widening of
// Norway, the four wide X zones of Svalbard, the equator, the south.
const Place kPlaces[] = {
    {60, 10},      {0, 0},        {60, 5},      {56.5, 3.5},    {63.9, 2.9},   {78, 15},
    {78, 8.5},     {79, 9.5},     {80, 21.5},   {75, 33.5},     {82, 41.9},    {71.9, 20.5},
    {-33.9, 18.4}, {-0.5, -78.5}, {47.3, -122}, {-54.8, -68.3}, {1e-7, 179.9}, {83.9, -0.1},
};

TEST(CoordinateConversion, ToUtmAgreesWithGeoConvert) {
  if (!external_tool_available("GeoConvert")) GTEST_SKIP() << "GeoConvert is not installed";
  std::vector<std::string> lines;
  for (const Place& p : kPlaces) lines.push_back(degrees(p.latitude) + " " + degrees(p.longitude));
  const std::vector<std::string> expected = external_tool_run("GeoConvert", "-u -p 4", lines);
  ASSERT_EQ(expected.size(), std::size(kPlaces));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(lines[i] + " -> " + expected[i]);
    std::istringstream fields(expected[i]);
    std::string zone;
    double easting = 0, northing = 0;
    fields >> zone >> easting >> northing;
    const ConversionOutcome out =
        coord_conversion_to_utm("", degrees(kPlaces[i].latitude), degrees(kPlaces[i].longitude));
    ASSERT_EQ(out.fault, "");
    EXPECT_EQ(std::stoi(out.zone), std::stoi(zone));
    // The band letter says the hemisphere: N and above is north.
    EXPECT_EQ(out.zone.back() >= 'N', zone.back() == 'n');
    EXPECT_NEAR(std::stod(out.easting), easting, 0.01);
    EXPECT_NEAR(std::stod(out.northing), northing, 0.01);
    EXPECT_EQ(out.easting.size(), 12u);
  }
}

TEST(CoordinateConversion, ToDegreesAgreesWithGeoConvert) {
  if (!external_tool_available("GeoConvert")) GTEST_SKIP() << "GeoConvert is not installed";
  struct Case {
    const char* zone;
    const char* hemisphere;  // GeoConvert's
    double easting, northing;
  };
  const Case cases[] = {
      {"32V", "32n", 555776.2673, 6651832.7354},
      {"33X", "33n", 500000, 8658369.6},
      {"31X", "31n", 433123.5, 8800000},
      {"34H", "34s", 259583.2, 6245888.0},
      {"31N", "31n", 166021.4, 0.5},
      {"17M", "17s", 722258.1, 9944724.3},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    lines.push_back(std::string(c.hemisphere) + " " + degrees(c.easting) + " " +
                    degrees(c.northing));
  }
  const std::vector<std::string> expected = external_tool_run("GeoConvert", "-p 6", lines);
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(lines[i] + " -> " + expected[i]);
    std::istringstream fields(expected[i]);
    double latitude = 0, longitude = 0;
    fields >> latitude >> longitude;
    const ConversionOutcome out = coord_conversion_to_degrees(
        cases[i].zone, degrees(cases[i].easting), degrees(cases[i].northing));
    ASSERT_EQ(out.fault, "");
    double lat = 0, lon = 0;
    ASSERT_EQ(parse_lat_lon_dms(out.latitude, 1, lat), 0) << out.latitude;
    ASSERT_EQ(parse_lat_lon_dms(out.longitude, 0, lon), 0) << out.longitude;
    EXPECT_NEAR(lat * 180 / kPi, latitude, 1e-7);
    EXPECT_NEAR(lon * 180 / kPi, longitude, 1e-7);
  }
}

TEST(CoordinateConversion, TextsAndRounding) {
  EXPECT_EQ(coord_conversion_to_utm("", "0", "0").zone, "31N");
  EXPECT_EQ(coord_conversion_to_utm("", "0", "0").easting, "0166021.4431");
  // A forced zone is used even where another would be chosen; the band
  // letter follows the latitude.
  EXPECT_EQ(coord_conversion_to_utm("33W", "60", "10").zone, "33V");
  // The fraction rounds up to a whole second before degrees and minutes form.
  const double almost_60 = (59 + 59 / 60.0 + 59.999996 / 3600) * kPi / 180;
  EXPECT_EQ(format_arcsec_dms(almost_60, true), "N 60 00 00.00000");
  EXPECT_EQ(format_arcsec_dms(-almost_60, false), "W 060 00 00.00000");
  EXPECT_EQ(format_arcsec_dms((8 + 30 / 60.0 + 15.25 / 3600) * kPi / 180, false),
            "E 008 30 15.25000");
  EXPECT_EQ(format_arcsec_dms(0, true), "N 00 00 00.00000");
}

TEST(CoordinateConversion, FaultsAndCaptions) {
  struct Case {
    bool to_utm;
    const char *a, *b, *c;  // zone, then latitude and longitude or easting and northing
    const char *fault, *caption;
  };
  const Case cases[] = {
      {true, "", "", "10", "Missing input", "Decoding latitude string"},
      {true, "", "N 95", "10", "Bad latitude input", "Decoding latitude string"},
      {true, "", "60", " ", "Missing input", "Decoding longitude string"},
      {true, "", "60", "E 1x", "Bad longitude input", "Decoding longitude string"},
      {true, "61V", "60", "10", "Bad zone input", "Decoding zone string"},
      // The latitude is read before the zone.
      {true, "61V", "", "10", "Missing input", "Decoding latitude string"},
      {false, "", "500000", "0", "Missing input", "Decoding zone string"},
      {false, "32Z", "500000", "0", "Bad zone input", "Decoding zone string"},
      {false, "32V", "", "0", "Missing input", "Decoding easting string"},
      {false, "32V", "5e5", "0", "Bad input", "Decoding easting string"},
      {false, "32V", "500000", "", "Missing input", "Decoding northing string"},
      {false, "32V", "500000", "north", "Bad input", "Decoding northing string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + "|" + c.b + "|" + c.c);
    const ConversionOutcome out = c.to_utm ? coord_conversion_to_utm(c.a, c.b, c.c)
                                           : coord_conversion_to_degrees(c.a, c.b, c.c);
    EXPECT_EQ(out.fault, c.fault);
    EXPECT_EQ(out.caption, c.caption);
  }
}

TEST(CalculateDistance, AgreesWithGeodSolveOnTheEllipsoidAndTheSphere) {
  if (!external_tool_available("GeodSolve")) GTEST_SKIP() << "GeodSolve is not installed";
  const std::pair<Place, Place> pairs[] = {
      {{46.5, 8.25}, {46.6, 8.4}},   {{60, 10}, {61, 12}},
      {{-33.9, 18.4}, {51.5, -0.1}}, {{0, 0}, {0, 1}},
      {{78, 15}, {79.5, 25}},        {{45, -0.0001}, {45, 0.0001}},
      {{10, 179.5}, {10.5, -179.5}}, {{-70, 100}, {-60.25, 120.5}},
  };
  std::vector<std::string> lines;
  std::vector<GeoSemi> from, to;
  for (const auto& [a, b] : pairs) {
    from.push_back(
        {*degrees_to_semicircles(a.latitude, true), *degrees_to_semicircles(a.longitude, false)});
    to.push_back(
        {*degrees_to_semicircles(b.latitude, true), *degrees_to_semicircles(b.longitude, false)});
    // GeodSolve is given the positions as stored in semicircles.
    lines.push_back(degrees(semicircles_to_degrees(from.back().latitude)) + " " +
                    degrees(semicircles_to_degrees(from.back().longitude)) + " " +
                    degrees(semicircles_to_degrees(to.back().latitude)) + " " +
                    degrees(semicircles_to_degrees(to.back().longitude)));
  }
  const auto ellipsoid = external_tool_run("GeodSolve", "-i -p 6", lines);
  const auto sphere = external_tool_run("GeodSolve", "-i -p 6 -e 6371000 0", lines);
  ASSERT_EQ(ellipsoid.size(), std::size(pairs));
  ASSERT_EQ(sphere.size(), std::size(pairs));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    double azi1 = 0, azi2 = 0, s_ellipsoid = 0, s_sphere = 0;
    std::istringstream(ellipsoid[i]) >> azi1 >> azi2 >> s_ellipsoid;
    std::istringstream(sphere[i]) >> azi1 >> azi2 >> s_sphere;
    std::string distance, fai;
    distance_texts(from[i], to[i], distance, fai);
    EXPECT_NEAR(std::stod(distance), s_ellipsoid, 0.006);
    EXPECT_NEAR(std::stod(fai), s_sphere, 0.006);
  }
}

TEST(CalculateDistance, ReadsTheFieldsInOrder) {
  const PositionFields from{"", "N 46 30 00", "E 8 15 00"};
  const PositionFields to{"", "N 46 36 00", "E 8 24 00"};
  struct Case {
    bool utm;
    PositionFields from, to;
    const char *fault, *caption;
  };
  const PositionFields utm_from{"32T", "443000", "5150000"};
  const PositionFields utm_to{"32T", "455000", "5160000"};
  const Case cases[] = {
      {false, {"", "", "E 8"}, to, "Missing input", "Reading FROM latitude"},
      {false, {"", "X 4", "E 8"}, to, "Bad latitude input", "Reading FROM latitude"},
      {false, {"", "46", ""}, to, "Missing input", "Reading FROM longitude"},
      {false, {"", "46", "E 200"}, to, "Bad longitude input", "Reading FROM longitude"},
      {false, from, {"", "", ""}, "Missing input", "Reading TO latitude"},
      {false, from, {"", "46", "?"}, "Bad longitude input", "Reading TO longitude"},
      {true, {"", "443000", "5150000"}, utm_to, "Missing input", "Reading FROM zone"},
      {true, {"0T", "443000", "5150000"}, utm_to, "Bad zone input", "Reading FROM zone"},
      {true, {"32T", "x", "5150000"}, utm_to, "Bad input", "Reading FROM easting"},
      {true, {"32T", "443000", ""}, utm_to, "Missing input", "Reading FROM northing"},
      {true, utm_from, {"32", "455000", "5160000"}, "Bad zone input", "Reading TO zone"},
      {true, utm_from, {"32T", "", "5160000"}, "Missing input", "Reading TO easting"},
      {true, utm_from, {"32T", "455000", "1-"}, "Bad input", "Reading TO northing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caption) + " " + c.fault);
    GeoSemi a{1, 1}, b{2, 2};
    const DistanceOutcome out = distance_dialog_calculate(c.from, c.to, c.utm, a, b);
    EXPECT_EQ(out.fault, c.fault);
    EXPECT_EQ(out.caption, c.caption);
    EXPECT_EQ(out.distance, "");
  }
  GeoSemi a, b;
  const DistanceOutcome same = distance_dialog_calculate(from, from, false, a, b);
  EXPECT_EQ(same.fault, "");
  EXPECT_EQ(same.distance, "0.00");
  EXPECT_EQ(same.fai, "0.00");
  EXPECT_EQ(a, b);
  // The two modes measure the same two places.
  const DistanceOutcome geo = distance_dialog_calculate(from, to, false, a, b);
  const PositionFields from_utm = position_fields(a, true), to_utm = position_fields(b, true);
  EXPECT_EQ(from_utm.zone, "32T");
  const DistanceOutcome utm = distance_dialog_calculate(from_utm, to_utm, true, a, b);
  EXPECT_NEAR(std::stod(geo.distance), std::stod(utm.distance), 1.5);
}

TEST(CalculateDistance, FieldTexts) {
  const GeoSemi start{700000000, 100000000};
  const PositionFields geo = position_fields(start, false);
  EXPECT_EQ(geo.zone, "");
  EXPECT_EQ(geo.first.substr(0, 4), "N 58");
  const PositionFields utm = position_fields(GeoSemi{0, 0}, true);
  EXPECT_EQ(utm.zone, "31N");
  EXPECT_EQ(utm.first, "0166021");
  EXPECT_EQ(utm.second, "0000000");
}

// The dialog is given copies of the lists, and track points only from the
// track-log view.
TEST(CalculateDistance, TakesCopiesAndTrackPointsOnlyFromTheTrackLogView) {
  program_state_reset();
  Waypoint w;
  w.id = "A";
  w.position = {123, 456};
  WaypointList = {w};
  CurrentTrack.resize(3);
  CurrentTrack[0].position = {10, 20};
  CurrentTrack[2].position = {30, 40};
  track_command_hooks().selected_track_rows = [] { return std::vector<int>{0, 2, 7}; };
  DistanceDialogRequest seen;
  dialog_handler_install<DistanceDialogRequest>([&](const DistanceDialogRequest& r) {
    seen = r;
    WaypointList.clear();  // what a download might do meanwhile
    return 0;
  });
  for (ViewMode mode : {VIEW_TRACK_LOG, VIEW_WAYPOINTS}) {
    WaypointList = {w};
    CurrentViewMode = mode;
    cmd_calculate_distance(nullptr);
    ASSERT_EQ(seen.waypoints.size(), 1u);
    EXPECT_EQ(seen.waypoints[0].position, w.position);
    if (mode == VIEW_TRACK_LOG) {
      ASSERT_TRUE(seen.selected_first && seen.selected_last);
      EXPECT_EQ(*seen.selected_first, (GeoSemi{10, 20}));
      EXPECT_EQ(*seen.selected_last, (GeoSemi{30, 40}));
    } else {
      EXPECT_FALSE(seen.selected_first || seen.selected_last);
    }
  }
  dialog_handler_install<DistanceDialogRequest>(nullptr);
  track_command_hooks().selected_track_rows = nullptr;
  program_state_reset();
}

}  // namespace
}  // namespace kestrix
