// The IQ Basic / Flytec 6015 lines without a port.
#include "drivers/iqbasic/iqbasic_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/geodesy.h"
#include "core/timebase.h"

namespace kestrix {
namespace {

// Pairs are read lowest byte first: "71040000" gives 0x71 + 0x04 * 256 = 1137. Leading blanks are
// skipped and letters count in either case, but a blank inside, an odd digit or an empty text
// fails.
TEST(IqBasicProtocol, HexPairs) {
  struct Case {
    const char* text;
    int result;
    uint32_t value;
  } cases[] = {
      {"71040000", 0, 1137}, {"5104", 0, 1105},           {"00", 0, 0},   {"  ff", 0, 255},
      {"aBcD", 0, 0xCDAB},   {"FFFFFFFF", 0, 0xFFFFFFFF}, {"710", -1, 0}, {"", -1, 0},
      {"7G", -1, 0},         {"0102030405", -1, 0},  // a fifth pair cannot fit
      {"71 04", -1, 0},
  };
  for (const Case& c : cases) {
    // No case expects 12345, so a parser that reports success without writing the value is caught.
    // After a failure the value is not checked.
    uint32_t value = 12345;
    EXPECT_EQ(iqbasic_parse_hex_le(c.text, value), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// The decoder fails in two ways, and the missing flag tells them apart: it is set when the reply
// carries the wrong prefix, and clear when the prefix fits but the hex digits do not.
TEST(IqBasicProtocol, ProductRepliesAndLine) {
  uint32_t value = 0;
  bool missing = false;
  EXPECT_EQ(iqbasic_decode_product_reply("RPA_00_71040000", "RPA_00_", value, missing), 0);
  EXPECT_EQ(value, 1137u);
  EXPECT_EQ(iqbasic_decode_product_reply("RPA_02_5104", "RPA_01_", value, missing), -1);
  EXPECT_TRUE(missing);
  EXPECT_EQ(iqbasic_decode_product_reply("RPA_01_0", "RPA_01_", value, missing), -1);
  // The call before left the flag true, so this also shows that the decoder clears it itself.
  EXPECT_FALSE(missing);
  EXPECT_STREQ(iqbasic_model_name(0), "6015");
  EXPECT_STREQ(iqbasic_model_name(1), "IQ-BASIC");
  // The version number is split by decimal places: 1105 is 1, 1 and 05, where the last two digits
  // keep their leading zero.
  EXPECT_EQ(iqbasic_product_line(0, 1105, 1137), "6015, SW 1.1.05, S/N 1137");
  EXPECT_EQ(iqbasic_product_line(1, 2317, 9), "IQ-BASIC, SW 2.3.17, S/N 9");
}

TEST(IqBasicProtocol, TrackRequests) {
  // The track number goes out as two uppercase hex digits, so 44 becomes 2C and 255 is the highest
  // that fits.
  EXPECT_EQ(iqbasic_track_request(0), "ACT_21_00\r\n");
  EXPECT_EQ(iqbasic_track_request(44), "ACT_21_2C\r\n");
  EXPECT_EQ(iqbasic_track_request(255), "ACT_21_FF\r\n");
  // 300 would go out as its low byte (2C) and fetch track 44.
  EXPECT_FALSE(iqbasic_track_request(256));
  EXPECT_FALSE(iqbasic_track_request(300));
}

TEST(IqBasicProtocol, LineAssembly) {
  IqBasicLineAssembler lines;
  std::vector<std::string> got;
  // Only LF completes a line. What stands between CR and LF is dropped, as "junk" shows, and a
  // bare CR LF still yields an empty line.
  for (char c : std::string("RPA_00_71\r junk\nsecond\nthird\r\n\r\n")) {
    if (lines.feed(static_cast<uint8_t>(c))) got.push_back(lines.line());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"RPA_00_71", "second", "third", ""}));
  // At most 1000 characters are kept.
  std::string long_line(1500, 'x');
  // The 500 characters over the limit are dropped, not carried into another line. The text stays
  // readable after the LF that completed it.
  for (char c : long_line + "\n") lines.feed(static_cast<uint8_t>(c));
  EXPECT_EQ(lines.line().size(), 1000u);
}

TEST(IqBasicProtocol, TrackListLines) {
  IqBasicTrackListEntry entry;
  // The date is year, month, day, so 12.06.21 is 21 June 2012. The duration is hours, minutes and
  // seconds: 01:30:00 gives 5400. The fourth field is not evaluated and may even be empty.
  ASSERT_EQ(iqbasic_parse_track_list_line("3;12.06.21;10:15:00;x;01:30:00", entry), 0);
  EXPECT_EQ(entry.reference, 3u);
  EXPECT_EQ(entry.duration, 5400u);
  SystemTime t;
  timestamp_to_systemtime(TimeStamp{entry.start_time, 0}, t);
  EXPECT_EQ(t.year, 2012);
  EXPECT_EQ(t.month, 6);
  EXPECT_EQ(t.day, 21);
  EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, 10 * 3600 + 15 * 60);
  // Blanks before the date and times, more fields after the duration.
  EXPECT_EQ(iqbasic_parse_track_list_line("12; 23.07.14; 09:00:05;;  10:00:00;extra", entry), 0);
  EXPECT_EQ(entry.duration, 36000u);
  // In turn: no duration, a reference that is no number, month 13, hour 25, minute 60, an empty
  // reference and an empty line.
  for (const char* bad : {"3;12.06.21;10:15:00;x", "x;12.06.21;10:15:00;x;01:30:00",
                          "3;12.13.21;10:15:00;x;01:30:00", "3;12.06.21;25:15:00;x;01:30:00",
                          "3;12.06.21;10:15:00;x;01:60:00", ";12.06.21;10:15:00;x;01:30:00", ""}) {
    EXPECT_EQ(iqbasic_parse_track_list_line(bad, entry), -1) << bad;
  }
}

// The date is day, month, year, in the short or the long header form. Too few digits give -23,
// while a wrong character or an impossible date gives -1.
TEST(IqBasicProtocol, HfdteTakesOnlyDigits) {
  struct Case {
    const char* line;
    int result;
  } cases[] = {
      {"HFDTE150621", 0},  {"HFDTEDATE:150621,01", 0}, {"HFDTE1506 21", -1}, {"HFDTE000621", -1},
      {"HFDTE151321", -1}, {"HFDTE320621", -1},        {"HFDTE310221", -1},  // no such day
      {"HFDTE15062", -23}, {"HFDTEDATE:1506", -23},
  };
  for (const Case& c : cases) {
    BraunigerIgcState state;
    TrackLog points;
    EXPECT_EQ(iqbasic_igc_line_parse(state, c.line, points), c.result) << c.line;
  }
  // A second date line keeps the day count going.
  BraunigerIgcState state;
  TrackLog points;
  ASSERT_EQ(iqbasic_igc_line_parse(state, "HFDTE150621", points), 0);
  // This fix is at 23:59:50 and the next one at 00:00:10. The repeated date line between them
  // names the same day, so taking it at face value would put the second point almost a day before
  // the first instead of 20 seconds after it.
  ASSERT_EQ(iqbasic_igc_line_parse(state, "B2359504612345N00730500EA0100001100", points), 0);
  ASSERT_EQ(iqbasic_igc_line_parse(state, "HFDTE150621", points), 0);
  ASSERT_EQ(iqbasic_igc_line_parse(state, "B0000104612345N00730500EA0100001100", points), 0);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].time.seconds - points[0].time.seconds, 20u);
}

