// The Magellan sentences without a port: framing, the decoders with their
// field errors, the model gate and the upload sentence.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/text_parse.h"
#include "core/timebase.h"
#include "drivers/magellan/magellan_driver.h"
#include "drivers/magellan/magellan_protocol.h"
#include "sim/magellan_sim.h"

namespace kestrix {
namespace {

// Feeds a whole text: the last result.
int frame(MagellanFraming& framing, const std::string& text) {
  // Only the result of the last byte is kept, so a text has to end on the byte that decides. An
  // empty text gives 1, which no case expects.
  int r = 1;
  for (char c : text) r = magellan_sentence_byte(framing, static_cast<uint8_t>(c));
  return r;
}

// The checksum is the exclusive or of the characters between $ and *, here 3D. A fresh framing for
// each row keeps one error from touching the next.
TEST(MagellanFraming, CompleteSentencesAndTheirErrors) {
  struct Case {
    std::string bytes;
    int result;
  };
  const std::string good = sim::MagellanSim::sentence("PMGNCMD,END");
  const Case cases[] = {
      {good, 0},
      {"noise before $PMGNCMD,END*3D\r\n", 0},
      {"$PMGNCMD,END*3d\r\n", 0},  // either case
      {"$PMGNCMD,END*3G", -2},
      {"$PMGNCMD,END*3D\n", -3},
      {"$PMGNCMD,END*3D\rX", -4},
      {"$PMGNCMD,END*3E\r\n", -3},
  };
  for (const Case& c : cases) {
    MagellanFraming framing;
    EXPECT_EQ(frame(framing, c.bytes), c.result) << c.bytes;
    if (c.result == 0) {
      // The stored sentence keeps the dollar sign but not the checksum or the line end, which is
      // the form the decoders take.
      EXPECT_EQ(framing.sentence, "$PMGNCMD,END");
    }
  }
  // Beyond 100 characters the text is dropped, the checksum still covers all.
  MagellanFraming framing;
  // The body has 158 characters, so the sentence passes the limit. A checksum over the kept part
  // alone would not match and the result would not be 0.
  const std::string long_body = "PMGNXXX," + std::string(150, 'A');
  EXPECT_EQ(frame(framing, sim::MagellanSim::sentence(long_body)), 0);
  EXPECT_EQ(framing.sentence.size(), kMagellanSentenceLength);
  // After an error the next sentence is read.
  EXPECT_EQ(frame(framing, "$PMGNCMD,END*3E\r\n" + good), 0);
}

TEST(MagellanNextField, SkipsLeadingBlanks) {
  std::string_view field;
  auto rest = nmea_next_field("  12, 34", field);
  EXPECT_EQ(field, "12");
  ASSERT_TRUE(rest);
  // A false return means that no comma follows, not that nothing was read: the last field is still
  // delivered.
  EXPECT_FALSE(nmea_next_field(*rest, field));
  EXPECT_EQ(field, "34");
}

// The version is held times 100, so 3.14 becomes 314. The long name is cut and its trailing blank
// removed before the version is added.
TEST(MagellanVersion, ProductText) {
  MagellanProduct p;
  ASSERT_EQ(magellan_parse_version("$PMGNVER,24,3.14,GPS 315 with a very long name", p), 1);
  EXPECT_EQ(p.model, 24);
  EXPECT_EQ(p.version_x100, 314);
  EXPECT_EQ(p.text, "GPS 315 with a very, SW 3.14");
  // A version that is no number is taken as 0 and the product still accepted. A model that is no
  // number is refused below with 0, the same as a different sentence.
  ASSERT_EQ(magellan_parse_version("$PMGNVER,30,x,Name\xE9", p), 1);
  EXPECT_EQ(p.version_x100, 0);
  EXPECT_EQ(p.name, "Name\xC3\xA9");  // Latin-1 read into UTF-8
  EXPECT_EQ(magellan_parse_version("$PMGNVER,abc,1.0,Name", p), 0);
  EXPECT_EQ(magellan_parse_version("$PMGNTRK,24,1.0,Name", p), 0);
}

// Model 24 needs 3.14 and model 30 needs 2.01, each tested on both sides of its limit. Model 31
// has no limit here and passes even with 1.00.
TEST(MagellanModelGate, TimeAndDateInTheTrackLog) {
  struct Case {
    int model, version;
    bool refused;
  };
  const Case cases[] = {
      {24, 313, true}, {24, 314, false}, {30, 200, true}, {30, 201, false}, {31, 100, false}};
  for (const Case& c : cases) {
    MagellanProduct p;
    p.model = c.model;
    p.version_x100 = c.version;
    // The gate returns a text that is empty when the model may go on, so only its first character
    // is looked at. It must therefore never return null.
    EXPECT_EQ(*magellan_track_model_refusal(p) != 0, c.refused) << c.model << " " << c.version;
  }
}

// A result of 1 means go on, 0 means the end of the data, and negative values tell which field
// failed and how. Whether a point came out is told apart from this: a point marked V and a
// checksum sentence both give 1 with no point.
TEST(MagellanTrackPoint, FieldsAndErrors) {
  struct Case {
    std::string sentence;
    int result;
    bool point;
    int32_t altitude_dm;
  };
  const Case cases[] = {
      {"$PMGNTRK,4551.432,N,00611.103,E,00100,F,101512.50,A,TRACK,150619", 1, true, 305},
      {"$PMGNTRK,4551.432,N,00611.103,E,00100,M,101512,A,,150619", 1, true, 1000},
      {"$PMGNTRK,4551.432,N,00611.103,E,-0006,M,101512,A,,150619", 1, true, -60},
      {"$PMGNTRK,4551.432,N,00611.103,E,-0010,F,101512,A,,150619", 1, true, -30},
      {"$PMGNTRK,4551.432,N,00611.103,E,00100,M,101512,V,,150619", 1, false, 0},
      {"$PMGNCMD,END", 0, false, 0},
      {"$PMGNCSM,3D", 1, false, 0},
      {"$PMGNTRK", -1, false, 0},
      {"$PMGNTRK,x,N,00611.103,E,1,M,101512,A,,150619", -2, false, 0},
      {"$PMGNTRK,9000.000,N,00611.103,E,1,M,101512,A,,150619", -3, false, 0},
      {"$PMGNTRK,4551.432", -4, false, 0},
      {"$PMGNTRK,4551.432,Q,00611.103,E,1,M,101512,A,,150619", -5, false, 0},
      {"$PMGNTRK,4551.432,N,17960.000,E,1,M,101512,A,,150619", -8, false, 0},
      {"$PMGNTRK,4551.432,N,00611.103,X,1,M,101512,A,,150619", -10, false, 0},
      {"$PMGNTRK,4551.432,N,00611.103,E,1x,M,101512,A,,150619", -12, false, 0},
      {"$PMGNTRK,4551.432,N,00611.103,E,1,K,101512,A,,150619", -14, false, 0},
      {"$PMGNTRK,4551.432,N,00611.103,E,1,M,256000,A,,150619", -16, false, 0},
      {"$PMGNTRK,4551.432,N,00611.103,E,1,M,101512,A,", -19, false, 0},
      {"$PMGNTRK,4551.432,N,00611.103,E,1,M,101512,A,,001319", -20, false, 0},
      {"$PMGNTRK,4551.432,N,00611.103,E,1,M,101512,A,,000119", -20, false, 0},
      {"$PMGNTRK,4551.432,N,00611.103,E,1,M,101512,A,,1000000", -21, false, 0},
  };
  for (const Case& c : cases) {
    TrackPoint point;
    bool have = false;
    EXPECT_EQ(magellan_parse_track_point(c.sentence, point, have), c.result) << c.sentence;
    EXPECT_EQ(have, c.point) << c.sentence;
    // The altitude in a row without a point is only a filler and is not compared.
    if (c.point) {
      EXPECT_EQ(point.altitude_gnss, c.altitude_dm) << c.sentence;
    }
  }
}

// Rounding has to act on the whole date and time, not on the seconds field alone: 23:59:59.50 on
// 31 December 2019 carries through minute, hour, day, month and year.
TEST(MagellanTrackPoint, TimeRoundsIntoTheNextSecondAndDay) {
  auto time_of = [](const std::string& time, const std::string& date) {
    TrackPoint point;
    bool have = false;
    magellan_parse_track_point("$PMGNTRK,4551.432,S,00611.103,W,1,M," + time + ",A,," + date, point,
                               have);
    SystemTime t;
    timestamp_to_systemtime(point.time, t);
    // The numbers are joined without leading zeros, so midnight reads 0:0:0.
    return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) +
           " " + std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
           std::to_string(t.second);
  };
  EXPECT_EQ(time_of("101512.49", "150619"), "2019-6-15 10:15:12");
  EXPECT_EQ(time_of("101512.50", "150619"), "2019-6-15 10:15:13");
  EXPECT_EQ(time_of("235959.50", "311219"), "2020-1-1 0:0:0");
}

TEST(MagellanWaypoint, FieldsAndErrors) {
  const uint32_t now = 700000000;
  Waypoint w;
  GeoRad position;
  bool have = false;
  // The id is put in capitals and the name ends at the next comma. The altitude is rounded to
  // whole metres, so 100 ft gives 30. The sentence has no time, so the caller's is used.
  ASSERT_EQ(magellan_parse_waypoint("$PMGNWPL,3330.000,S,07015.000,W,0100,F,tp01,Turn, point!", now,
                                    w, position, have),
            1);
  ASSERT_TRUE(have);
  EXPECT_EQ(w.id, "TP01");
  EXPECT_EQ(w.name, "Turn");
  EXPECT_EQ(w.altitude, 30);
  EXPECT_EQ(w.time, now);
  EXPECT_NEAR(position.latitude, -33.5 * kRadiansPerDegree, 1e-9);
  EXPECT_NEAR(position.longitude, -70.25 * kRadiansPerDegree, 1e-9);
  // The same waypoint object is used again, so the empty name shows that the earlier "Turn" was
  // overwritten. A missing name is accepted, while a missing id gives -15 and one that is too long
  // -16.
  EXPECT_EQ(magellan_parse_waypoint("$PMGNWPL,3330.000,S,07015.000,W,-0006,M,LOW", now, w, position,
                                    have),
            1);
  EXPECT_EQ(w.altitude, -6);
  EXPECT_EQ(w.name, "");
  EXPECT_EQ(magellan_parse_waypoint("$PMGNWPL,3330.000,S,07015.000,W,1,M", now, w, position, have),
            -15);
  EXPECT_EQ(magellan_parse_waypoint("$PMGNWPL,3330.000,S,07015.000,W,1,M,TOOLONGID", now, w,
                                    position, have),
            -16);
  EXPECT_EQ(magellan_parse_waypoint("$PMGNCMD,END", now, w, position, have), 0);
}

// The expected text gives degrees and minutes as one number: 33.5 degrees is 3330.000 and 70.25 is
// 07015.000, with the sign moved into the letter.
TEST(MagellanUpload, SentenceFieldsAndFraming) {
  Waypoint w;
  w.position.latitude = static_cast<int32_t>(std::lround(-33.5 / 180.0 * 2147483648.0));
  w.position.longitude = static_cast<int32_t>(std::lround(-70.25 / 180.0 * 2147483648.0));
  w.altitude = 620;
  w.id = "TP01";
  w.name = "Turn";
  std::string s = magellan_waypoint_sentence(w);
  EXPECT_EQ(s.substr(0, s.find('*')), "$PMGNWPL,3330.000,S,07015.000,W,0620,M,TP01,Turn");
  // The checksum is the one the receiver's framing accepts.
  MagellanFraming framing;
  EXPECT_EQ(frame(framing, s), 0);
  w.altitude = -10;
  w.position = {};
  // Each of these would harm the sentence: a comma shifts the fields, an asterisk starts the
  // checksum, and a dollar sign or line end starts a new sentence. The control character and both
  // bytes of the accented letter are dropped too.
  w.name = "a,b*c$d\r\n$PMGNCMD,STOP\x01\xC3\xA9";
  s = magellan_waypoint_sentence(w);
  EXPECT_EQ(s.substr(0, s.find('*')),
            "$PMGNWPL,0000.000,N,00000.000,E,0000,M,TP01,abcdPMGNCMDSTOP");
  // The first carriage return is the one that ends the sentence, so none is left inside it.
  EXPECT_EQ(s.find('\r'), s.size() - 2);
}

}  // namespace
}  // namespace kestrix
