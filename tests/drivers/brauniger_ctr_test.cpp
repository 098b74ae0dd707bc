// The Brauniger/Flytec airspace sentences without a port: the sentence
// assembly, the download parser's codes, the upload lines and the
// acknowledgement.
#include "drivers/brauniger/brauniger_ctr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/geodesy.h"
#include "drivers/brauniger/brauniger_protocol.h"

namespace kestrix {
namespace {

std::string body_of(const std::string& sentence) {
  return sentence.substr(1, sentence.find('*') - 1);
}

int feed_sentence(BraunigerSentenceParser& parser, const std::string& text) {
  int last = 1;
  for (char c : text) {
    last = brauniger_sentence_byte(parser, static_cast<uint8_t>(c));
    if (last <= 0) return last;
  }
  return last;
}

TEST(BraunigerCtrSentence, AssemblyAndItsErrors) {
  BraunigerSentenceParser parser;
  ASSERT_EQ(feed_sentence(parser, "xx" + brauniger_sentence("PBRCTR,3,0,A,200")), 0);
  EXPECT_EQ(parser.sentence, "$PBRCTR,3,0,A,200");
  struct Case {
    std::string text;
    int code;
  } cases[] = {
      {"$" + std::string(82, 'A'), -1}, {"$PBRANS,1*4a", -3},     {"$PBRANS,1*x", -2},
      {"$PBRANS,1*4A\n", -4},           {"$PBRANS,1*4A\r\r", -6}, {"$PBRANS,1*4B\r\n", -5},
  };
  for (const Case& c : cases) {
    BraunigerSentenceParser p;
    EXPECT_EQ(feed_sentence(p, c.text), c.code) << c.text;
  }
  BraunigerSentenceParser p;
  EXPECT_EQ(feed_sentence(p, "$" + std::string(81, 'A')), 1);  // 82 characters from the '$'
}

// Runs the lines through the parser: the first non-1 result.
int parse_lines(BraunigerCtrDownload& d, const std::vector<std::string>& bodies) {
  for (const std::string& body : bodies) {
    int r = brauniger_parse_ctr_sentence(d, "$" + body);
    if (r != 1) return r;
  }
  return 1;
}

TEST(BraunigerCtrDownload, ParserCodes) {
  const std::string name = "PBRCTR,3,0,NAME,200";
  const std::string remark = "PBRCTR,3,1,REMARK";
  auto with = [&](std::string outline) { return std::vector<std::string>{name, remark, outline}; };
  struct Case {
    std::vector<std::string> lines;
    int code;
  } cases[] = {
      {{"PBRCTR"}, -1},
      {{"PBRANS,1"}, 0},
      {{"PBRANS,2"}, -2},
      {{"PBRXXX,3,0,N,200"}, -3},
      {{"PBRCTR,,0,N,200"}, -4},
      {{"PBRCTR,x,0,N,200"}, -5},
      {{"PBRCTR,3"}, -6},
      {{"PBRCTR,3,x,N,200"}, -7},
      {{"PBRCTR,2,0,N,200"}, -8},
      {{"PBRCTR,3,1,N,200"}, -9},
      {{"PBRCTR,3,0,N"}, -10},
      {{"PBRCTR,3,0,N,x"}, -11},
      {{name, "PBRCTR,3,2,R"}, -13},
      {{name, remark, "PBRANS,1"}, -3},  // the end of the list inside an airspace
      {with("PBRCTR,3,3,P,4712.500,N,00830.250,E"), -14},
      {with("PBRCTR,3,2,P"), -15},
      {with("PBRCTR,3,2,Q,4712.500,N,00830.250,E"), -16},
      {with("PBRCTR,3,2,P,4712.500"), -17},
      {with("PBRCTR,3,2,P,9000.000,N,00830.250,E"), -18},
      {with("PBRCTR,3,2,P,8961.000,N,00830.250,E"), -18},
      {with("PBRCTR,3,2,P,4712,N,00830.250,E"), -19},
      {with("PBRCTR,3,2,P,4712.5x,N,00830.250,E"), -20},
      {with("PBRCTR,3,2,P,4712.500,N"), -21},
      {with("PBRCTR,3,2,P,4712.500,X,00830.250,E"), -22},
      {with("PBRCTR,3,2,P,4712.500,N,00830.250"), -23},
      {with("PBRCTR,3,2,P,4712.500,N,18000.000,E"), -24},
      {with("PBRCTR,3,2,P,4712.500,N,00830,E"), -25},
      {with("PBRCTR,3,2,P,4712.500,N,00830.2 ,E"), -26},
      {with("PBRCTR,3,2,C,4712.500,N,00830.250,E"), -27},
      {with("PBRCTR,3,2,C,4712.500,N,00830.250,E,x"), -28},
      {with("PBRCTR,3,2,T,4712.500,N,00830.250,E"), -29},
      {with("PBRCTR,3,2,T,4712.500,N,00830.250,E,*"), -30},
      {with("PBRCTR,3,2,P,4712.500,N,00830.250,X"), -31},
      {{"PBRCTR,4,0,N,200", "PBRCTR,4,1,R", "PBRCTR,4,2,P,4712.500,N,00830.250,E",
        "PBRCTR,4,3,C,4712.500,N,00830.250,E,100"},
       -34},
      {{"PBRCTR,4,0,N,200", "PBRCTR,4,1,R", "PBRCTR,4,2,C,4712.500,N,00830.250,E,100"}, -35},
      {with("PBRCTR,3,2,X,4712.500,N,00830.250,E"), -37},
      {with("PBRCTR,3,2,T,4712.500,N,00830.250,E,+"), -38},
      {{"PBRCTR,4,0,N,200", "PBRCTR,4,1,R", "PBRCTR,4,2,X,4712.500,N,00830.250,E",
        "PBRCTR,4,3,T,4712.500,N,00830.250,E,+"},
       -39},
      {{"PBRCTR,5,0,N,200", "PBRCTR,5,1,R", "PBRCTR,5,2,X,4712.500,N,00830.250,E",
        "PBRCTR,5,3,P,4712.500,N,00830.250,E"},
       -40},
      {{"PBRCTR,5,0,N,200", "PBRCTR,5,1,R", "PBRCTR,5,2,X,4712.500,N,00830.250,E",
        "PBRCTR,5,3,T,4712.500,N,00830.250,E,+", "PBRCTR,5,4,T,4712.500,N,00830.250,E,+"},
       -41},
  };
  for (const Case& c : cases) {
    BraunigerCtrDownload d;
    EXPECT_EQ(parse_lines(d, c.lines), c.code) << c.lines.back();
  }
}

TEST(BraunigerCtrDownload, BuildsAirspaces) {
  BraunigerCtrDownload d;
  ASSERT_EQ(parse_lines(d, {"PBRCTR,3,0,CIRCLE  ONE      ,0300", "PBRCTR,3,1,FL 95",
                            "PBRCTR,3,2,C,4712.5,N,00830.250,W,05000"}),
            1);
  EXPECT_TRUE(d.completed_airspace);
  ASSERT_EQ(parse_lines(d, {"PBRCTR,6,000,ARC,0200", "PBRCTR,6,001,2000 MSL",
                            "PBRCTR,6,002,P,4600.000,S,00700.000,E",
                            "PBRCTR,6,003,X,4601.000,S,00701.000,E",
                            "PBRCTR,6,004,T,4602.000,S,00702.000,E,+",
                            "PBRCTR,6,005,Z,4603.000,S,00703.000,E,-"}),
            1);
  EXPECT_EQ(brauniger_parse_ctr_sentence(d, "$PBRANS,1"), 0);
  ASSERT_EQ(d.count, 2);
  ASSERT_EQ(d.airspaces.size(), 2u);
  const AirspaceRecord& circle = d.airspaces[0];
  EXPECT_EQ(circle.name, "CIRCLE ONE");
  EXPECT_EQ(circle.floor_text, "FL 95");
  EXPECT_EQ(circle.warning_distance, 300);
  ASSERT_EQ(circle.elements.size(), 1u);
  EXPECT_EQ(circle.elements[0].kind, ELEMENT_CIRCLE);
  EXPECT_EQ(circle.elements[0].radius, 5000);
  EXPECT_DOUBLE_EQ(circle.elements[0].latitude, 47 + 12.5 / 60);
  EXPECT_DOUBLE_EQ(circle.elements[0].longitude, -(8 + 30.25 / 60));
  const AirspaceRecord& arc = d.airspaces[1];
  ASSERT_EQ(arc.elements.size(), 2u);
  EXPECT_EQ(arc.elements[0].kind, ELEMENT_POINT);
  const AirspaceElement& e = arc.elements[1];
  EXPECT_EQ(e.kind, ELEMENT_ARC_TWO_POINTS);
  EXPECT_DOUBLE_EQ(e.latitude, -(46 + 1 / 60.0));
  EXPECT_DOUBLE_EQ(e.arc_start_latitude, -(46 + 2 / 60.0));
  EXPECT_DOUBLE_EQ(e.arc_end_longitude, 7 + 3 / 60.0);
  EXPECT_EQ(e.direction, '-');
}

TEST(BraunigerCtrUpload, GoldenLines) {
  AirspaceRecord a;
  a.name = "ABCDE";
  a.floor_text = "ABCDEFGHIJKLMNOPQRST";
  a.warning_distance = 200;
  EXPECT_EQ(brauniger_format_ctr_name(3, 0, a),
            brauniger_sentence("PBRCTRW,003,000,ABCDE            ,0200"));
  EXPECT_EQ(brauniger_format_ctr_remark(3, 1, a),
            brauniger_sentence("PBRCTRW,003,001,ABCDEFGHIJKLMNOPQ"));
  a.upload_name = "CTR, *NORTH* $1";
  a.warning_distance = 123456;
  EXPECT_EQ(brauniger_format_ctr_name(3, 0, a),
            brauniger_sentence("PBRCTRW,003,000,CTR   NORTH   1  ,9999"));
  // 47 deg 59.9995 min rounds up into the next degree.
  EXPECT_EQ(brauniger_format_ctr_point(4, 2, 47 + 59.9995 / 60, -(8 + 30.25 / 60), 'P'),
            brauniger_sentence("PBRCTRW,004,002,P,4800.000,N,00830.250,W"));
  EXPECT_EQ(brauniger_format_ctr_point(4, 3, -0.5, 179.999999, 'X'),
            brauniger_sentence("PBRCTRW,004,003,X,0030.000,S,18000.000,E"));
  AirspaceElement circle;
  circle.kind = ELEMENT_CIRCLE;
  circle.latitude = 46.5;
  circle.longitude = 7.25;
  circle.radius = 750;
  EXPECT_EQ(brauniger_format_ctr_circle(3, 2, circle),
            brauniger_sentence("PBRCTRW,003,002,C,4630.000,N,00715.000,E,00750"));
  EXPECT_EQ(brauniger_format_ctr_arc_point(6, 4, 46.5, 7.25, 'T', '-'),
            brauniger_sentence("PBRCTRW,006,004,T,4630.000,N,00715.000,E,-"));

  AirspaceRecord lines;
  EXPECT_EQ(brauniger_ctr_line_count(lines), 2);
  lines.elements.resize(4);
  lines.elements[1].kind = ELEMENT_ARC_BEARINGS;
  lines.elements[2].kind = ELEMENT_ARC_TWO_POINTS;
  lines.elements[3].kind = ELEMENT_CIRCLE;
  EXPECT_EQ(brauniger_ctr_line_count(lines), 2 + 1 + 3 + 3 + 1);
}

TEST(BraunigerCtrUpload, UploadLinesReadBackThroughTheDownloadParser) {
  AirspaceRecord a;
  a.name = "ROUND";
  a.floor_text = "GND";
  a.warning_distance = 200;
  const std::vector<std::string> sent = {
      brauniger_format_ctr_name(6, 0, a),
      brauniger_format_ctr_remark(6, 1, a),
      brauniger_format_ctr_point(6, 2, -33.123456, 151.5, 'P'),
      brauniger_format_ctr_point(6, 3, -33.2, 151.6, 'X'),
      brauniger_format_ctr_arc_point(6, 4, -33.25, 151.65, 'T', '+'),
      brauniger_format_ctr_arc_point(6, 5, -33.3, 151.7, 'Z', '+')};
  BraunigerCtrDownload d;
  for (const std::string& line : sent) {
    BraunigerSentenceParser parser;
    ASSERT_EQ(feed_sentence(parser, line), 0) << line;
    std::string s = parser.sentence;
    s.replace(0, 8, "$PBRCTR");  // the download's identifier
    ASSERT_EQ(brauniger_parse_ctr_sentence(d, s), 1) << s;
  }
  ASSERT_EQ(d.count, 1);
  EXPECT_EQ(d.airspaces[0].name, "ROUND");
  EXPECT_NEAR(d.airspaces[0].elements[0].latitude, -33.123456, 1.0 / 60000);
  EXPECT_NEAR(d.airspaces[0].elements[1].arc_end_longitude, 151.7, 1e-9);
}

TEST(BraunigerCtrUpload, ArcPointsLieAtTheTrueBearing) {
  double lat = 0, lon = 0;
  ASSERT_TRUE(brauniger_ctr_arc_point(47.0, 11.9, 5000, 300, lat, lon));
  double metres = 0;
  const double d = kPi / 180;
  ASSERT_EQ(geo_distance_vincenty({47.0 * d, 11.9 * d}, {lat * d, lon * d}, metres), 0);
  EXPECT_NEAR(metres, 5000, 0.01);
  ASSERT_TRUE(brauniger_ctr_arc_point(47.0, 11.9, 5000, 0, lat, lon));
  EXPECT_NEAR(lon, 11.9, 1e-12);  // due north stays on the meridian
  EXPECT_GT(lat, 47.0);
  ASSERT_TRUE(brauniger_ctr_arc_point(0, 179.99, 5000, 90, lat, lon));
  EXPECT_LT(lon, -179.9);  // across the date line
}

TEST(BraunigerCtrAck, StatusAndErrors) {
  auto feed = [](BraunigerAckParser& p, const std::string& text) {
    int last = 1;
    for (char c : text) {
      last = brauniger_ctr_ack_byte(p, static_cast<uint8_t>(c));
      if (last <= 0) return last;
    }
    return last;
  };
  BraunigerAckParser p;
  ASSERT_EQ(feed(p, "zz" + brauniger_sentence("PBRANS,1")), 0);
  EXPECT_EQ(p.status, '1');
  p = {};
  ASSERT_EQ(feed(p, brauniger_sentence("PBRANS,2,more text")), 0);
  EXPECT_EQ(p.status, '2');
  struct Case {
    std::string text;
    int code;
  } cases[] = {{"$PBRANX", -1},        {"$PBRANS,1*x", -2},      {"$PBRANS,1*4x", -3},
               {"$PBRANS,1*4A\n", -4}, {"$PBRANS,1*4A\r\r", -6}, {"$PBRANS,1*4B\r\n", -5}};
  for (const Case& c : cases) {
    BraunigerAckParser q;
    EXPECT_EQ(feed(q, c.text), c.code) << c.text;
  }
  EXPECT_STREQ(brauniger_ctr_ack_text('2'), "Plausibility error");
  EXPECT_STREQ(brauniger_ctr_ack_text('3'), "No further memory");
  EXPECT_STREQ(brauniger_ctr_ack_text('4'), "No more writing allowed");
  EXPECT_STREQ(brauniger_ctr_ack_text('5'), "NMEA syntax error");
  EXPECT_STREQ(brauniger_ctr_ack_text('9'), "Unknown ack. status");
  EXPECT_EQ(body_of(brauniger_sentence("PBRANS,1")), "PBRANS,1");
}

}  // namespace
}  // namespace kestrix
