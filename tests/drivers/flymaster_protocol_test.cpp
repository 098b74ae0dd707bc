#include "drivers/flymaster/flymaster_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "core/text_parse.h"
#include "core/timebase.h"
#include "sim/flymaster_sim.h"

namespace kestrix {
namespace {

std::string reply_line(const std::string& body) {
  // The identity reply as the driver hands it over: without '$' and CR LF.
  std::string s = sim::FlymasterSim::sentence(body);
  return s.substr(1, s.size() - 3);
}

uint32_t stamp(int y, int mo, int d, int h, int mi, int s) {
  return static_cast<uint32_t>(calendar_to_seconds(y, mo, d, h, mi, s));
}

TEST(FlymasterRequests, BytesAreTheInstrumentsOwn) {
  EXPECT_EQ(kFlymasterIdentityRequest, "$PFMSNP,\n");
  EXPECT_EQ(kFlymasterOldIdentityRequest, "$PBRSNP,*21\r\n");
  // 72, not the XOR value 56: sent unchanged.
  EXPECT_EQ(kFlymasterTrackListRequest, "$PFMDNL,LST,*72\r\n");
  EXPECT_EQ(flymaster_checksum("PFMDNL,LST,"), 0x56);
  EXPECT_EQ(kFlymasterWaypointListRequest, "$PFMWPL,*3c\r\n");
  EXPECT_EQ(kFlymasterPowerOffRequest, "$PFMOFF*14\r\n");
  uint32_t start = stamp(2023, 7, 14, 10, 5, 9);
  std::string packets = flymaster_track_packets_request(start);
  EXPECT_EQ(packets.substr(0, 22), "$PFMDNL,230714100509,*");
  char sum[3];
  std::snprintf(sum, sizeof sum, "%02x", flymaster_checksum("PFMDNL,230714100509,"));
  EXPECT_EQ(packets.substr(22), std::string(sum) + "\r\n");
  EXPECT_EQ(flymaster_track_blocks_request(start, 2), "$PFMDNL,230714100509,2\n");
  EXPECT_EQ(flymaster_track_blocks_request(start, 4), "$PFMDNL,230714100509,4\n");
}

TEST(FlymasterProductData, FirmwareAndModelDecideTheGeneration) {
  struct Case {
    std::string model, firmware;
    int result;
    FlymasterGeneration generation;
  };
  const Case cases[] = {
      {"GpsSD", "1.03n", -1, FLYMASTER_GEN_PACKETS},  // not above "1.03n"
      {"GpsSD", "1.03o", 0, FLYMASTER_GEN_FORMAT2},  {"GpsSD", "1.04", 0, FLYMASTER_GEN_FORMAT2},
      {"GpsSD", "2.01z", 0, FLYMASTER_GEN_FORMAT2},  {"GpsSD", "2.02", 0, FLYMASTER_GEN_FORMAT4},
      {"GpsSD", "10.0", 0, FLYMASTER_GEN_FORMAT2},   // compared as text
      {"GPSSD", "2.02", -1, FLYMASTER_GEN_PACKETS},  // models are case-sensitive
      {"GpsSD+", "2.05", 0, FLYMASTER_GEN_FORMAT4},  {"Tracker", "3.0", 0, FLYMASTER_GEN_FORMAT4},
  };
  for (const Case& c : cases) {
    FlymasterDeviceState state;
    int r = flymaster_parse_product_data(reply_line("PFMSNP," + c.model + ",x,00421," + c.firmware),
                                         1, state);
    EXPECT_EQ(r, c.result) << c.model << " " << c.firmware;
    if (r == 0) {
      EXPECT_EQ(state.generation, c.generation) << c.firmware;
      EXPECT_EQ(state.serial_number, 421);
      EXPECT_EQ(state.serial_text, "00421");
      EXPECT_EQ(state.summary, "Flymaster " + c.model + "  SN00421  SW" + c.firmware);
      EXPECT_EQ(state.instrument_model, "Flymaster");
      EXPECT_EQ(state.instrument_product_line, "Flymaster: 00421");
    }
  }
}

TEST(FlymasterProductData, ShapeAndChecksum) {
  FlymasterDeviceState state;
  // Without '*' the reply passes unchecked; the old family accepts any model.
  EXPECT_EQ(flymaster_parse_product_data("PBRSNP,B1NAV,0,777,1.20", 0, state), 0);
  EXPECT_EQ(state.model, "B1NAV");
  EXPECT_EQ(state.serial_text, "");
  EXPECT_EQ(state.generation, FLYMASTER_GEN_PACKETS);
  EXPECT_EQ(state.summary, "Flymaster B1NAV  SN777  SW1.20");
  FlymasterDeviceState untouched;
  std::string good = reply_line("PFMSNP,Nav,0,1,2.02");
  EXPECT_EQ(flymaster_parse_product_data(good + "x", 1, untouched), -2);
  std::string bad = good;
  bad[bad.size() - 1] = bad.back() == '0' ? '1' : '0';
  EXPECT_EQ(flymaster_parse_product_data(bad, 1, untouched), -3);
  EXPECT_EQ(flymaster_parse_product_data("PFMSNP,Nav,0,1,2.02*G0", 1, untouched), -1);
  EXPECT_EQ(flymaster_parse_product_data("PFMSNP,Nav,0,1,2.02*4", 1, untouched), -1);
  EXPECT_EQ(flymaster_parse_product_data("", 1, untouched), -4);
  EXPECT_EQ(flymaster_parse_product_data("PFMSNP,Nav,0,1", 1, untouched), -4);
  EXPECT_EQ(flymaster_parse_product_data("PBRSNP,Nav,0,1,2.02", 1, untouched), -6);
  EXPECT_EQ(flymaster_parse_product_data("PFMSNP,Nav,0,1,2.02", 0, untouched), -6);
  EXPECT_TRUE(untouched.model.empty());
  // Lower case hex digits are fine.
  std::string lower = reply_line("PFMSNP,Live,0,1,2.10");
  for (size_t i = lower.find('*'); i < lower.size(); ++i)
    lower[i] = static_cast<char>(std::tolower(lower[i]));
  EXPECT_EQ(flymaster_parse_product_data(lower, 1, untouched), 0);
}

TEST(FlymasterProductData, LongOldReplyStaysWithinTheSummary) {
  // Variant 0 takes any model: the summary is cut, never overrun.
  FlymasterDeviceState state;
  std::string model(40, 'M'), serial(40, '9');
  ASSERT_EQ(
      flymaster_parse_product_data("PBRSNP," + model + ",0," + serial + ",1.2345678", 0, state), 0);
  EXPECT_EQ(state.summary.size(), kFlymasterSummaryLength);
  EXPECT_EQ(state.instrument_product_line.size(), 50u);
  // Bytes beyond ASCII arrive as Latin-1 and are held as UTF-8.
  ASSERT_EQ(flymaster_parse_product_data("PBRSNP,N\xE4v\x01,0,1,1.0", 0, state), 0);
  EXPECT_EQ(state.model, "N\xC3\xA4v ");
}

TEST(FlymasterTrackList, Lines) {
  FlymasterTrackListEntry entry;
  std::string error;
  std::string line = sim::FlymasterSim::sentence("PFMLST,3,2,14.07.23,10:05:09,01:02:03");
  line.resize(line.size() - 2);
  ASSERT_EQ(flymaster_parse_track_list_line(line, entry, error), 0) << error;
  EXPECT_EQ(entry.index, 2);
  EXPECT_EQ(entry.start_time, stamp(2023, 7, 14, 10, 5, 9));
  EXPECT_EQ(entry.duration, 3723u);

  struct Case {
    std::string body;
    int result;
    std::string error;
  };
  const Case cases[] = {
      {"PFMLST,3,255,14.07.23,10:05:09,01:02:03", 1, ""},  // index beyond the list: skipped
      {"PFMLST,3,2,14.07.23,10:05:09", -1, "Too few parameters"},
      {"PFMXXX,3,2,14.07.23,10:05:09,01:02:03", -1, "Bad NMEA identifier"},
      {"PFMLST,x,2,14.07.23,10:05:09,01:02:03", -1, "Bad track count parameter"},
      {"PFMLST,3,-2,14.07.23,10:05:09,01:02:03", -1, "Bad track index parameter"},
      {"PFMLST,3,2,14-07-23,10:05:09,01:02:03", -1, "Bad track date parameter"},
      {"PFMLST,3,2,30.02.23,10:05:09,01:02:03", -1, "Bad track date parameter"},
      {"PFMLST,3,2,14.07.23,25:05:09,01:02:03", -1, "Bad track time parameter"},
      {"PFMLST,3,2,14.07.23,10:05:09,01-02", -1, "Bad track duration parameter"},
  };
  for (const Case& c : cases) {
    std::string l = sim::FlymasterSim::sentence(c.body);
    l.resize(l.size() - 2);
    error.clear();
    EXPECT_EQ(flymaster_parse_track_list_line(l, entry, error), c.result) << c.body;
    EXPECT_EQ(error, c.error) << c.body;
  }
  // A broken checksum is a rejected sentence.
  EXPECT_EQ(
      flymaster_parse_track_list_line("$PFMLST,3,2,14.07.23,10:05:09,01:02:03*00", entry, error),
      -1);
  EXPECT_EQ(error, "Too few parameters");
}

TEST(FlymasterWaypoints, Download) {
  Waypoint w;
  GeoRad rad;
  std::string s = sim::FlymasterSim::sentence("PFMWPL,46.5,N,7.25,W,1234.5,ab-1 x  hill,1");
  s.resize(s.size() - 2);
  ASSERT_EQ(flymaster_parse_waypoint(s, 999, w, rad), 0);
  EXPECT_EQ(w.id, "AB-1");
  EXPECT_EQ(w.name, "ab-1 x hill");
  EXPECT_EQ(w.altitude, 1235);
  EXPECT_EQ(w.kind, WAYPOINT_AIRFIELD);
  EXPECT_EQ(w.time, 999u);
  EXPECT_NEAR(rad.latitude, 46.5 * kRadiansPerDegree, 1e-12);
  EXPECT_NEAR(rad.longitude, -7.25 * kRadiansPerDegree, 1e-12);
  EXPECT_NEAR(semicircles_to_degrees(w.position.latitude), 46.5, 1e-6);

  struct Case {
    std::string body;
    int result;
  };
  const Case cases[] = {
      {"PFMWPL,46.5,S,7.25,E,0,A", 0},     {"PFMWPL,46.5,N,7.25,E,0,A, 2", 0},
      {"PFMWPL,46.5,N,7.25,E,0", -5},      {"PFMWPL,x,N,7.25,E,0,A", -6},
      {"PFMWPL,90.5,N,7.25,E,0,A", -6},  // beyond the pole
      {"PFMWPL,46.5,Q,7.25,E,0,A", -7},    {"PFMWPL,46.5,N,181,E,0,A", -8},
      {"PFMWPL,46.5,N,7.25,X,0,A", -9},    {"PFMWPL,46.5,N,7.25,E,-12,A", -10},
      {"PFMWPL,46.5,N,7.25,E,0,   ", -11},
  };
  for (const Case& c : cases) {
    std::string l = sim::FlymasterSim::sentence(c.body);
    l.resize(l.size() - 2);
    EXPECT_EQ(flymaster_parse_waypoint(l, 0, w, rad), c.result) << c.body;
  }
  EXPECT_EQ(w.kind, WAYPOINT_POINT);  // the flag " 2" is not an airfield
  EXPECT_EQ(flymaster_parse_waypoint("$PFMWPL,46.5,N,7.25,E,0,A", 0, w, rad), -4);
  EXPECT_EQ(flymaster_parse_waypoint("$PFMWPL,46.5,N,7.25,E,0,A*00", 0, w, rad), -3);
  EXPECT_EQ(flymaster_parse_waypoint("$PFMWPL,46.5,N,7.25,E,0,A*0", 0, w, rad), -1);
  EXPECT_EQ(flymaster_parse_waypoint("$PFMWPL,46.5,N,7.25,E,0,A*00x", 0, w, rad), -2);
}

TEST(FlymasterWaypoints, UploadSentence) {
  Waypoint w;
  w.position.latitude = *degrees_to_semicircles(46.0 + 30.123 / 60, true);
  w.position.longitude = *degrees_to_semicircles(-(7.0 + 5.5 / 60), false);
  w.name = "Thirteen char";  // 13 characters: three blanks follow
  w.altitude = -12;
  std::string name;
  std::string s = flymaster_waypoint_sentence(w, name);
  EXPECT_EQ(name, "Thirteen char   ");
  std::string body = "PFMWPR,4630.123,N,00705.500,W,,Thirteen char   ,0000";
  EXPECT_EQ(s, sim::FlymasterSim::sentence(body));

  w.altitude = 10000;
  w.kind = WAYPOINT_AIRFIELD;
  w.name = "Field";
  s = flymaster_waypoint_sentence(w, name);
  EXPECT_NE(s.find(",Field           ,9999,1*"), std::string::npos) << s;

  // Separators and line ends in a name can never end a field or a sentence.
  w.name = "A,B*C$D\r\nE\xC3\xA9";
  s = flymaster_waypoint_sentence(w, name);
  EXPECT_EQ(name, "A B C D  E\xE9     ");
  EXPECT_EQ(s.find('\r'), s.size() - 2);
  EXPECT_EQ(s.find('\n'), s.size() - 1);
  EXPECT_EQ(s.rfind('$'), 0u);
  EXPECT_EQ(std::count(s.begin(), s.end(), '*'), 1);
  EXPECT_EQ(std::count(s.begin(), s.end(), ','), 8);
}

TEST(FlymasterWaypoints, Acknowledgements) {
  const std::string name = "Hill top 2      ";
  auto ack = [](const std::string& body) {
    std::string s = sim::FlymasterSim::sentence(body);
    return s.substr(0, s.size() - 2);
  };
  EXPECT_EQ(flymaster_parse_waypoint_ack(ack("PFMWPR," + name), "1.14", name), 0);
  EXPECT_EQ(flymaster_parse_waypoint_ack(ack("PFMWPR,Hill top 3      "), "1.14", name), -7);
  EXPECT_EQ(flymaster_parse_waypoint_ack(ack("PFMWPR,ACK,HILL TOP 2      "), "2.03", name), 0);
  EXPECT_EQ(flymaster_parse_waypoint_ack(ack("PFMWPR,NAK,HILL TOP 2      "), "2.03", name), -6);
  EXPECT_EQ(flymaster_parse_waypoint_ack(ack("PFMWPR,ACK,Hill top 2      "), "2.03", name), -7);
  EXPECT_EQ(flymaster_parse_waypoint_ack(ack("PFMWPR,ACK"), "2.03", name), -5);
  EXPECT_EQ(flymaster_parse_waypoint_ack("$PFMWPR,ACK,X", "2.03", name), -4);
  EXPECT_EQ(flymaster_parse_waypoint_ack("$PFMWPR,ACK,X*00", "2.03", name), -3);
  EXPECT_EQ(flymaster_parse_waypoint_ack("$PFMWPR,ACK,X*0Z", "2.03", name), -1);
}

TEST(FlymasterSettings, Sentences) {
  FlymasterSettingsRecord s;
  std::string sentence, error, caption;
  s.mode = FLYMASTER_SETTINGS_PILOT_DATA;
  s.pilot_name = "Jo, Smith\r\n$PFMOFF*14";  // cut to 14 characters, separators blanked
  s.comp_number = "42";
  s.glider_brand = "";
  s.glider_model = "Wing";
  ASSERT_EQ(flymaster_settings_sentence(s, "GpsSD", sentence, error, caption), 0);
  std::string body = "PFMPLT,Jo  Smith   PF,42,,Wing,";
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02x\r\n", flymaster_checksum(body));
  EXPECT_EQ(sentence, "$" + body + tail);
  EXPECT_EQ(flymaster_settings_sentence(s, "B1NAV", sentence, error, caption), -1);
  EXPECT_EQ(error, "Command not available for B1 NAV");
  EXPECT_EQ(caption, "Set pilot data");

  s.mode = FLYMASTER_SETTINGS_ALTITUDE_ALARM;
  s.altitude_alarm = 3500;
  ASSERT_EQ(flymaster_settings_sentence(s, "Nav", sentence, error, caption), 0);
  EXPECT_EQ(sentence.substr(0, 14), "$PFMALT,3500,*");
  EXPECT_EQ(flymaster_settings_sentence(s, "B1NAV", sentence, error, caption), -1);
  EXPECT_EQ(caption, "Set altitude alarm");

  s.mode = FLYMASTER_SETTINGS_IDS;
  s.comp_number = "1234567";
  s.civl_id = "";
  s.pilot_name = "Ann";
  ASSERT_EQ(flymaster_settings_sentence(s, "B1NAV", sentence, error, caption), 0);
  EXPECT_EQ(sentence.substr(0, 21), "$PFMIDS,1234567,,Ann*");
  EXPECT_EQ(flymaster_settings_sentence(s, "GpsSD", sentence, error, caption), -1);
  EXPECT_EQ(error, "Command available for B1 NAV only");

  s.mode = 7;
  error.clear();
  EXPECT_EQ(flymaster_settings_sentence(s, "B1NAV", sentence, error, caption), -2);
  EXPECT_TRUE(error.empty());
}

TEST(FlymasterSettings, IdsFromTheCommandLine) {
  std::string text = "x";
  EXPECT_TRUE(flymaster_id_text(-1, text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(flymaster_id_text(9999999, text));
  EXPECT_EQ(text, "9999999");
  // An eighth digit does not fit the field.
  EXPECT_FALSE(flymaster_id_text(10000000, text));
}

}  // namespace
}  // namespace kestrix
