// The OpenAir reader: records, the outline state machine, every error text,
// the skipped records, DY, encodings and the equal-name fix.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "formats/openair_reader.h"

namespace kestrix {
namespace {

constexpr double kNm = 1852.185;

int parse(const std::string& text, OpenAirParse& out) {
  return openair_parse_text(text, out);
}

AirspaceRecord only(const std::string& text) {
  OpenAirParse out;
  EXPECT_EQ(parse(text, out), 1) << out.error_text;
  return out.airspaces.empty() ? AirspaceRecord() : out.airspaces.front();
}

struct ErrorCase {
  const char* name;
  const char* text;
  const char* message;
};

class OpenAirErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(OpenAirErrors, FailWithTheTextAndLine) {
  OpenAirParse out;
  EXPECT_EQ(parse(GetParam().text, out), -1);
  EXPECT_EQ(out.error_text, GetParam().message);
  EXPECT_TRUE(out.airspaces.empty());
}

constexpr const char* kPoint = "DP 47:00:00 N 008:00:00 E\n";

INSTANTIATE_TEST_SUITE_P(
    Table, OpenAirErrors,
    ::testing::Values(
        ErrorCase{"EmptyName", "AN   \nDP 47N 8E\n", "Missing airspace name"},
        ErrorCase{"AcOpeningWithoutName", "AC C\nDP 47N 8E\nDP 47.1N 8E\nAC D\n",
                  "Missing airspace name"},
        ErrorCase{"AcOpeningLastWithoutName", "AC C\nAN A\nDP 47N 8E\nAC D\nDP 47N 8E\n",
                  "Missing airspace name"},
        ErrorCase{"NoSegmentsAtNextOpening", "AN A\nAH 1000\nAN B\nDP 47N 8E\n",
                  "No segments in airspace (line 3)"},
        ErrorCase{"NoSegmentsAtTo", "AN A\n\nTO\n", "No segments in airspace (line 3)"},
        ErrorCase{"NoSegmentsAtEnd", "AN A\nAL GND\n", "No segments in airspace (line 3)"},
        ErrorCase{"BadCeiling", "AN A\nAH FX 100\n", "Bad ceiling format (line 2)"},
        ErrorCase{"BadCeilingUnit", "AN A\nAH 100 Mx\n", "Bad ceiling format (line 2)"},
        ErrorCase{"BadRemark", "AN A\r\nAL FL\r\n", "Bad remark format (line 2)"},
        ErrorCase{"UnknownRecord", "AN A\nXX SFC\n", "Unknown record type on line 2"},
        ErrorCase{"AiIsNotSkipped", "AN A\nAI 1234\n", "Unknown record type on line 2"},
        ErrorCase{"MultipleV", "AN A\nV X=47N 8E\nV X=47N 8E\n", "Multiple V record types"},
        ErrorCase{"DpAfterCentre", "AN A\nV X=47N 8E\nDP 47N 8E\n",
                  "Expected a DB or DC record (line 3)"},
        ErrorCase{"DpAfterTwoArcs", "AN A\nV X=47N 8E\nDA 1,0,90\nDA 1,90,180\nDP 47N 8E\n",
                  "Expected a DB or DC record (line 5)"},
        ErrorCase{"DaWithoutCentre", "AN A\nDA 10,270,90\n",
                  "Missing centre for DB record (line 2)"},
        ErrorCase{"DbWithoutCentre", "AN A\nDB 47N 8E, 47.1N 8E\n",
                  "Missing centre for DB record (line 2)"},
        ErrorCase{"DcWithoutCentre", "AN A\nDC 5\n", "Missing centre for DC record (line 2)"},
        ErrorCase{"DcAfterArc", "AN A\nV X=47N 8E\nDA 1,0,90\nDC 1\n",
                  "Missing centre for DC record (line 4)"},
        ErrorCase{"BadVariable", "AN A\nV Q=1\n", "Bad variable assignment format on line 2"},
        ErrorCase{"VariableWithoutValue", "AN A\nV X=  \n",
                  "Bad variable assignment format on line 2"},
        ErrorCase{"BadDirection", "AN A\nV D=+x\n", "Bad direction format on line 2"},
        ErrorCase{"BadCentre", "AN A\nV X=47N8E\n", "Bad position format on line 2"},
        ErrorCase{"LatitudeAbove90", "AN A\nDP 91:00:00 N 008:00:00 E\n",
                  "Bad position format on line 2"},
        ErrorCase{"LatitudeAbove90ByMinutes", "AN A\nDP 90:30:00 N 008:00:00 E\n",
                  "Bad position format on line 2"},
        ErrorCase{"MinutesAbove60", "AN A\nDP 47:61:00 N 008:00:00 E\n",
                  "Bad position format on line 2"},
        ErrorCase{"WrongHemisphere", "AN A\nDP 47:00:00 E 008:00:00 N\n",
                  "Bad position format on line 2"},
        ErrorCase{"BadArc", "AN A\nV X=47N 8E\nDA 10,270\n", "Bad arc position format on line 3"},
        ErrorCase{"ArcRadiusTooLarge", "AN A\nV X=47N 8E\nDA 10001,0,90\n",
                  "Bad arc position format on line 3"},
        ErrorCase{"BearingAbove360", "AN A\nV X=47N 8E\nDA 1,0,361\n",
                  "Bad arc position format on line 3"},
        // The argument is checked before the state: both are wrong here.
        ErrorCase{"ArgumentBeforeState", "AN A\nDB 47N 8E\n", "Bad arc position format on line 2"},
        ErrorCase{"BadRadius", "AN A\nV X=47N 8E\nDC 2 nm\n", "Bad radius format on line 3"},
        ErrorCase{"ZeroRadius", "AN A\nV X=47N 8E\nDC 0\n", "Bad radius format on line 3"},
        ErrorCase{"CentreAtEnd", "AN A\nDP 47N 8E\nV X=47N 8E",
                  "Missing DB or DC segment (line 3)"},
        // CR LF: the line number counts LFs, as an editor does.
        ErrorCase{"CrLfLineNumbers", "AN A\r\n\r\n* comment\r\nDP 47N\r\n",
                  "Bad position format on line 4"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST(OpenAirReader, RecordKinds) {
  const AirspaceRecord a = only(
      "AC R\n"
      "AN  MOUNT   BUNDEY \n"
      "AH FL180\n"
      "AL GND\n"
      "DP 47:30:00 N 008:30:00 E\n"
      "V D=-\n"
      "V X=47:30:00 N 008:30:00 E\n"
      "DB 47.6N 8.5E, 47.5N 8.6E\n"
      "V X=47:00:00 N 008:00:00 E\n"
      "DA 10,270,90\n"
      "V D=+\n"
      "V X=47:00:00 N 008:00:00 E\n"
      "DA 2.5 km , 0.5 , 359.5\n"
      "DP 47.5N 8.5E\n"
      "V X=47:00:00 N 008:00:00 E\n"
      "DC 2,5km\n"
      "V T=ignored\n"
      "V W=2\n"
      "V Z=100\n");
  EXPECT_EQ(a.name, "MOUNT BUNDEY");
  EXPECT_EQ(a.name_length, 12);
  EXPECT_EQ(a.class_text, "R");
  EXPECT_EQ(a.class_code, AIRSPACE_CLASS_R);
  EXPECT_EQ(a.start_line, 1);
  EXPECT_EQ(a.warning_distance, 200);
  EXPECT_DOUBLE_EQ(a.ceiling_m, 180 * 100 * 0.3048);
  EXPECT_DOUBLE_EQ(a.floor_m, 0);
  ASSERT_EQ(a.elements.size(), 6u);

  EXPECT_EQ(a.elements[0].kind, ELEMENT_POINT);
  EXPECT_DOUBLE_EQ(a.elements[0].latitude, 47.5);
  EXPECT_DOUBLE_EQ(a.elements[0].longitude, 8.5);

  const AirspaceElement& db = a.elements[1];
  EXPECT_EQ(db.kind, ELEMENT_ARC_TWO_POINTS);
  EXPECT_EQ(db.direction, '-');
  EXPECT_DOUBLE_EQ(db.latitude, 47.5);
  EXPECT_DOUBLE_EQ(db.arc_start_latitude, 47.6);
  EXPECT_DOUBLE_EQ(db.arc_end_longitude, 8.6);

  const AirspaceElement& da = a.elements[2];
  EXPECT_EQ(da.kind, ELEMENT_ARC_BEARINGS);
  EXPECT_EQ(da.radius, static_cast<int>(10 * kNm + 0.5));
  EXPECT_DOUBLE_EQ(da.start_bearing, 270);
  EXPECT_DOUBLE_EQ(da.end_bearing, 90);
  EXPECT_EQ(da.direction, '-');
  EXPECT_DOUBLE_EQ(da.latitude, 47);

  EXPECT_EQ(a.elements[3].radius, 2500);
  EXPECT_EQ(a.elements[3].direction, '+');
  EXPECT_DOUBLE_EQ(a.elements[3].end_bearing, 359.5);
  EXPECT_EQ(a.elements[5].kind, ELEMENT_CIRCLE);
  EXPECT_EQ(a.elements[5].radius, 2500);
  EXPECT_EQ(a.elements[5].direction, 0);
}

TEST(OpenAirReader, CoordinateSpellings) {
  struct Case {
    const char* text;
    double latitude, longitude;
  } cases[] = {
      {"47:30:00 N 008:30:00 E", 47.5, 8.5},
      {"47.5N 8.5E", 47.5, 8.5},
      {"47,5 n 8,5 e", 47.5, 8.5},
      {"47:30.5 S 008:30.25 W", -(47 + 30.5 / 60), -(8 + 30.25 / 60)},
      {"47:22:60 N 8:00:00.5 E", 47 + 23.0 / 60, 8 + 0.5 / 3600},
      {"45:37:56N 13:55:08E", 45 + 37.0 / 60 + 56.0 / 3600, 13 + 55.0 / 60 + 8.0 / 3600},
      {"35:30:01 S  136:49:20 E * note", -(35 + 30.0 / 60 + 1.0 / 3600),
       136 + 49.0 / 60 + 20.0 / 3600},
      {"90:00:00 N 180:00:00 W", 90, -180},
  };
  for (const Case& c : cases) {
    std::string_view cursor = c.text;
    double latitude = 0, longitude = 0;
    ASSERT_EQ(openair_parse_position(cursor, latitude, longitude), 0) << c.text;
    EXPECT_NEAR(latitude, c.latitude, 1e-12) << c.text;
    EXPECT_NEAR(longitude, c.longitude, 1e-12) << c.text;
  }
  for (const char* bad : {"47N8E", "47 8E", "47N 181E", "47N 8E,", "47N 8X", "N 8E", "47N"}) {
    std::string_view cursor = bad;
    double latitude = 0, longitude = 0;
    EXPECT_EQ(openair_parse_position(cursor, latitude, longitude), -1) << bad;
  }
}

TEST(OpenAirReader, Altitudes) {
  struct Case {
    const char* text;
    bool ceiling;
    double metres;
    const char* stored;
  } cases[] = {
      {"2000ft", true, 609.6, "2000 ft"},
      {"2000 FT AMSL", true, 609.6, "2000 ft AMSL"},
      {"1500", false, 457.2, "1500"},
      {"FL95", true, 95 * 30.48, "FL95"},
      {"fl 65", true, 65 * 30.48, "fl 65"},
      {"GND", false, 0, "GND"},
      {"UNL", true, 100000, "UNL"},
      {"", true, 100000, ""},
      {"SFC", false, 0, "SFC"},
      {"1000 MSL", true, 304.8, "1000 MSL"},
      {"1000msl", true, 304.8, "1000 msl"},
      {"1000M", true, 1000, "1000 m"},
      {"100m GND", false, 100, "100 m GND"},
      {"3500F", true, 3500 * 0.3048, "3500 f"},
      {"100 Agl", false, 30.48, "100 Agl"},
      {"2,5 m", false, 2.5, "2,5 m"},
  };
  for (const Case& c : cases) {
    AirspaceRecord a;
    (c.ceiling ? a.ceiling_text : a.floor_text) = c.text;
    ASSERT_EQ(openair_parse_altitude(a, c.ceiling), 0) << c.text;
    EXPECT_NEAR(c.ceiling ? a.ceiling_m : a.floor_m, c.metres, 1e-9) << c.text;
    EXPECT_EQ(c.ceiling ? a.ceiling_text : a.floor_text, c.stored) << c.text;
  }
  for (const char* bad : {"FL", "FL9x", "F 100", "100 Mx", "100 fx", "100FTX"}) {
    AirspaceRecord a;
    a.ceiling_text = bad;
    EXPECT_EQ(openair_parse_altitude(a, true), -1) << bad;
  }
}

TEST(OpenAirReader, RadiusUnits) {
  int radius = 0;
  ASSERT_EQ(openair_parse_dc("5", radius), 0);
  EXPECT_EQ(radius, static_cast<int>(5 * kNm + 0.5));
  ASSERT_EQ(openair_parse_dc("2,5km", radius), 0);
  EXPECT_EQ(radius, 2500);
  ASSERT_EQ(openair_parse_dc(" 0.5 KM * comment", radius), 0);
  EXPECT_EQ(radius, 500);
  EXPECT_EQ(openair_parse_dc("2 Km", radius), -1);
  double start = 0, end = 0;
  // The DA radius takes no decimal comma: the comma separates the fields.
  ASSERT_EQ(openair_parse_da("1,5,6", radius, start, end), 0);
  EXPECT_EQ(radius, static_cast<int>(kNm + 0.5));
  EXPECT_DOUBLE_EQ(start, 5);
  EXPECT_DOUBLE_EQ(end, 6);
}

TEST(OpenAirReader, LinesBeforeTheOpeningKeywordAndTextsWithoutAirspaces) {
  OpenAirParse out;
  EXPECT_EQ(parse("* only comments\nXX anything\nDP 47N 8E\n", out), 0);
  EXPECT_TRUE(out.airspaces.empty());
  EXPECT_EQ(parse("", out), 0);
  // Lines before the first AN (unknown keywords included) are ignored.
  const AirspaceRecord a = only("XX junk\nAH 1000\nAN First\n" + std::string(kPoint));
  EXPECT_EQ(a.name, "First");
  EXPECT_EQ(a.start_line, 3);
  EXPECT_TRUE(a.ceiling_text.empty());
}

TEST(OpenAirReader, AnOpensWithoutClass) {
  OpenAirParse out;
  ASSERT_EQ(parse("AN One\nDP 47N 8E\nAN Two\nAC ctr\nDP 46N 8E\n", out), 2) << out.error_text;
  EXPECT_EQ(out.airspaces[0].class_text, "");
  EXPECT_EQ(out.airspaces[0].class_code, AIRSPACE_CLASS_A);
  EXPECT_EQ(out.airspaces[1].class_code, AIRSPACE_CLASS_CTR);
  EXPECT_EQ(out.airspaces[1].start_line, 3);
}

TEST(OpenAirReader, EmptyClassIsRead) {
  // What the writer makes of an airspace without a class reads back.
  OpenAirParse out;
  ASSERT_EQ(parse("AC \nAN One\nDP 47N 8E\nAC\nAN Two\nDP 46N 8E\n", out), 2) << out.error_text;
  EXPECT_EQ(out.airspaces[0].class_text, "");
  EXPECT_EQ(out.airspaces[1].name, "Two");
}

TEST(OpenAirReader, ClassCodes) {
  struct Case {
    const char* text;
    AirspaceClass code;
  } cases[] = {
      {"a", AIRSPACE_CLASS_A},       {"B", AIRSPACE_CLASS_B},     {"C", AIRSPACE_CLASS_C},
      {"d", AIRSPACE_CLASS_D},       {"E", AIRSPACE_CLASS_E},     {"P", AIRSPACE_CLASS_P},
      {"Q", AIRSPACE_CLASS_Q},       {"R", AIRSPACE_CLASS_R},     {"W", AIRSPACE_CLASS_W},
      {"Ctr", AIRSPACE_CLASS_CTR},   {"CTZ", AIRSPACE_CLASS_CTZ}, {"GP", AIRSPACE_CLASS_GP},
      {"TMZ", AIRSPACE_CLASS_OTHER}, {"", AIRSPACE_CLASS_A}};
  for (const Case& c : cases) {
    const AirspaceRecord a = only(std::string("AC ") + c.text + "\nAN X\n" + kPoint);
    EXPECT_EQ(a.class_code, c.code) << c.text;
  }
}

TEST(OpenAirReader, DisplayAndExtensionRecordsAreSkipped) {
  const AirspaceRecord a = only(
      "AC C\nAN Skips\nAT 47N 8E\nSP 0,1,0,0,255\nSB 255,0,0\nAY TMZ\nAF 123.450\nAG Tower\n"
      "AX 7000\nAA 2024-01-01T00:00Z/2024-12-31T23:59Z\nAR 130.125 MHz\n" +
      std::string(kPoint));
  EXPECT_EQ(a.elements.size(), 1u);
}

TEST(OpenAirReader, TerminatedOutline) {
  OpenAirParse out;
  // After TC the state is closed: the end checks nothing more.
  ASSERT_EQ(parse("AN A\nDP 47N 8E\nTC\n", out), 1) << out.error_text;
  ASSERT_EQ(parse("AN A\nDP 47N 8E\nTO\nAN B\nDP 46N 8E\nV X=46N 8E", out), -1);
  EXPECT_EQ(out.error_text, "Missing DB or DC segment (line 6)");
}

TEST(OpenAirReader, ArcStates) {
  // One centre, one arc: the state allows a DP after it.
  EXPECT_EQ(only("AN A\nV X=47N 8E\nDA 1,0,90\nDP 47N 8E\n").elements.size(), 2u);
  // A V X= after one arc starts a new centre.
  EXPECT_EQ(only("AN A\nV X=47N 8E\nDA 1,0,90\nV X=46N 8E\nDA 1,0,90\n").elements.size(), 2u);
  // Two arcs on one centre, then a circle on it.
  EXPECT_EQ(only("AN A\nV X=47N 8E\nDA 1,0,90\nDA 1,90,180\nDC 1\n").elements.size(), 3u);
}

TEST(OpenAirReader, DyDropsTheAirspaceAndSkipsItsRecords) {
  OpenAirParse out;
  // The first airspace is dropped: what follows it up to the next AN has
  // nothing to act on and is skipped (no crash, no error).
  ASSERT_EQ(parse("AN Gone\nDP 47N 8E\nDY 1\nAH 5000\nDP 47N 8E\nXX junk\nV X=1\n"
                  "AN Kept\nAH 1000\nDP 46N 8E\nDP 46.1N 8E\n",
                  out),
            1)
      << out.error_text;
  EXPECT_EQ(out.airspaces[0].name, "Kept");
  EXPECT_EQ(out.airspaces[0].elements.size(), 2u);
  EXPECT_EQ(out.dy_start_lines, std::vector<int>{1});

  // A later airspace dropped by DY: the records behind the DY do not land in
  // the airspace before it.
  ASSERT_EQ(parse("AN One\nAL GND\nDP 47N 8E\nAN Two\nDP 46N 8E\nDY\nAL 5000\nDP 1N 1E\nDY\n"
                  "AN Three\nDP 45N 8E\n",
                  out),
            2)
      << out.error_text;
  EXPECT_EQ(out.airspaces[0].name, "One");
  EXPECT_EQ(out.airspaces[0].floor_text, "GND");
  EXPECT_EQ(out.airspaces[0].elements.size(), 1u);
  EXPECT_EQ(out.airspaces[1].name, "Three");
  EXPECT_EQ(out.dy_start_lines, std::vector<int>{4});
  EXPECT_EQ(openair_dy_notification_text(4), "CTR at line 4:  DY record (not implemented)");
}

TEST(OpenAirReader, LastLineWithoutLineEnd) {
  for (const char* end : {"", "\n", "\r\n", "\r"}) {
    const AirspaceRecord a = only(std::string("AN A\nAH 2000ft\nDP 47N 8E\nDP 47.1N 8E") + end);
    EXPECT_EQ(a.elements.size(), 2u) << end;
  }
  // The last line's record is read also when it is the only one of its kind.
  EXPECT_EQ(only("AN A\nDP 47N 8E\nAH 2000ft").ceiling_text, "2000 ft");
}

TEST(OpenAirReader, HundredElements) {
  std::string text = "AC C\nAN Many\nAL GND\nAH FL100\n";
  for (int i = 0; i < 100; ++i) {
    text += "DP 47:" + std::to_string(i / 60) + ":" + std::to_string(i % 60) + " N 008:00:00 E\n";
  }
  const AirspaceRecord a = only(text);
  ASSERT_EQ(a.elements.size(), 100u);
  EXPECT_NEAR(a.elements[99].latitude, 47 + 1.0 / 60 + 39.0 / 3600, 1e-12);
}

TEST(OpenAirReader, NamesAndTheirEncodings) {
  // UTF-8 stays; a file that is not UTF-8 is read as Windows-1252.
  EXPECT_EQ(only("AN Z\xC3\xBCrich \xE2\x82\xAC\nDP 47N 8E\n").name, "Z\xC3\xBCrich \xE2\x82\xAC");
  EXPECT_EQ(only("AN Z\xFCrich \x80\nDP 47N 8E\n").name, "Z\xC3\xBCrich \xE2\x82\xAC");
  // 50 characters, cut on a character boundary.
  std::string long_name;
  for (int i = 0; i < 60; ++i) long_name += "\xC3\xA9";
  const AirspaceRecord a = only("AN " + long_name + "\nDP 47N 8E\n");
  EXPECT_EQ(a.name.size(), 100u);
  EXPECT_EQ(a.name_length, 50);
  // The class is cut at 10 characters.
  EXPECT_EQ(only("AC ABCDEFGHIJKLMN\nAN A\nDP 47N 8E\n").class_text, "ABCDEFGHIJ");
  // A NUL ends the text.
  EXPECT_EQ(only(std::string("AN A\nDP 47N 8E\n\0XX junk\n", 24)).elements.size(), 1u);
}

TEST(OpenAirReader, EqualNames) {
  OpenAirParse out;
  ASSERT_EQ(parse("AN ZURICH\nDP 1N 1E\nAN Other\nDP 1N 1E\nAN ZURICH\nDP 1N 1E\nAN ZURICH\n"
                  "DP 1N 1E\n",
                  out),
            4);
  ASSERT_TRUE(airspace_has_duplicate_names(out.airspaces));
  EXPECT_EQ(airspace_fix_duplicate_names(out.airspaces), 2);
  EXPECT_EQ(out.airspaces[0].name, "ZURICH");
  EXPECT_EQ(out.airspaces[2].name, "ZURICH(1)");
  EXPECT_EQ(out.airspaces[3].name, "ZURICH(2)");
  EXPECT_FALSE(airspace_has_duplicate_names(out.airspaces));

  // A 50-character name is cut to make room for its suffix.
  const std::string fifty(50, 'N');
  ASSERT_EQ(parse("AN " + fifty + "\nDP 1N 1E\nAN " + fifty + "\nDP 1N 1E\n", out), 2);
  airspace_fix_duplicate_names(out.airspaces);
  EXPECT_EQ(out.airspaces[1].name, std::string(47, 'N') + "(1)");
  EXPECT_EQ(out.airspaces[1].name_length, 50);
}

}  // namespace
}  // namespace kestrix