// A coordinate is a hemisphere letter, degrees, an apostrophe and decimal minutes: 46'12.345 is 46
// + 12.345 / 60 = 46.20575 degrees. S and W make it negative. The letter must suit the axis,
// minutes stay below 60, the poles and the 180 degree meridian are refused, and nothing may follow
// the minutes, not even a blank.
TEST(IqBasicProtocol, Coordinates) {
  constexpr double kDeg = kPi / 180.0;
  struct Case {
    const char* text;
    bool latitude;
    int result;
    double degrees;
  } cases[] = {
      {"N 46'12.345", true, 0, 46 + 12.345 / 60},
      {"E 007'30.5", false, 0, 7 + 30.5 / 60},
      {"  s  5 ' 3.5", true, 0, -(5 + 3.5 / 60)},
      {"w179'59.999", false, 0, -(179 + 59.999 / 60)},
      {"E 0'0", false, 0, 0},
      {"N 90'00.0", true, -1, 0},
      {"E 180'00.0", false, -1, 0},
      {"N 46'60.0", true, -1, 0},
      {"E 46'12.3", true, -1, 0},
      {"N 46 12.3", true, -1, 0},
      {"N 46'12.3x", true, -1, 0},
      {"N 46'12.3 ", true, -1, 0},
      {"N '12.3", true, -1, 0},
      {"", true, -1, 0},
  };
  for (const Case& c : cases) {
    double radians = 99;
    EXPECT_EQ(iqbasic_parse_coordinate(c.text, c.latitude, radians), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_NEAR(radians, c.degrees * kDeg, 1e-12) << c.text;
    }
  }
}

