// The Top Navigator and XC Trainer decoders: MXP header and position lines,
// the binary waypoint record both ways, and the "TPT" waypoint lines.
#include "drivers/topnav/topnav_protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "core/timebase.h"
#include "sim/topnav_sim.h"

namespace kestrix {
namespace {

using sim::mxp_header;
using sim::mxp_position;
using sim::mxp_with_check;
using sim::MxpHeaderFields;

std::string body_of(const std::string& line) {
  return line.substr(0, line.size() - 4);  // without the check and CR LF
}
std::string content_of(const std::string& line) {
  return line.substr(0, line.size() - 2);
}

MxpParser parser_for(int32_t protocol, char format = '2') {
  MxpParser parser;
  parser.protocol_type = protocol;
  MxpHeaderFields header;
  header.id = protocol == PROTOCOL_XC_TRAINER_MXP ? "@xc" : "@tn";
  header.positions = 10;
  header.record_format = format;
  EXPECT_EQ(mxp_parse_header(parser, content_of(mxp_header(header))), 1);
  return parser;
}

TEST(MxpHeader, Faults) {
  struct Case {
    const char* what;
    std::string line;
    int code;
  };
  MxpHeaderFields header;
  header.positions = 3;
  const std::string good = content_of(mxp_header(header));
  auto changed = [&](size_t at, const std::string& with) {
    std::string body = body_of(mxp_header(header));
    body.replace(at, with.size(), with);
    return content_of(mxp_with_check(body));
  };
  std::string bad_check = good;
  bad_check[36] = bad_check[36] == '0' ? '1' : '0';
  std::string bad_check_format = good;
  bad_check_format[37] = 'g';
  const Case cases[] = {
      {"37 characters", good.substr(0, 37), -2},
      {"check not hex", bad_check_format, -3},
      {"check differs", bad_check, -4},
      {"an XC Trainer's header", changed(0, "@xc"), -5},
      {"serial not hex", changed(7, "12G4"), -17},
      {"date not decimal", changed(13, "2a"), -6},
      {"month 13", changed(15, "13"), -7},
      {"hour 25", changed(19, "25"), -7},
      {"geodetic id 2", changed(25, "02"), -8},
      {"count not hex", changed(27, "00x3"), -9},
      {"interval not hex", changed(31, "z1"), -10},
      {"no positions", changed(27, "0000"), 0},
      {"hour 24 is taken", changed(19, "24"), 1},
  };
  for (const Case& c : cases) {
    MxpParser parser;
    parser.protocol_type = PROTOCOL_TOP_NAVIGATOR_MXP;
    EXPECT_EQ(mxp_parse_header(parser, c.line), c.code) << c.what;
  }
}

TEST(MxpHeader, IdentityAndFields) {
  MxpHeaderFields header;
  header.version = "2345";
  header.serial = 0x00FF;
  header.positions = 0x0120;
  MxpParser parser;
  parser.protocol_type = PROTOCOL_TOP_NAVIGATOR_MXP;
  ASSERT_EQ(mxp_parse_header(parser, content_of(mxp_header(header))), 1);
  EXPECT_EQ(parser.identity, "Top Navigator V2.345, S/N 255");
  EXPECT_EQ(parser.positions, 0x120);
  EXPECT_EQ(parser.record_format, 2);
  EXPECT_EQ(parser.start_time, calendar_to_seconds(2023, 7, 14, 10, 30, 0));

  header.id = "@xc";
  header.record_format = '7';
  parser = MxpParser{};
  parser.protocol_type = PROTOCOL_XC_TRAINER_MXP;
  ASSERT_EQ(mxp_parse_header(parser, content_of(mxp_header(header))), 1);
  EXPECT_EQ(parser.identity, "XC Trainer V2.3-45, S/N 255");
  EXPECT_EQ(parser.record_format, 0);
}

TEST(MxpPosition, Faults) {
  struct Case {
    const char* what;
    std::string line;
    int code;
  };
  const std::string good = content_of(mxp_position(0, 0, 0, 0, 100, 200, '2'));
  auto changed = [&](size_t at, const std::string& with) {
    std::string body = body_of(mxp_position(0, 0, 0, 0, 100, 200, '2'));
    body.replace(at, with.size(), with);
    return content_of(mxp_with_check(body));
  };
  const Case cases[] = {
      {"31 characters", good.substr(0, 31), -2},
      {"check differs", changed(0, "0000").substr(0, 30) + "00", -4},
      {"record not hex", changed(0, "00x0"), -11},
      {"first record numbered 2", changed(0, "0002"), -12},
      {"offset not hex", changed(4, "00-0"), -13},
      {"valid flag not hex", changed(8, "0z"), -18},
      {"latitude not hex", changed(10, "00000g"), -14},
      {"latitude beyond the pole", changed(10, "210000"), -14},
      {"altitude not hex", changed(22, "00 0"), -15},
      {"GNSS altitude not hex", changed(26, "00*0"), -15},
  };
  for (const Case& c : cases) {
    MxpParser parser = parser_for(PROTOCOL_TOP_NAVIGATOR_MXP);
    EXPECT_EQ(mxp_parse_position_record(parser, c.line), c.code) << c.what;
  }
}

TEST(MxpPosition, SequenceTimesAndValues) {
  MxpParser parser = parser_for(PROTOCOL_TOP_NAVIGATOR_MXP);
  parser.utc_offset = 3600;
  const int64_t start = parser.start_time;
  ASSERT_EQ(mxp_parse_position_record(
                parser, content_of(mxp_position(1, 0, -1, 0xFE0000 - 0x1000000, -5, 300, '2'))),
            1);
  // Record 1 started the count: 2 must follow.
  EXPECT_EQ(mxp_parse_position_record(parser, content_of(mxp_position(3, 1, 0, 0, 0, 0, '2'))),
            -12);
  ASSERT_EQ(mxp_parse_position_record(parser, content_of(mxp_position(2, 65530, 0, 0, 0, 0, '2'))),
            1);
  // The 16-bit offset wraps after 65535 s.
  ASSERT_EQ(mxp_parse_position_record(parser, content_of(mxp_position(3, 5, 0, 0, 0, 0, '2'))), 1);
  ASSERT_EQ(parser.points.size(), 3u);
  const TrackPoint& first = parser.points[0];
  EXPECT_EQ(first.time.seconds, start - 3600);  // a Top Navigator's local time
  EXPECT_EQ(first.flags, 1u);
  EXPECT_EQ(first.position.latitude, -497);        // FFFFFF: minus one unit
  EXPECT_EQ(first.position.longitude, -65156245);  // FE0000: a first digit of 8 or more is negative
  EXPECT_EQ(first.altitude_pressure, -5);
  EXPECT_EQ(first.altitude_gnss, 3000);
  EXPECT_EQ(parser.points[1].flags, 0u);
  EXPECT_EQ(parser.points[2].time.seconds, start - 3600 + 65536 + 5);

  // An XC Trainer's times are not shifted; format 1 carries GNSS altitudes.
  MxpParser xc = parser_for(PROTOCOL_XC_TRAINER_MXP, '1');
  xc.utc_offset = 3600;
  ASSERT_EQ(
      mxp_parse_position_record(xc, content_of(mxp_position(0, 7, 24000, 48000, 812, 0, '1'))), 1);
  EXPECT_EQ(xc.points[0].time.seconds, xc.start_time + 7);
  EXPECT_EQ(xc.points[0].altitude_gnss, 8120);
  EXPECT_EQ(xc.points[0].altitude_pressure, 0);
  EXPECT_EQ(xc.points[0].position.latitude, 11930465);  // one degree
  // Too short for format 1 is shorter than 28.
  EXPECT_EQ(
      mxp_parse_position_record(xc, content_of(mxp_position(1, 8, 0, 0, 0, 0, '1')).substr(0, 27)),
      -2);
}

TEST(MxpPosition, TheLastAnnouncedPositionEndsTheLog) {
  MxpParser parser;
  parser.protocol_type = PROTOCOL_TOP_NAVIGATOR_MXP;
  MxpHeaderFields header;
  header.positions = 2;
  ASSERT_EQ(mxp_parse_header(parser, content_of(mxp_header(header))), 1);
  EXPECT_EQ(mxp_parse_position_record(parser, content_of(mxp_position(0, 0, 0, 0, 0, 0, '2'))), 1);
  EXPECT_EQ(mxp_parse_position_record(parser, content_of(mxp_position(1, 1, 0, 0, 0, 0, '2'))), 0);
}

TEST(MxpDecodeErrors, Texts) {
  EXPECT_STREQ(mxp_decode_error_text(-1), "E202 Too long line");
  EXPECT_STREQ(mxp_decode_error_text(-12), "E202 Bad record number sequence");
  EXPECT_STREQ(mxp_decode_error_text(-18), "E202 Bad GPS pos. valid entry");
  EXPECT_STREQ(mxp_decode_error_text(-19), "E202 Unknown error");
  EXPECT_STREQ(mxp_decode_error_text(0), "E202 Unknown error");
}

TEST(XcTrainerRecord, Decode) {
  sim::Bytes record = sim::xctrainer_record("hUt\xE9-12 Top", 1234, 276000, -48000);
  Waypoint waypoint;
  ASSERT_EQ(xctrainer_decode_waypoint(record, 777, waypoint), 0);
  EXPECT_EQ(waypoint.altitude, 1234);
  EXPECT_EQ(waypoint.name, "hUt\xC3\xA9-12 Top");  // Latin-1 decoded
  EXPECT_EQ(waypoint.id, "HUT--1");                // the program's ID characters
  EXPECT_EQ(waypoint.time, 777u);
  EXPECT_EQ(waypoint.position.latitude, 548801377);
  EXPECT_EQ(waypoint.position.longitude, -95443718);

  struct Case {
    size_t at;
    int code;
  };
  for (const Case c : {Case{28, -2}, Case{0, -3}, Case{1, -4}, Case{2, -5}, Case{3, -6}}) {
    sim::Bytes bad = record;
    bad[c.at] = 'x';
    if (c.at >= 2 && c.at < 28)
      bad[28] ^= static_cast<uint8_t>(record[c.at] ^ 'x');  // keep the check right
    EXPECT_EQ(xctrainer_decode_waypoint(bad, 0, waypoint), c.code) << c.at;
  }
  // A latitude beyond the pole.
  EXPECT_EQ(xctrainer_decode_waypoint(sim::xctrainer_record("X", 0, 540001, 0), 0, waypoint), -7);
}

TEST(XcTrainerRecord, UploadRecordIsTheRecordTheInstrumentSends) {
  Waypoint waypoint;
  waypoint.id = "SUMMIT";
  waypoint.altitude = 2100;
  waypoint.position.latitude = 548801377;
  waypoint.position.longitude = -95443718;
  const XcTrainerRecord record = topnav_waypoint_record(waypoint);
  const sim::Bytes expected = sim::xctrainer_record("SUMMIT", 2100, 276000, -48000);
  sim::Bytes got(record.begin(), record.end());
  EXPECT_EQ(got, expected);
  Waypoint back;
  ASSERT_EQ(xctrainer_decode_waypoint(got, 5, back), 0);
  EXPECT_EQ(back.id, "SUMMIT");
  EXPECT_EQ(back.altitude, 2100);
  EXPECT_NEAR(back.position.latitude, waypoint.position.latitude, 1000);

  // A negative altitude goes as 0; control characters never reach the record.
  waypoint.altitude = -40;
  waypoint.id = "A\r\nB";
  const XcTrainerRecord odd = topnav_waypoint_record(waypoint);
  EXPECT_EQ(odd[5], 0);
  EXPECT_EQ(odd[6], 0);
  EXPECT_EQ(std::string(odd.begin() + 7, odd.begin() + 18), "A  B       ");
}

TEST(TopnavWaypointLines, Table) {
  struct Case {
    const char* line;
    TopnavWaypointLine result;
    const char* id;
    int altitude;
  };
  const Case cases[] = {
      {"AB____ 123 TPT N 46 30 15 E 8 5 30 -20 m", TopnavWaypointLine::kTaken, "AB", 0},
      {"  LAUNCH   x  TPT S 0 0 1 W 179 59 59 1500 m ", TopnavWaypointLine::kTaken, "LAUNCH", 1500},
      {"lz,*$1_ x TPT N 1 2 3 E 4 5 6 7 m", TopnavWaypointLine::kTaken, "LZ---1", 7},
      {"@EOF", TopnavWaypointLine::kEnd, "", 0},
      {"; a comment", TopnavWaypointLine::kSkipped, "", 0},
      {"", TopnavWaypointLine::kSkipped, "", 0},
      {"______ x TPT N 1 2 3 E 4 5 6 7 m", TopnavWaypointLine::kSkipped, "", 0},
      {"AB x TPT N 90 0 0 E 4 5 6 7 m", TopnavWaypointLine::kSkipped, "", 0},
      {"AB x TPT N 1 60 0 E 4 5 6 7 m", TopnavWaypointLine::kSkipped, "", 0},
      {"AB x TPT N 1 2 3 X 4 5 6 7 m", TopnavWaypointLine::kSkipped, "", 0},
      {"AB x TPT N 1 2 3 E 180 5 6 7 m", TopnavWaypointLine::kSkipped, "", 0},
      {"AB x WPT N 1 2 3 E 4 5 6 7 m", TopnavWaypointLine::kSkipped, "", 0},
      {"AB x TPT N 1 2 3 E 4 5 6 7 ft", TopnavWaypointLine::kSkipped, "", 0},
      {"AB x TPT N 1 2 3 E 4 5 6 7 m extra", TopnavWaypointLine::kSkipped, "", 0},
  };
  for (const Case& c : cases) {
    Waypoint waypoint;
    EXPECT_EQ(topnav_parse_waypoint_line(c.line, 99, waypoint), c.result) << c.line;
    if (c.result != TopnavWaypointLine::kTaken) continue;
    EXPECT_EQ(waypoint.id, c.id) << c.line;
    EXPECT_EQ(waypoint.altitude, c.altitude) << c.line;
    EXPECT_EQ(waypoint.name, "");
    EXPECT_EQ(waypoint.time, 99u);
  }
  Waypoint waypoint;
  topnav_parse_waypoint_line("AB x TPT S 46 30 0 W 8 15 0 0 m", 0, waypoint);
  EXPECT_EQ(waypoint.position.latitude, -554766609);  // -46.5 degrees
  EXPECT_EQ(waypoint.position.longitude, -98426334);  // -8.25 degrees
}

}  // namespace
}  // namespace kestrix
