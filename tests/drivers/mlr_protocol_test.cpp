// The MLR family's pure pieces: command sums, the IDGPS reply, models and
// versions with the SP24 correction, packets and records, "$GPWPL" both ways.
#include "drivers/mlr/mlr_protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "core/timebase.h"
#include "sim/mlr_sim.h"

namespace kestrix {
namespace {

// Drives the parser as a serial port would, one byte at a time, and stops at the first result that
// is not positive: 0 is a complete reply, a negative value an error code. A result of 1 means the
// parser still wants bytes. Text behind the deciding byte is not fed, so a case's code must arise
// at or before its last character.
int feed(MlrIdgpsParser& parser, const std::string& text) {
  int result = 1;
  for (const char c : text) {
    result = parser.byte(static_cast<uint8_t>(c));
    if (result <= 0) return result;
  }
  return result;
}

// The ready-made command constants must equal what mlr_command builds from the bare text, so a
// change to the sum or to the sentence ending shows up here before a device sees it.
TEST(MlrCommands, SumsOfTheCommandTable) {
  EXPECT_EQ(mlr_command("$PMLR,26,01,01,"), kMlrIdentify);
  EXPECT_EQ(mlr_command("$PMLR,06,00,"), kMlrStop);
  EXPECT_EQ(mlr_command("$PMLR,24,02,0101,"), kMlrSendTrack);
  EXPECT_EQ(mlr_command("$PMLR,24,02,0301,"), kMlrSendWaypoints);
}

TEST(MlrIdgps, ReplyAndFields) {
  MlrIdgpsParser parser;
  const std::string reply =
      sim::mlr_idgps_reply({"  DGIFLY AIR", "Me", "00042", "3.05", std::string(45, 'x')});
  // Noise before the reply and a false start are skipped.
  EXPECT_EQ(feed(parser, "$PML$PMLR,ID\r\n"), 1);
  // The same parser is used again without a reset, so it must have come back to its start after
  // the noise. The CR in "$PMLR,ID\r\n" is no error because the reply's header was not complete
  // yet; behind the full header a CR gives a negative code, as the ErrorCodes cases show.
  ASSERT_EQ(feed(parser, reply), 0);
  const auto fields = parser.fields();
  // Leading blanks are dropped, while the number below stays text with its leading zeros.
  EXPECT_EQ(fields[0], "DGIFLY AIR");
  EXPECT_EQ(fields[2], "00042");
  EXPECT_EQ(fields[4], std::string(40, 'x'));  // more than 40 are dropped
  // Field 4 may end at '*'.
  MlrIdgpsParser four;
  // The sentence is put together by hand with four fields, so that '*' comes where the comma
  // before a fifth field would stand. The parser must accept this and still check the sum.
  EXPECT_EQ(feed(
                four, sim::mlr_idgps_reply({"MLR", "u", "7", "1.5", ""}).substr(0, 0) +
                          [] {
                            std::string body = "$PMLR,IDGPS,01,MLR,u,7,1.5";
                            uint8_t sum = 0;
                            // The sum is the XOR of the characters between '$' and '*', both left
                            // out; hence the start at index 1 and the '*' added afterwards.
                            for (size_t i = 1; i < body.size(); ++i) sum ^= body[i];
                            char tail[8];
                            std::snprintf(tail, sizeof tail, "*%02x\r\n", sum);
                            return body + tail;
                          }()),
            0);
  EXPECT_EQ(four.fields()[3], "1.5");
}

// A line end inside a field gives an odd code that grows with the field: -1 in the first, -3 in
// the second, up to -9 in the fifth. The codes from -11 on belong to the checksum: a CR in place
// of its first digit, a character that is no hex digit, an LF straight behind both digits, and a
// sum that does not fit.
TEST(MlrIdgps, ErrorCodes) {
  const std::string good = sim::mlr_idgps_reply({"MLR", "u", "7", "1.5", "x"});
  const size_t star = good.find('*');
  std::string bad_sum = good;
  // The changed digit must remain a hex digit and differ from the old one; otherwise the case
  // would end with a format code, or with success, instead of -14.
  bad_sum[star + 2] = bad_sum[star + 2] == '0' ? '1' : '0';
  const struct {
    std::string text;
    int code;
  } cases[] = {
      {"$PMLR,IDGPS,01,ML\r", -1},
      {"$PMLR,IDGPS,01,MLR,u\n", -3},
      {"$PMLR,IDGPS,01,MLR,u,7\r", -5},
      {"$PMLR,IDGPS,01,MLR,u,7,1.5\n", -7},
      {"$PMLR,IDGPS,01,MLR,u,7,1.5,x\r", -9},
      {good.substr(0, star + 1) + "\r", -11},
      {good.substr(0, star + 1) + "G", -12},
      {good.substr(0, star + 3) + "\n", -13},
      {bad_sum, -14},
  };
  // Each case gets a new parser, so the state left by one error cannot change the next code.
  for (const auto& c : cases) {
    MlrIdgpsParser parser;
    EXPECT_EQ(feed(parser, c.text), c.code) << c.text;
  }
}

TEST(MlrIdentity, VersionsModelsAndTheSp24Correction) {
  // The digits behind the point are read as a whole number, so 2.7 and 2.70 are different
  // versions, 7 and 70. A letter behind a single digit counts as a further place: 2.7b gives 70.
  // Missing parts become 0, and a major number too long for an int stops at 2147483647 instead of
  // overflowing.
  const struct {
    const char* text;
    int major, minor;
  } versions[] = {{"2.7", 2, 7},   {"2.70", 2, 70},
                  {"2.7b", 2, 70}, {"2.05", 2, 5},
                  {"10", 10, 0},   {"3.", 3, 0},
                  {"", 0, 0},      {"99999999999999999999999999999999999999.1", 2147483647, 1}};
  for (const auto& v : versions) {
    const MlrVersion got = mlr_parse_version(v.text);
    EXPECT_EQ(got.major, v.major) << v.text;
    EXPECT_EQ(got.minor, v.minor) << v.text;
  }
  // The correction depends on product and version together. For SP24XC it holds at 2.71 and 9.90
  // but not at 2.72 or 9.89, so a plain "older than" comparison would fail the 9.90 row. The blank
  // in "DGIFLY AIR" matters too: without it the model falls back to MLR, yet competition waypoints
  // stay off.
  const struct {
    const char* product;
    const char* version;
    const char* model;
    bool sp24;
    bool competition_waypoints;
  } rows[] = {
      {"SP24XC", "2.71", "MLR", true, true},
      {"SP24XC", "2.72", "MLR", false, true},
      {"SP24XC", "9.90", "MLR", true, true},
      {"SP24XC", "9.89", "MLR", false, true},
      {"SP24", "1.9", "MLR", true, true},
      {"SP24", "3.0", "MLR", false, true},
      {"DGIFLY AIR", "2.0", "Digifly", false, false},
      {"DGIFLYAIR", "2.0", "MLR", false, false},
      {"CPILOT X", "1.0", "CPilot", false, true},
      {"COMO2", "1.0", "CoMo", false, false},
      {"SP12", "1.0", "MLR", false, true},
  };
  for (const auto& r : rows) {
    // The five strings stand in the order of the reply's fields; the third, 4711, ends up in the
    // product line and the fourth is the version.
    const MlrIdentity identity = mlr_identity({r.product, "u", "4711", r.version, "five"});
    EXPECT_EQ(identity.model, r.model) << r.product;
    EXPECT_EQ(identity.sp24_correction, r.sp24) << r.product << " " << r.version;
    EXPECT_EQ(identity.competition_waypoints, r.competition_waypoints) << r.product;
    EXPECT_EQ(identity.product_line, std::string(r.model) + ": 4711");
  }
  // The text joins the model, the fifth field and the version, whose minor number is padded to two
  // places: 2.7 is shown as 2.07.
  EXPECT_EQ(mlr_identity({"CPILOT X", "u", "1", "2.7", "Pro"}).product_text, "CPilot Pro SW2.07");
}

// Here 0 means "nothing yet", unlike in feed: positive results are packet kinds, negative ones
// errors. All bytes are fed even after an error, so a second, unwanted result from the rest of a
// packet would appear in the list too.
std::vector<int> kinds_of(MlrPacketParser& parser, const sim::Bytes& bytes) {
  std::vector<int> out;
  for (uint8_t b : bytes) {
    const int r = parser.byte(b);
    if (r != 0) out.push_back(r);
  }
  return out;
}

TEST(MlrPackets, FramesAndFormatErrors) {
  const sim::Bytes record = sim::mlr_track_record(1, 1000, 2, 3, -10);
  sim::Bytes stream = {0x00, 0x8B, 0x05, 'W'};  // a false start, then the packets
  // The sequence numbers 255, 0, 1 run over the end of a byte, which must not count as an error.
  // The three packets give the kinds 1, 2 and 3 in this order.
  for (const sim::Bytes& packet :
       {sim::mlr_packet(255, 'T', 'D'), sim::mlr_packet(0, 'T', 0, {record, record}),
        sim::mlr_packet(1, 'T', 'F')}) {
    stream.insert(stream.end(), packet.begin(), packet.end());
  }
  MlrPacketParser parser(false);
  EXPECT_EQ(kinds_of(parser, stream), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(parser.packet().sequence, 1);

  sim::Bytes data = sim::mlr_packet(4, 'T', 0, {record});
  MlrPacketParser single(false);
  EXPECT_EQ(kinds_of(single, data), (std::vector<int>{2}));
  EXPECT_EQ(single.packet().count, 1);
  EXPECT_EQ(single.packet().records, record);

  struct Case {
    const char* what;
    sim::Bytes bytes;
    int code;
  };
  // Works on a copy, so the packet in data stays whole for the other cases and for the waypoint
  // parser at the end.
  auto changed = [&](size_t at, uint8_t value) {
    sim::Bytes bytes = data;
    bytes[at] = value;
    return bytes;
  };
  // A packet ends with two sum bytes, CR and LF, so the sum starts four bytes before the end.
  const size_t sum_at = data.size() - 4;
  // The first two cases end with the count byte itself: a bad count has to be refused at once,
  // before any record is stored. The others change one byte of a good packet, so each reaches
  // exactly the check it is meant for.
  const Case cases[] = {
      {"count 0", sim::Bytes{0x8B, 1, 'T', 1, 0, 0}, -1},
      {"count 28", sim::Bytes{0x8B, 1, 'T', 1, 0, 28}, -1},
      {"wrong sum", changed(sum_at + 1, static_cast<uint8_t>(data[sum_at + 1] + 1)), -2},
      {"no CR", changed(data.size() - 2, 'x'), -3},
      {"no LF", changed(data.size() - 1, 'x'), -4},
  };
  for (const Case& c : cases) {
    MlrPacketParser p(false);
    EXPECT_EQ(kinds_of(p, c.bytes), std::vector<int>{c.code}) << c.what;
  }
  // Waypoint packets hold up to 23 records; a track packet is not one.
  MlrPacketParser waypoints(true);
  EXPECT_EQ(kinds_of(waypoints, sim::Bytes{0x8B, 1, 'W', 2, 0, 24}), std::vector<int>{-1});
  // A packet of the other type is passed over without a result; it is not reported as an error.
  EXPECT_TRUE(kinds_of(waypoints, data).empty());
}

TEST(MlrRecords, TrackAndWaypointValues) {
  uint16_t number = 0;
  TrackPoint point;
  bool segment = false;
  // The altitude is a 24-bit two's complement number: 0xFFFFF6 is 16777206, and less 2^24 that is
  // -10. The time loses 315100800 seconds, so 1373000000 becomes 1057899200.
  ASSERT_EQ(mlr_decode_track_record(sim::mlr_track_record(7, 1373000000, -5, 6, 0xFFFFF6, 1), false,
                                    number, point, segment),
            0);
  EXPECT_EQ(number, 7);
  EXPECT_EQ(point.altitude_gnss, -10);
  EXPECT_EQ(point.time.seconds, 1373000000u - 315100800u);
  EXPECT_EQ(point.position.latitude, -5);
  EXPECT_TRUE(segment);
  // With the flag set, 14 more seconds are taken off, giving 1057899186.
  ASSERT_EQ(mlr_decode_track_record(sim::mlr_track_record(7, 1373000000, 0, 0, 0), true, number,
                                    point, segment),
            0);
  EXPECT_EQ(point.time.seconds, 1373000000u - 315100800u - 14);
  // Before the time base, beyond the pole.
  EXPECT_EQ(mlr_decode_track_record(sim::mlr_track_record(1, 1000, 0, 0, 0), false, number, point,
                                    segment),
            -5);
  // 2^31 semicircles are 180 degrees, so 1 << 30 is exactly the pole and one more is the first
  // latitude to be refused.
  EXPECT_EQ(mlr_decode_track_record(sim::mlr_track_record(1, 1373000000, (1 << 30) + 1, 0, 0),
                                    false, number, point, segment),
            -6);

  Waypoint waypoint;
  // Altitudes arrive in tenths and are rounded: -10 gives -1, and 15 gives 2. The record carries
  // no time of its own, so the waypoint takes the one the caller passes, here 9.
  ASSERT_EQ(mlr_decode_waypoint_record(sim::mlr_waypoint_record("AB", 1, 2, -10), 9, waypoint), 0);
  EXPECT_EQ(waypoint.id, "AB");  // the padding trimmed
  EXPECT_EQ(waypoint.altitude, -1);
  EXPECT_EQ(waypoint.time, 9u);
  // Letters are raised to capitals and the comma, which would split a sentence, becomes '-'.
  ASSERT_EQ(mlr_decode_waypoint_record(sim::mlr_waypoint_record("ab,c", 1, 2, 15), 9, waypoint), 0);
  EXPECT_EQ(waypoint.id, "AB-C");
  EXPECT_EQ(waypoint.altitude, 2);
  // A record without a name returns 1, which is neither success nor one of the negative errors.
  sim::Bytes empty = sim::mlr_waypoint_record("", 1, 2, 15);
  EXPECT_EQ(mlr_decode_waypoint_record(empty, 9, waypoint), 1);
}

TEST(MlrGpwpl, NameFields) {
  // The ID fills the first six places, padded with blanks, then comes a '0', then the name, cut to
  // 22 characters and trimmed. Six characters alone are enough and leave the name empty. Lower
  // case or fewer than six characters gives -5; an empty field or one that starts with blanks
  // gives -6.
  const struct {
    const char* field;
    int code;
    const char* id;
    const char* name;
  } cases[] = {
      {"ABC   0HOUSE", 0, "ABC", "HOUSE"},
      {"ABCDEF0HOUSE", 0, "ABCDEF", "HOUSE"},
      {"LZ-1  0Landing field by the river   ", 0, "LZ-1", "Landing field by the r"},
      {"ABCDEF", 0, "ABCDEF", ""},
      {"abc   0x", -5, "", ""},
      {"ABC", -5, "", ""},
      {"  0HOUSE", -6, "", ""},
      {"", -6, "", ""},
  };
  for (const auto& c : cases) {
    // The "?" shows whether the function really wrote an empty name, which a string left untouched
    // would otherwise pass for.
    std::string id = "?", name = "?";
    EXPECT_EQ(mlr_split_name_field(c.field, id, name), c.code) << c.field;
    if (c.code != 0) continue;
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(name, c.name);
  }
}

// The same contract as feed, for the other parser: stops at 0 or at the first error code.
int feed_gpwpl(MlrGpwplParser& parser, const std::string& text) {
  int result = 1;
  for (const char c : text) {
    result = parser.byte(static_cast<uint8_t>(c));
    if (result <= 0) return result;
  }
  return result;
}

TEST(MlrGpwpl, UploadSentenceAndItsRoundTrip) {
  Waypoint waypoint;
  waypoint.id = "ABC";
  // The comma, '*', '$', CR, LF and the two bytes beyond ASCII would break the sentence or its
  // reading, so they are dropped, not replaced. The blanks around them stay, hence the two between
  // "new" and "place".
  waypoint.name = "Hut, *new* $ \r\nplace\xC3\xA9";
  waypoint.position = {*degrees_to_semicircles(45.5, true), *degrees_to_semicircles(-7.25, false)};
  const std::string sentence = mlr_gpwpl_sentence(waypoint);
  EXPECT_EQ(sentence.substr(0, 48), "$GPWPL,4530.000,N,00715.000,W,ABC   0Hut new  pl");
  // The terms are the parts in order: header, latitude, N, longitude, W, ID, '0', name, and '*'
  // with two digits, CR and LF. The sum is 64 for this 14-character name because names are filled
  // up to 22.
  EXPECT_EQ(sentence.size(), 7 + 9 + 2 + 10 + 2 + 6 + 1 + 22 + 5u);
  MlrGpwplParser parser;
  ASSERT_EQ(feed_gpwpl(parser, sentence), 0);
  std::string id, name;
  ASSERT_EQ(mlr_split_name_field(parser.name_field(), id, name), 0);
  EXPECT_EQ(id, "ABC");
  EXPECT_EQ(name, "Hut new  place");
  // Both angles are whole minutes, so the three decimals lose nothing and 2 units cover the
  // conversions. For other positions a thousandth of a minute is about 199 semicircles.
  EXPECT_NEAR(parser.position().latitude, waypoint.position.latitude, 2);
  EXPECT_NEAR(parser.position().longitude, waypoint.position.longitude, 2);
}

TEST(MlrGpwpl, ParserErrorCodes) {
  const std::string good = sim::mlr_gpwpl(46.5, 8.25, "ABC   0HOUSE");
  const size_t star = good.find('*');
  std::string bad_sum = good;
  bad_sum[star + 1] = bad_sum[star + 1] == '0' ? '1' : '0';
  // The longitude codes repeat the latitude ones five lower: -2 and -7 for a stray character
  // before the point, -3 and -8 behind it, -4 and -9 for the hemisphere letter. Then come the name
  // field, too long or cut by a CR, the two checksum digits, the CR, the sum itself and the LF.
  const struct {
    std::string text;
    int code;
  } cases[] = {
      {"$GPWPL,89600", -1},
      {"$GPWPL,46x", -2},
      {"$GPWPL,4630.0x", -3},
      {"$GPWPL,4630.000,Q", -4},
      {"$GPWPL,4630.000,N,179600", -6},
      {"$GPWPL,4630.000,N,008x", -7},
      {"$GPWPL,4630.000,N,00815.0x", -8},
      {"$GPWPL,4630.000,N,00815.000,Q", -9},
      {"$GPWPL,4630.000,N,00815.000,E," + std::string(599, 'A'), -11},
      {"$GPWPL,4630.000,N,00815.000,E,AB\r", -12},
      {good.substr(0, star + 1) + "g", -13},
      {good.substr(0, star + 2) + "g", -14},
      {good.substr(0, star + 3) + "\n", -15},
      {bad_sum, -16},
      {good.substr(0, star + 4) + "x", -17},
  };
  for (const auto& c : cases) {
    MlrGpwplParser parser;
    EXPECT_EQ(feed_gpwpl(parser, c.text), c.code) << c.text;
  }
  MlrGpwplParser parser;
  ASSERT_EQ(feed_gpwpl(parser, "garbage" + good), 0);
  EXPECT_EQ(parser.name_field(), "ABC   0HOUSE");
  EXPECT_EQ(parser.position().latitude, *degrees_to_semicircles(46.5, true));
  // The next sentence starts afresh.
  ASSERT_EQ(feed_gpwpl(parser, sim::mlr_gpwpl(-1.0, -2.0, "LZ    0FIELD")), 0);
  EXPECT_EQ(parser.name_field(), "LZ    0FIELD");
  EXPECT_EQ(parser.position().latitude, *degrees_to_semicircles(-1.0, true));
}

}  // namespace
}  // namespace kestrix