TEST(IqBasicProtocol, WaypointLines) {
  Waypoint w;
  GeoRad position;
  // One call fills two results: the waypoint with its position in semicircles, and the same
  // position in radians, which is held to a much tighter tolerance below.
  ASSERT_EQ(iqbasic_parse_waypoint_line("Top;N 46'12.345;E 007'30.5;2100", 77, w, position), 0);
  EXPECT_EQ(w.id, "TOP");
  EXPECT_EQ(w.name, "Top");
  EXPECT_EQ(w.altitude, 2100);
  EXPECT_EQ(w.time, 77u);
  EXPECT_NEAR(semicircles_to_degrees(w.position.latitude), 46 + 12.345 / 60, 1e-6);
  EXPECT_NEAR(semicircles_to_degrees(w.position.longitude), 7 + 30.5 / 60, 1e-6);
  EXPECT_NEAR(position.latitude, (46 + 12.345 / 60) * kPi / 180, 1e-12);

  // The name from Latin-1, blanks collapsed; the ID its first word.
  ASSERT_EQ(
      iqbasic_parse_waypoint_line("  Col  d\xe9 la Forclaz ;S 1'0;W 2'0;-12.5", 0, w, position), 0);
  EXPECT_EQ(w.name, "Col d\xc3\xa9 la Forclaz");
  EXPECT_EQ(w.id, "COL");
  EXPECT_EQ(w.altitude, -13);  // half away from zero
  // The altitude field may be left out and then counts as 0. The ID is the uppercased first word
  // cut to six characters.
  ASSERT_EQ(iqbasic_parse_waypoint_line("launchpoint7;N 1'0;E 2'0", 0, w, position), 0);
  EXPECT_EQ(w.id, "LAUNCH");
  EXPECT_EQ(w.altitude, 0);

  // A result of 1 marks the end of the list, in any letter case and with blanks around it. The
  // negative codes name the part that failed: -1 the name, -2 a missing field, -3 the altitude
  // (1e400 overflows a double), -4 the latitude, -5 the longitude.
  struct Case {
    const char* line;
    int result;
  } cases[] = {
      {"No Data", 1},
      {"done", 1},
      {" DONE ", 1},
      {"", -1},
      {"  ;N 1'0;E 1'0", -1},
      {"Top;N 46'12.345", -2},
      {"Top;N 1'0;E 1'0;x", -3},
      {"Top;N 1'0;E 1'0;1e400", -3},
      {"Top;N 90'00.0;E 0'0", -4},
      {"Top;N 1'0;E 180'0", -5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iqbasic_parse_waypoint_line(c.line, 0, w, position), c.result) << c.line;
  }
}

TEST(IqBasicProtocol, UploadLines) {
  Waypoint w;
  w.name = "Landing";
  w.altitude = 100;
  w.position.latitude = *degrees_to_semicircles(-(5 + 3.5 / 60), true);
  w.position.longitude = *degrees_to_semicircles(7.5, false);
  // The columns are fixed: the name is padded to 16 characters and the altitude right-aligned in
  // six. The minutes keep three decimals after the trip through semicircles.
  EXPECT_EQ(iqbasic_waypoint_upload_line(w),
            "Landing         ;S  05'03.500;E 007'30.000;   100;   400\r\n");
  // The framing characters of the line cannot reach it; the altitude is clamped.
  w.name = "A;B\r\nACT_20_xxxxxxxxxxxx";
  w.altitude = 12000;
  w.position.longitude = *degrees_to_semicircles(-(179 + 59.998 / 60), false);
  const std::string line = iqbasic_waypoint_upload_line(w);
  // The semicolon, CR and LF each turn into one blank, which keeps the length, and the name is
  // then cut at 16 characters. Otherwise the rest of the name would reach the device as a command
  // line of its own.
  EXPECT_EQ(line, "A B  ACT_20_xxxx;S  05'03.500;W 179'59.998; 10000;   400\r\n");
  w.altitude = -5000;
  EXPECT_NE(iqbasic_waypoint_upload_line(w).find("; -2000;"), std::string::npos);
}

}  // namespace
}  // namespace kestrix
