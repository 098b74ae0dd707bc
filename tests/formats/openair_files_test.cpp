// Real OpenAir files made by other programs and people: read whole (or
// refused with the reader's error where a file breaks a rule), written back
// and read back to the same airspaces. Also the writers' own texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/geodesy.h"
#include "formats/airspace_geometry.h"
#include "formats/openair_reader.h"
#include "formats/openair_writer.h"
#include "support/files.h"

namespace kestrix {
namespace {

std::string fixture(const std::string& name) {
  return testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/openair/" + name);
}

// Written coordinates are whole arc-seconds, rounded from tenths: 0.55
// seconds off at most.
constexpr double kHalfSecond = 0.55 / 3600 + 1e-9;

void expect_same(const AirspaceRecord& a, const AirspaceRecord& b, const std::string& where) {
  EXPECT_EQ(a.name, b.name) << where;
  EXPECT_EQ(a.class_text, b.class_text) << where;
  EXPECT_EQ(a.class_code, b.class_code) << where;
  EXPECT_EQ(a.floor_text, b.floor_text) << where;
  EXPECT_EQ(a.ceiling_text, b.ceiling_text) << where;
  EXPECT_DOUBLE_EQ(a.floor_m, b.floor_m) << where;
  EXPECT_DOUBLE_EQ(a.ceiling_m, b.ceiling_m) << where;
  ASSERT_EQ(a.elements.size(), b.elements.size()) << where;
  for (size_t i = 0; i < a.elements.size(); ++i) {
    const AirspaceElement& x = a.elements[i];
    const AirspaceElement& y = b.elements[i];
    const std::string at = where + " element " + std::to_string(i);
    EXPECT_EQ(x.kind, y.kind) << at;
    EXPECT_NEAR(x.latitude, y.latitude, kHalfSecond) << at;
    EXPECT_NEAR(x.longitude, y.longitude, kHalfSecond) << at;
    EXPECT_NEAR(x.arc_start_latitude, y.arc_start_latitude, kHalfSecond) << at;
    EXPECT_NEAR(x.arc_start_longitude, y.arc_start_longitude, kHalfSecond) << at;
    EXPECT_NEAR(x.arc_end_latitude, y.arc_end_latitude, kHalfSecond) << at;
    EXPECT_NEAR(x.arc_end_longitude, y.arc_end_longitude, kHalfSecond) << at;
    EXPECT_NEAR(x.radius, y.radius, 1) << at;
    EXPECT_NEAR(x.start_bearing, y.start_bearing, 0.005) << at;
    EXPECT_NEAR(x.end_bearing, y.end_bearing, 0.005) << at;
    if (x.kind == ELEMENT_ARC_BEARINGS || x.kind == ELEMENT_ARC_TWO_POINTS) {
      EXPECT_EQ(x.direction, y.direction) << at;
    }
  }
}

struct FileCase {
  const char* file;
  int airspaces;      // -1: refused
  const char* error;  // the reader's text when refused
};

class OpenAirFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(OpenAirFiles, ReadWrittenAndReadBack) {
  const FileCase& c = GetParam();
  OpenAirParse first;
  const int count = openair_parse_text(fixture(c.file), first);
  ASSERT_EQ(count, c.airspaces) << first.error_text;
  if (count < 0) {
    EXPECT_EQ(first.error_text, c.error);
    return;
  }
  for (AirspaceRecord& a : first.airspaces) a.selected = 1;

  // With arcs.
  OpenAirParse again;
  ASSERT_EQ(openair_parse_text(openair_write_text(first.airspaces), again), count)
      << again.error_text;
  for (int i = 0; i < count; ++i) {
    expect_same(first.airspaces[i], again.airspaces[i],
                std::string(c.file) + " #" + std::to_string(i));
  }

