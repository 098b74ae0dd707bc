// The Brauniger/Flytec sentences without a port: requests, the model table
// and the list gate, the product and flight-list decoders, the IGC line
// parser with its day rollover, the waypoint parser and the upload sentence.
#include "drivers/brauniger/brauniger_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/timebase.h"

namespace kestrix {
namespace {

// "$body*hh" without the line end: what the line assembler hands on.
std::string line_of(const std::string& body) {
  std::string s = brauniger_sentence(body);
  return s.substr(0, s.size() - 2);
}

uint32_t stamp(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  SystemTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(mo);
  t.day = static_cast<uint16_t>(d);
  t.hour = static_cast<uint16_t>(h);
  t.minute = static_cast<uint16_t>(mi);
  t.second = static_cast<uint16_t>(s);
  TimeStamp out;
  EXPECT_EQ(systemtime_to_timestamp(t, out), 0);
  return out.seconds;
}

TEST(BraunigerRequests, FixedRequestsCarryTheirChecksums) {
  EXPECT_EQ(brauniger_request("PBRSNP,"), kBraunigerProductRequest);
  EXPECT_EQ(brauniger_request("PBRTL,"), kBraunigerFlightListRequest);
  EXPECT_EQ(brauniger_request("PBRIGC,"), kBraunigerLatestFlightRequest);
  EXPECT_EQ(brauniger_request("PBRWPS,"), kBraunigerWaypointsRequest);
  EXPECT_EQ(brauniger_request("PBRCTR,"), kBraunigerCtrRequest);
}

TEST(BraunigerRequests, FlightRequestIsTwoDigitsAndRefusesHundred) {
  EXPECT_EQ(brauniger_flight_request(7), std::string("\x11$PBRTR,07*6D\r\n"));
  EXPECT_EQ(brauniger_flight_request(0), std::string("\x11$PBRTR,00*6A\r\n"));
  EXPECT_EQ(brauniger_flight_request(99).value().substr(0, 10), "\x11$PBRTR,99");
  EXPECT_FALSE(brauniger_flight_request(100));
  EXPECT_FALSE(brauniger_flight_request(254));
  EXPECT_FALSE(brauniger_flight_request(-1));
}

TEST(BraunigerFieldText, FramingAndControlCharactersBecomeBlanks) {
  EXPECT_EQ(brauniger_field_text("A,B*C$D!E\\F^G~H\r\nI", 40), "A B C D E F G H  I");
  // Characters are counted, not bytes: one blank per non-ASCII character.
  EXPECT_EQ(brauniger_field_text("Z\xC3\xBCrich", 40), "Z rich");
  EXPECT_EQ(brauniger_padded_field("\xC3\xBC\xC3\xBC\xC3\xBC", 5), "     ");
  EXPECT_EQ(brauniger_padded_field("ABCDEFGHIJKLMNOPQRST", 17), "ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(brauniger_padded_field("ABCDE", 17), "ABCDE            ");
}

TEST(BraunigerModels, DisplayNameAndListGate) {
  struct Case {
    const char* device;
    const char* version;
    const char* model;
    bool list;
  } cases[] = {
      {"COMPEO", "2.19", "Compeo", false},
      {"COMPEO", "2.20", "Compeo", true},
      {"COMPETINO", "1.2", "Competino", true},  // "1.2" is greater than "1.13" as text
      {"COMPETINO", "1.13", "Competino", false},
      {"5020", "1.14", "5020", true},
      {"5030", "2.19", "5030", false},
      {"GALILEO", "3.00", "Galileo", true},
      {"COMPEO+", "0.01", "Compeo+", true},
      {"COMPETINO+", "", "Competino+", true},
      {"6020", "1.0", "6020", true},
      {"6030", "1.0", "6030", true},
      {"COMPEO+ 2", "9.99", "Compeo+", false},  // substring for the name, exact for the gate
      {"XC-BOX", "9.99", "Unknown", false},
  };
  for (const Case& c : cases) {
    BraunigerProduct product;
    product.device_name = c.device;
    product.software_version = c.version;
    EXPECT_STREQ(brauniger_model_name(c.device), c.model) << c.device;
    EXPECT_EQ(brauniger_flight_list_available(product), c.list) << c.device << " " << c.version;
  }
}

TEST(BraunigerProductReply, DecodesFieldsAndRefusesAMissingPilot) {
  BraunigerProduct p;
  ASSERT_EQ(brauniger_decode_product(line_of("PBRSNP,compeo+,J\xFCrg   Muster ,1234567,2.34"), p),
            1);
  EXPECT_EQ(p.device_name, "COMPEO+");
  EXPECT_EQ(p.pilot_name, "J\xC3\xBCrg Muster");
  EXPECT_EQ(p.serial_number, "1234567");
  EXPECT_EQ(p.software_version, "2.34");
  EXPECT_EQ(brauniger_product_line(p), "COMPEO+, SN1234567, SW2.34");
  EXPECT_EQ(brauniger_identity(p), "COMPEO+ SN1234567 SW2.34");
  EXPECT_EQ(brauniger_instrument_product_line(p), "Compeo+: 1234567");

  ASSERT_EQ(brauniger_decode_product(
                line_of("PBRSNP,A VERY LONG DEVICE NAME X,P,123456789,1.2345678"), p),
            1);
  EXPECT_EQ(p.device_name, "A VERY LONG DEVI");
  EXPECT_EQ(p.serial_number, "1234567");
  EXPECT_EQ(p.software_version, "1.2345");

  BraunigerProduct untouched;
  EXPECT_EQ(brauniger_decode_product(line_of("PBRSNP,COMPEO,  ,1,2.2"), untouched), -1);
  EXPECT_EQ(brauniger_decode_product(line_of("PBRTL,1,0,01.01.20,10:00:00,00:10:00"), untouched),
            0);
  EXPECT_EQ(brauniger_decode_product(line_of("PBRSNP,COMPEO,P,1"), untouched), 0);  // 4 fields
  std::string bad = line_of("PBRSNP,COMPEO,P,1,2.2");
  bad.back() = bad.back() == '0' ? '1' : '0';
  EXPECT_EQ(brauniger_decode_product(bad, untouched), 0);
  EXPECT_TRUE(untouched.device_name.empty());
}

TEST(BraunigerLineAssembler, KeepsTheDollarAndEndsAtLf) {
  BraunigerLineAssembler lines(80);
  std::string text = "junk$PBRTL,1*00\r\nxx$AB\r\r\n$" + std::string(100, 'x') + "\r\n";
  std::vector<std::string> got;
  for (char c : text) {
    if (lines.feed(static_cast<uint8_t>(c))) got.push_back(lines.line());
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "$PBRTL,1*00");
  EXPECT_EQ(got[1], "$AB");
  EXPECT_EQ(got[2].size(), 80u);
}

TEST(BraunigerFlightList, LinesAndTheirErrors) {
  struct Case {
    std::string line;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {line_of("PBRTL,3,2,14.07.23,10:05:00,01:05:03"), nullptr},
      {line_of("PBRTL,3,2,14.07.23,10:05:00"), "NMEA line parse error"},
      {"$PBRTL,3,2,14.07.23,10:05:00,01:05:03*00", "NMEA line parse error"},
      {line_of("PBRXX,3,2,14.07.23,10:05:00,01:05:03"), "Bad NMEA identifier"},
      {line_of("PBRTL,x,2,14.07.23,10:05:00,01:05:03"), "Bad track count parameter"},
      {line_of("PBRTL,3,-2,14.07.23,10:05:00,01:05:03"), "Bad track index parameter"},
      {line_of("PBRTL,3,2,14.7.23,10:05:00,01:05:03"), "Bad track date parameter"},
      {line_of("PBRTL,3,2,32.07.23,10:05:00,01:05:03"), "Bad track date parameter"},
      {line_of("PBRTL,3,2,14.07.23,24:05:00,01:05:03"), "Bad track time parameter"},
      {line_of("PBRTL,3,2,14.07.23,10:05:00,01:65:03"), "Bad track duration parameter"},
      // Index 255 and above: validated, the duration not looked at.
      {line_of("PBRTL,3,300,14.07.23,10:05:00,garbage"), nullptr},
      {line_of("PBRTL,3,300,14.07.23,10:5,garbage"), "Bad track time parameter"},
  };
  for (const Case& c : cases) {
    BraunigerFlightListEntry entry;
    std::string error;
    int r = brauniger_decode_flight_list_line(c.line, entry, error);
    if (c.error == nullptr) {
      EXPECT_EQ(r, 0) << c.line << " " << error;
    } else {
      EXPECT_EQ(r, -1) << c.line;
      EXPECT_EQ(error, c.error) << c.line;
    }
  }
  BraunigerFlightListEntry entry;
  std::string error;
  ASSERT_EQ(brauniger_decode_flight_list_line(line_of("PBRTL,3,2,14.07.23,10:05:00,01:05:03"),
                                              entry, error),
            0);
  EXPECT_EQ(entry.index, 2);
  EXPECT_EQ(entry.start_time, stamp(2023, 7, 14, 10, 5, 0));
  EXPECT_EQ(entry.duration, 3903u);
  ASSERT_EQ(
      brauniger_decode_flight_list_line(line_of("PBRTL,3,300,14.07.23,10:05:00,x"), entry, error),
      0);
  EXPECT_EQ(entry.index, 300);
  EXPECT_EQ(entry.duration, 0u);
}

// ---- IGC lines ------------------------------------------------------------------------------

std::string b_line(const char* hhmmss, const char* lat = "4712500N", const char* lon = "00830250E",
                   const char* pressure = "01234", const char* gnss = "01300") {
  return std::string("B") + hhmmss + lat + lon + "A" + pressure + gnss;
}

TEST(BraunigerIgcLine, ErrorCodes) {
  struct Case {
    std::string line;
    int code;
  } cases[] = {
      {"AFLY", -28},
      {"AFL#123", -29},
      {"AFLY06Z extra", 0},
      {b_line("100500").substr(0, 34), -24},
      {b_line("100500", "4712500N", "00830250E", "0x234"), -7},
      {b_line("100500", "4712500N", "00830250E", "01234", "013x0"), -7},
      {b_line("100500", "4712500N", "00830250X"), -12},
      {b_line("100500", "4712500N", "008302x0E"), -8},
      {b_line("100500", "4712500N", "0083x250E"), -9},
      {b_line("100500", "4712500N", "0x830250E"), -10},
      {b_line("100500", "4712500N", "18000000E"), -11},
      {b_line("100500", "4712500N", "17999999E"), -11},  // 179 deg 99 min is past the meridian
      {b_line("100500", "4712500X"), -17},
      {b_line("100500", "47125x0N"), -13},
      {b_line("100500", "471x500N"), -14},
      {b_line("100500", "4x12500N"), -15},
      {b_line("100500", "9000000N"), -16},
      {b_line("100500", "8999999N"), -16},
      {b_line("10050x"), -18},
      {b_line("100560"), -19},
      {b_line("100x00"), -20},
      {b_line("106000"), -21},
      {b_line("x00500"), -22},
      {b_line("240500"), -23},
      {"HFDTE1407", 0},  // too short to be a date line: ignored
      {"HFDTE14072", -23},
      {"HFDTE14072x", -1},
      {"HFDTE141323", -3},
      {"HFDTE14x723", -2},
      {"HFDTE000723", -5},
      {"HFDTEx40723", -4},
      {"HFDTE310223", -5},
      {"HFDTEDATE:140723,01", 0},
      {"LXXX anything", 0},
      {"G0123456789", 0},
  };
  for (const Case& c : cases) {
    BraunigerIgcState state;
    state.date_base = stamp(2023, 7, 14);
    TrackLog points;
    EXPECT_EQ(brauniger_igc_line_parse(state, c.line, points), c.code) << c.line;
  }
  BraunigerIgcState no_date;
  TrackLog points;
  EXPECT_EQ(brauniger_igc_line_parse(no_date, b_line("100500"), points), -25);
}

TEST(BraunigerIgcLine, FixValuesAndDayRollover) {
  BraunigerIgcState state;
  TrackLog points;
  ASSERT_EQ(brauniger_igc_line_parse(state, "AFLY06Z", points), 0);
  EXPECT_EQ(state.maker, "FLY");
  EXPECT_EQ(state.serial, "06Z");
  ASSERT_EQ(brauniger_igc_line_parse(state, "HFDTEDATE:140723,01", points), 0);
  ASSERT_EQ(brauniger_igc_line_parse(
                state, b_line("235950", "4712500S", "00830250W", "-0012", "-0005"), points),
            0);
  ASSERT_EQ(brauniger_igc_line_parse(state, b_line("000005"), points), 0);
  ASSERT_EQ(brauniger_igc_line_parse(state, b_line("233005"), points), 0);  // earlier, no new day
  ASSERT_EQ(brauniger_igc_line_parse(state, "G123", points), 0);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].time.seconds, stamp(2023, 7, 14, 23, 59, 50));
  EXPECT_EQ(points[1].time.seconds - points[0].time.seconds, 15u);
  EXPECT_EQ(points[2].time.seconds, stamp(2023, 7, 15, 23, 30, 5));
  EXPECT_EQ(points[0].flags, TRACK_POINT_SEGMENT_START);
  EXPECT_EQ(points[1].flags, 0u);
  EXPECT_EQ(points[0].altitude_pressure, -12);
  EXPECT_EQ(points[0].altitude_gnss, -50);
  EXPECT_EQ(points[1].altitude_gnss, 13000);
  EXPECT_EQ(points[1].altitude_pressure, 1234);
  // 47 deg 12.500 min = 2832500 thousandths of a minute.
  EXPECT_NEAR(semicircles_to_degrees(points[1].position.latitude), 47 + 12.5 / 60, 1e-7);
  EXPECT_NEAR(semicircles_to_degrees(points[1].position.longitude), 8 + 30.25 / 60, 1e-7);
  EXPECT_NEAR(semicircles_to_degrees(points[0].position.latitude), -(47 + 12.5 / 60), 1e-7);
  EXPECT_NEAR(semicircles_to_degrees(points[0].position.longitude), -(8 + 30.25 / 60), 1e-7);
  EXPECT_EQ(state.g_records, 1);
  EXPECT_EQ(state.first_time, points[0].time.seconds);
}

TEST(BraunigerIgcLine, BlanksInsideAFieldAreAccepted) {
  BraunigerIgcState state;
  state.date_base = stamp(2023, 7, 14);
  TrackLog points;
  ASSERT_EQ(brauniger_igc_line_parse(
                state, b_line("100500", "4712500N", "00830250E", "  123", " 1300"), points),
            0);
  EXPECT_EQ(points[0].altitude_pressure, 123);
}

TEST(BraunigerIgcReceiver, AssemblesLinesAndRefusesBadBytes) {
  BraunigerIgcReceiver receiver;
  std::string text =
      "AFLY06Z\r\nHFDTE140723\r\n\r\n" + b_line("100500") + "\r\n" + b_line("100501");
  int parsed = 0;
  for (char c : text) {
    auto r = receiver.feed(static_cast<uint8_t>(c));
    ASSERT_GE(r, 0);
    parsed += r == BraunigerIgcReceiver::kLineParsed;
  }
  EXPECT_EQ(parsed, 3);
  EXPECT_TRUE(receiver.inside_line());  // the last line has no end yet
  EXPECT_EQ(receiver.feed('\r'), BraunigerIgcReceiver::kMore);
  EXPECT_EQ(receiver.feed('\n'), BraunigerIgcReceiver::kLineParsed);
  EXPECT_FALSE(receiver.inside_line());
  EXPECT_EQ(receiver.points.size(), 2u);

  receiver.reset();
  EXPECT_EQ(receiver.feed('b'), BraunigerIgcReceiver::kBadRecordType);
  EXPECT_EQ(receiver.bad_byte(), 'b');

  // A 90-character line stops at the limit.
  receiver.reset();
  std::string longline = "L" + std::string(89, 'x') + "\r\n";
  BraunigerIgcReceiver::Result last = BraunigerIgcReceiver::kMore;
  size_t fed = 0;
  for (char c : longline) {
    ++fed;
    last = receiver.feed(static_cast<uint8_t>(c));
    if (last < 0) break;
  }
  EXPECT_EQ(last, BraunigerIgcReceiver::kTooLong);
  EXPECT_EQ(fed, kBraunigerIgcLineLimit + 1);

  receiver.reset();
  std::string bad = "HFDTE140723\n" + b_line("100560") + "\n";
  last = BraunigerIgcReceiver::kMore;
  for (char c : bad) {
    last = receiver.feed(static_cast<uint8_t>(c));
    if (last < 0) break;
  }
  EXPECT_EQ(last, BraunigerIgcReceiver::kFormatError);
  EXPECT_EQ(receiver.format_error(), -19);
}

// ---- Waypoints --------------------------------------------------------------------------------

// Feeds a whole text: the results of the completed waypoints, or the first error.
int feed_waypoints(BraunigerWaypointParser& parser, const std::string& text, int* completed) {
  *completed = 0;
  for (char c : text) {
    int r = brauniger_waypoint_byte(parser, static_cast<uint8_t>(c));
    if (r < 0) return r;
    if (r == 0) ++*completed;
  }
  return 1;
}

TEST(BraunigerWaypoints, ParsesTheSentence) {
  BraunigerWaypointParser parser;
  int completed = 0;
  ASSERT_EQ(feed_waypoints(
                parser, "noise" + brauniger_sentence("PBRWPS,4712.500,N,00830.250,E,ABC,NAME,1234"),
                &completed),
            1);
  ASSERT_EQ(completed, 1);
  Waypoint w;
  ASSERT_TRUE(brauniger_waypoint_from_parser(parser, 1234567, w));
  EXPECT_NEAR(semicircles_to_degrees(w.position.latitude), 47 + 12.5 / 60, 1e-7);
  EXPECT_NEAR(semicircles_to_degrees(w.position.longitude), 8 + 30.25 / 60, 1e-7);
  GeoRad rad = brauniger_waypoint_parser_position(parser);
  EXPECT_NEAR(rad.latitude, (47 + 12.5 / 60) * kPi / 180, 1e-12);
  EXPECT_EQ(w.id, "ABC");
  EXPECT_EQ(w.name, "NAME");
  EXPECT_EQ(w.altitude, 1234);
  EXPECT_EQ(w.time, 1234567u);
  EXPECT_EQ(w.kind, WAYPOINT_POINT);
}

TEST(BraunigerWaypoints, VariantsOfTheSentence) {
  struct Case {
    std::string body;
    double lat, lon;
    const char* id;
    const char* name;
    int altitude;
  } cases[] = {
      // without an ID: the name's first word, at most 6 characters, upper case
      {"PBRWPS,4712.5,S,00830,W,,lucerne north  ,-12", -(47 + 12.5 / 60), -8.5, "LUCERN",
       "LUCERNE NORTH", -12},
      // no hemispheres, whole minutes
      {"PBRWPS,4712,,00830,,X1,N,0", 47.2, 8.5, "X1", "N", 0},
      // no name, no altitude
      {"PBRWPS,0000.000,N,00000.000,E,ID", 0, 0, "ID", "", 0},
      {"PBRWPS,0000.000,N,00000.000,E,,,0", 0, 0, "Z", "", 0},
  };
  for (const Case& c : cases) {
    BraunigerWaypointParser parser;
    int completed = 0;
    ASSERT_EQ(feed_waypoints(parser, brauniger_sentence(c.body), &completed), 1) << c.body;
    ASSERT_EQ(completed, 1) << c.body;
    Waypoint w;
    ASSERT_TRUE(brauniger_waypoint_from_parser(parser, 0, w));
    EXPECT_NEAR(semicircles_to_degrees(w.position.latitude), c.lat, 1e-7) << c.body;
    EXPECT_NEAR(semicircles_to_degrees(w.position.longitude), c.lon, 1e-7) << c.body;
    EXPECT_EQ(w.id, c.id) << c.body;
    EXPECT_EQ(w.name, c.name) << c.body;
    EXPECT_EQ(w.altitude, c.altitude) << c.body;
  }
}

TEST(BraunigerWaypoints, ErrorCodes) {
  auto with_sum = [](const std::string& body) { return brauniger_sentence(body); };
  struct Case {
    std::string text;
    int code;
  } cases[] = {
      {"$PBRWPS,89600", -1},
      {"$PBRWPS,47x", -2},
      {"$PBRWPS,4712.5x", -3},
      {"$PBRWPS,4712.5,X", -4},
      {"$PBRWPS,4712.5,NN", -5},
      {"$PBRWPS,4712.5,N,179600", -6},
      {"$PBRWPS,4712.5,N,0083x", -7},
      {"$PBRWPS,4712.5,N,0083.2x", -8},
      {"$PBRWPS,4712.5,N,0083.2,X", -9},
      {"$PBRWPS,4712.5,N,0083.2,EE", -10},
      {"$PBRWPS,4712.5,N,0083.2,E,AB\r", -11},
      {"$PBRWPS,4712.5,N,0083.2,E,ABCDEFG", -12},
      {"$PBRWPS,4712.5,N,0083.2,E,AB,NA\n", -13},
      {"$PBRWPS,4712.5,N,0083.2,E,AB,ABCDEFGHIJKLMNOPQR", -14},
      {"$PBRWPS,4712.5,N,0083.2,E,AB,N,1-", -15},
      {"$PBRWPS,4712.5,N,0083.2,E,AB,N,*", -15},
      {"$PBRWPS,4712.5,N,0083.2,E,AB,N,123456", -16},
      {"$PBRWPS,4712.5,N,0083.2,E,AB,N,1*a", -17},
      {"$PBRWPS,4712.5,N,0083.2,E,AB,N,1*0g", -18},
      {"$PBRWPS,4712.5,N,0083.2,E,AB,N,1*00\n", -19},
      {"$PBRWPS,4712.5,N,0083.2,E,AB,N,1*00\r\r", -21},
  };
  for (const Case& c : cases) {
    BraunigerWaypointParser parser;
    int completed = 0;
    EXPECT_EQ(feed_waypoints(parser, c.text, &completed), c.code) << c.text;
  }
  std::string bad = with_sum("PBRWPS,4712.5,N,0083.2,E,AB,N,1");
  bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';
  BraunigerWaypointParser parser;
  int completed = 0;
  EXPECT_EQ(feed_waypoints(parser, bad, &completed), -20);
  // A sentence of another kind is skipped, and the prefix restarts at '$'.
  parser = BraunigerWaypointParser{};
  EXPECT_EQ(feed_waypoints(
                parser, "$PBRXX,1*00\r\n$PB$" + with_sum("PBRWPS,0100,N,00100,E,A,B,1").substr(1),
                &completed),
            1);
  EXPECT_EQ(completed, 1);
}

TEST(BraunigerWaypoints, UploadSentence) {
  Waypoint w;
  w.position = GeoSemi{*degrees_to_semicircles(47 + 12.5 / 60, true),
                       *degrees_to_semicircles(-(8 + 30.25 / 60), false)};
  waypoint_set_name(w, "ABCDEFGHIJKLMNOPQRST");
  w.altitude = -5;
  EXPECT_EQ(brauniger_waypoint_upload_sentence(w),
            brauniger_sentence("PBRWPR,4712.500,N,00830.250,W,,ABCDEFGHIJKLMNOPQ,0000"));
  w.position = GeoSemi{*degrees_to_semicircles(-0.5, true), *degrees_to_semicircles(179.5, false)};
  waypoint_set_name(w, "A,B*C$D\r\n");
  w.altitude = 12345;
  EXPECT_EQ(brauniger_waypoint_upload_sentence(w),
            brauniger_sentence("PBRWPR,0030.000,S,17930.000,E,,A B C D          ,9999"));
  // What the program sends reads back through the waypoint parser of the download.
  std::string sent = brauniger_waypoint_upload_sentence(w);
  sent.replace(0, 7, "$PBRWPS");
  sent = brauniger_sentence(sent.substr(1, sent.find('*') - 1));
  BraunigerWaypointParser parser;
  int completed = 0;
  ASSERT_EQ(feed_waypoints(parser, sent, &completed), 1);
  EXPECT_EQ(completed, 1);
}

}  // namespace
}  // namespace kestrix