  // As polygons: every vertex of each polyline is one DP.
  const std::optional<std::string> polygons = openair_write_polygons(first.airspaces, 10, 0);
  ASSERT_TRUE(polygons.has_value());
  OpenAirParse flat;
  ASSERT_EQ(openair_parse_text(*polygons, flat), count) << flat.error_text;
  for (int i = 0; i < count; ++i) {
    const std::optional<WaypointArray> line = ctr_polyline(first.airspaces[i], 0, 10, 0);
    ASSERT_TRUE(line.has_value());
    const AirspaceRecord& b = flat.airspaces[i];
    ASSERT_EQ(b.elements.size(), line->size()) << c.file << " #" << i;
    for (size_t k = 0; k < line->size(); ++k) {
      GeoRad r;
      semicircles_to_radians((*line)[k].position, r);
      EXPECT_EQ(b.elements[k].kind, ELEMENT_POINT);
      EXPECT_NEAR(b.elements[k].latitude, r.latitude * 180 / kPi, kHalfSecond);
    }
    EXPECT_EQ(b.name, first.airspaces[i].name);
  }
}

// The counts are the files' AC (or AN) records; the refusals are rules the
// files really break: the extended format's AI record is not one the reader
// knows, and a DA or DC needs a centre set in its own airspace.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, OpenAirFiles,
    ::testing::Values(FileCase{"AirspaceAus-DAA.txt", 662, ""},
                      FileCase{"broken.txt", -1, "Missing centre for DC record (line 5)"},
                      FileCase{"openair.txt", 26, ""},
                      FileCase{"openair_2.txt", -1, "Unknown record type on line 5"},
                      FileCase{"openair_activation_time.txt", 10, ""},
                      FileCase{"reno.txt", -1, "Missing centre for DB record (line 44)"},
                      FileCase{"sample.txt", -1, "Unknown record type on line 63"},
                      FileCase{"si_asp_230525.openair", 58, ""},
                      FileCase{"tricky_asp_france.txt", 45, ""}),
    [](const ::testing::TestParamInfo<FileCase>& info) {
      std::string name = info.param.file;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(OpenAirFiles, WhatTheRealFilesHold) {
  OpenAirParse out;
  ASSERT_EQ(openair_parse_text(fixture("AirspaceAus-DAA.txt"), out), 662);
  // "35:30:01 S 136:49:20 E" with two blanks, V D=- and DB arcs.
  size_t arcs = 0, circles = 0, points = 0;
  for (const AirspaceRecord& a : out.airspaces) {
    for (const AirspaceElement& e : a.elements) {
      arcs += e.kind == ELEMENT_ARC_TWO_POINTS;
      circles += e.kind == ELEMENT_CIRCLE;
      points += e.kind == ELEMENT_POINT;
    }
  }
  EXPECT_EQ(arcs, 885u);
  EXPECT_EQ(circles, 134u);
  EXPECT_EQ(points, 3807u);
  // The file repeats names; the fix numbers the repeats.
  ASSERT_TRUE(airspace_has_duplicate_names(out.airspaces));
  airspace_fix_duplicate_names(out.airspaces);
  EXPECT_FALSE(airspace_has_duplicate_names(out.airspaces));

  ASSERT_EQ(openair_parse_text(fixture("openair.txt"), out), 26);
  // CRLF lines and the altitude spellings.
  bool flight_level = false, unlimited = false;
  for (const AirspaceRecord& a : out.airspaces) {
    flight_level |= a.ceiling_text == "FL 65" && std::fabs(a.ceiling_m - 65 * 30.48) < 1e-9;
    unlimited |= a.ceiling_text == "UNLIMITED" && a.ceiling_m == 100000;
  }
  EXPECT_TRUE(flight_level);
  EXPECT_TRUE(unlimited);

  ASSERT_EQ(openair_parse_text(fixture("si_asp_230525.openair"), out), 58);
  size_t si_points = 0;
  for (const AirspaceRecord& a : out.airspaces) si_points += a.elements.size();
  EXPECT_EQ(si_points, 2353u + 4u);
}

TEST(OpenAirWriter, TextWithComments) {
  OpenAirParse out;
  ASSERT_EQ(openair_parse_text("AC C\nAN Test\nAL GND\nAH 2000ft\nDP 47:59:59.99999 N 8:00:00 W\n"
                               "V D=-\nV X=47N 8E\nDA 10,270,90\nV X=47N 8E\nDC 5\n"
                               "V X=47N 8E\nDB 47.1N 8E, 47N 8.1E\n",
                               out),
            1);
  EXPECT_EQ(openair_write_text(out.airspaces[0]),
            "*Airspace category\r\nAC C\r\n"
            "*Airspace name\r\nAN Test\r\n"
            "*Airspace floor (Remark)\r\nAL GND\r\n"
            "*Airspace ceiling\r\nAH 2000 ft\r\n"
            "*Use records V, DP, DA, DB or DC\r\n"
            "*Pos. formats: DD.dd... or DD:MM.mm... or DD:MM:SS\r\n"
            "DP 48:00:00 N  8:00:00 W\r\n"
            "V D=-\r\nV X=47:00:00 N  8:00:00 E\r\nDA 10.0001, 270.00, 90.00\r\n"
            "V X=47:00:00 N  8:00:00 E\r\nDC 5.0000\r\n"
            "V D=+\r\nV X=47:00:00 N  8:00:00 E\r\n"
            "DB 47:06:00 N  8:00:00 E,  47:00:00 N  8:06:00 E\r\n");
}

TEST(OpenAirWriter, SelectedOnlyWithEmptyLinesBetween) {
  OpenAirParse out;
  ASSERT_EQ(openair_parse_text("AN One\nDP 1N 1E\nAN Two\nDP 2N 2E\nAN Three\nDP 3N 3E\n", out), 3);
  out.airspaces[0].selected = 1;
  out.airspaces[2].selected = 1;
  EXPECT_EQ(openair_write_text(out.airspaces),
            "AC \r\nAN One\r\nAL \r\nAH \r\nDP 1:00:00 N  1:00:00 E\r\n"
            "\r\nAC \r\nAN Three\r\nAL \r\nAH \r\nDP 3:00:00 N  3:00:00 E\r\n");
  char hemisphere = 0;
  EXPECT_EQ(ctr_lat_to_tenth_seconds(-47.5, hemisphere), 1710000);
  EXPECT_EQ(hemisphere, 'S');
  EXPECT_EQ(ctr_lon_to_tenth_seconds(8.000001, hemisphere), 288000);
  EXPECT_EQ(hemisphere, 'E');
}

TEST(OpenAirWriter, LargestRadiusReadsBack) {
  OpenAirParse out;
  ASSERT_EQ(
      openair_parse_text("AN Big\nV X=1N 1E\nDC 10000\nAN Arc\nV X=1N 1E\nDA 10000,1,2\n", out), 2);
  for (AirspaceRecord& a : out.airspaces) a.selected = 1;
  OpenAirParse again;
  ASSERT_EQ(openair_parse_text(openair_write_text(out.airspaces), again), 2) << again.error_text;
  EXPECT_NEAR(again.airspaces[0].elements[0].radius, out.airspaces[0].elements[0].radius, 1);
}

TEST(OpenAirWriter, PolygonsFailWithoutAPolyline) {
  OpenAirParse out;
  ASSERT_EQ(openair_parse_text("AN One\nDP 1N 1E\n", out), 1);
  out.airspaces[0].selected = 1;
  EXPECT_FALSE(openair_write_polygons(out.airspaces, 10, 0).has_value());
}

}  // namespace
}  // namespace kestrix
