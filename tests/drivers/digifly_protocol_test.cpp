// The Digifly sentences and records without a port: the flight-list and
// memory replies byte by byte, the flight and waypoint records, the reads
// of a flight across pages and the rewrite of a waypoint set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "drivers/digifly/digifly_driver.h"
#include "drivers/digifly/digifly_protocol.h"
#include "sim/digifly_sim.h"

namespace kestrix {
namespace {

using sim::Bytes;
using sim::DigiflySim;

// Feeds a whole reply; the parser's last answer.
template <typename Parser>
int feed(Parser& parser, const std::string& text) {
  int r = 1;
  for (char c : text) {
    r = parser.byte(static_cast<uint8_t>(c));
    if (r != 1) break;
  }
  return r;
}

std::string entry_hex(uint32_t start, int start_page, int start_offset, uint32_t end, int end_page,
                      int end_offset) {
  char text[40];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%04X%02X%02X%02X%02X%02X%04X", start & 0xFF,
                start >> 8 & 0xFF, start >> 16 & 0xFF, start >> 24, start_page, start_offset,
                end & 0xFF, end >> 8 & 0xFF, end >> 16 & 0xFF, end >> 24, end_page, end_offset);
  return text;
}

TEST(DigiflyProtocol, RequestsCarryUpperCaseChecksums) {
  EXPECT_EQ(DigiflySim::sentence("PDGFVID"), kDigiflyIdentityRequest);
  EXPECT_EQ(DigiflySim::sentence("PDGFFLL"), kDigiflyFlightListRequest);
  EXPECT_EQ(DigiflySim::sentence("PDGFWMM"), kDigiflyWriteAck);
  EXPECT_EQ(digifly_read_request(2, 17, 92, 92), DigiflySim::sentence("PDGFRMM,2,17,92,92"));
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(digifly_write_request(1, 228, 44, bytes, 3),
            DigiflySim::sentence("PDGFWMM,1,228,44,3,00ABFF"));
}

// A sentence as the line collector hands it over: without CR LF.
std::string line_of(const std::string& body) {
  std::string text = DigiflySim::sentence(body);
  return text.substr(0, text.size() - 2);
}

TEST(DigiflyProtocol, IdentityTexts) {
  DigiflyDeviceState state;
  EXPECT_EQ(
      digifly_parse_identity(line_of("PDGFVID,  Digifly   AIR ,2.1 b, 4711,Sim  Pilot"), state), 1);
  EXPECT_EQ(state.product, "digifly air");
  EXPECT_EQ(state.software, "2.1 b");
  EXPECT_EQ(state.serial, "4711");
  EXPECT_EQ(state.user_name, "Sim Pilot");
  // A lower-case checksum is taken too; Latin-1 text arrives as UTF-8.
  std::string lower = line_of("PDGFVID,LEO,1,2,\xE9t\xE9");
  for (size_t i = lower.size() - 2; i < lower.size(); ++i) {
    if (lower[i] >= 'A' && lower[i] <= 'F') lower[i] = static_cast<char>(lower[i] - 'A' + 'a');
  }
  EXPECT_EQ(digifly_parse_identity(lower, state), 1);
  EXPECT_EQ(state.user_name, "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(digifly_parse_identity(line_of("PDGFVID,LEO,1,2, "), state), -1);
  EXPECT_EQ(digifly_parse_identity(line_of("PDGFXXX,LEO,1,2,3"), state), 0);
  EXPECT_EQ(digifly_parse_identity(line_of("PDGFVID,LEO,1,2"), state), 0);
  std::string bad = line_of("PDGFVID,LEO,1,2,3");
  bad.back() = bad.back() == '0' ? '1' : '0';
  EXPECT_EQ(digifly_parse_identity(bad, state), 0);
}

TEST(DigiflyProtocol, FlightListSentences) {
  const std::string one = entry_hex(1000000000, 3, 0x0102, 1000003600, 4, 0x0203);
  const std::string two = entry_hex(1000010000, 5, 0, 1000010100, 5, 2299);
  struct Case {
    std::string sentence;
    int result;
    std::string error;
    long counted;
  } cases[] = {
      {DigiflySim::sentence("PDGFFLL,2," + one + two), 0, "", 2},
      {"\r\n" + DigiflySim::sentence("PDGFFLL,0,"), 0, "", 0},
      {DigiflySim::sentence("PDGFFLL,2," + one + two.substr(0, 27)), -1, "Bad sentence format", 1},
      {DigiflySim::sentence("PDGFFLL,2," + one + two.substr(0, 26)), -1, "Bad sentence format", 1},
      {DigiflySim::sentence("PDGFFLL,3," + one + two), -1,
       "Number of tracks detected unequal to track count indication", 2},
      {DigiflySim::sentence("PDGFFLX,1," + one), -1, "Bad NMEA sentence", 0},
      {DigiflySim::sentence("PDGFFL,1," + one), -1, "Bad NMEA sentence", 0},
      {DigiflySim::sentence("PDGFFLLL,1," + one), -1, "Bad NMEA sentence", 0},
      {DigiflySim::sentence("PDGFFLL,1x," + one), -1, "Bad track count format", 0},
      {DigiflySim::sentence("PDGFFLL,,"), -1, "Bad track count format", 0},
      {DigiflySim::sentence("PDGFFLL,1,0G" + one.substr(2)), -1, "Bad sentence format", 0},
      {"$PDGFFLL,0,*Z0\r\n", -1, "Bad sentence format", 0},
      {"$PDGFFLL,0,*00\r\n", -1, "Bad NMEA checksum", 0},
      {"garbage", -1, "Bad NMEA sentence", 0},
  };
  for (const Case& c : cases) {
    DigiflyFlightListParser parser;
    EXPECT_EQ(feed(parser, c.sentence), c.result) << c.sentence;
    EXPECT_EQ(parser.error(), c.error) << c.sentence;
    EXPECT_EQ(parser.counted(), c.counted) << c.sentence;
  }
  DigiflyFlightListParser parser;
  ASSERT_EQ(feed(parser, DigiflySim::sentence("PDGFFLL,2," + one + two)), 0);
  const DigiflyFlightListEntry& e = parser.entries()[0];
  EXPECT_EQ(e.start, 1000000000u);
  EXPECT_EQ(e.end, 1000003600u);
  EXPECT_EQ(e.start_page, 3);
  EXPECT_EQ(e.start_offset, 0x0102);
  EXPECT_EQ(e.end_page, 4);
  EXPECT_EQ(e.end_offset, 0x0203);
}

TEST(DigiflyProtocol, MemoryReplies) {
  struct Case {
    std::string reply;
    int expected;
    int result;
  } cases[] = {
      {DigiflySim::sentence("PDGFRMM,00FF10"), 3, 0},
      {DigiflySim::sentence("PDGFRMM,00ff10"), 3, 0},
      {DigiflySim::sentence("PDGFRMM,"), 0, 0},
      {DigiflySim::sentence("PDGFRM,00"), 1, -14},
      {DigiflySim::sentence("PDGFRMMX,00"), 1, -14},
      {DigiflySim::sentence("PDGFWMM,00"), 1, -15},
      {"x" + DigiflySim::sentence("PDGFRMM,00"), 1, -15},
      {DigiflySim::sentence("PDGFRMM,001"), 2, -16},
      {DigiflySim::sentence("PDGFRMM," + std::string(202, 'A')), 101, -17},
      {DigiflySim::sentence("PDGFRMM,0G"), 1, -18},
      {"$PDGFRMM,00*G0\r\n", 1, -19},
      {"$PDGFRMM,00*00\r\n", 1, -20},
      {DigiflySim::sentence("PDGFRMM,0011"), 3, -21},
  };
  for (const Case& c : cases) {
    DigiflyMemoryReplyParser parser(c.expected);
    EXPECT_EQ(feed(parser, c.reply), c.result) << c.reply;
  }
  DigiflyMemoryReplyParser parser(100);
  ASSERT_EQ(feed(parser, DigiflySim::sentence("PDGFRMM," + std::string(200, 'A'))), 0);
  EXPECT_EQ(parser.data().size(), 100u);
  EXPECT_EQ(parser.data()[99], 0xAA);
}

TEST(DigiflyProtocol, WriteAcknowledgement) {
  struct Case {
    std::string reply;
    bool acknowledged;
  } cases[] = {{"$PDGFWMM*42\r\n", true},
               {"junk$PDGFWMM*42\r\n", true},
               {"$PDGFWMM*43\r\n", false},
               {"$PDGFWMM*42\n", false},
               {"$PDGFRMM,00*4C\r\n", false}};
  for (const Case& c : cases) {
    DigiflyAckParser parser;
    bool ended = false;
    for (char ch : c.reply) ended = parser.byte(static_cast<uint8_t>(ch));
    EXPECT_TRUE(ended) << c.reply;
    EXPECT_EQ(parser.acknowledged(), c.acknowledged) << c.reply;
  }
}

TEST(DigiflyProtocol, FlightRecords) {
  // 46 degrees north, 8 degrees west at GPS time 1000000000.
  const float lat = static_cast<float>(46.0 * M_PI / 180.0);
  const float lon = static_cast<float>(-8.0 * M_PI / 180.0);
  Bytes record = DigiflySim::flight_record(1000000000, lat, lon, 1234, -5, true);
  std::optional<TrackPoint> point = digifly_decode_flight_record(record.data());
  ASSERT_TRUE(point);
  EXPECT_EQ(point->flags, 1u);
  EXPECT_EQ(point->time.seconds, 1000000000u - 315100800u);
  EXPECT_NEAR(point->position.latitude, 46.0 * 11930464.7111, 200);
  EXPECT_NEAR(point->position.longitude, -8.0 * 11930464.7111, 200);
  EXPECT_EQ(point->altitude_pressure, 1234);
  EXPECT_EQ(point->altitude_gnss, -50);
  // Erased memory (0xFF: NaN), an infinite or out-of-range position and a
  // time before the time base carry no point.
  Bytes erased(23, 0xFF);
  EXPECT_FALSE(digifly_decode_flight_record(erased.data()));
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(digifly_decode_flight_record(
      DigiflySim::flight_record(1000000000, inf, lon, 0, 0, false).data()));
  EXPECT_FALSE(digifly_decode_flight_record(
      DigiflySim::flight_record(1000000000, 2.0f, lon, 0, 0, false).data()));
  EXPECT_FALSE(digifly_decode_flight_record(
      DigiflySim::flight_record(1000000000, lat, 7.0f, 0, 0, false).data()));
  EXPECT_FALSE(
      digifly_decode_flight_record(DigiflySim::flight_record(1000, lat, lon, 0, 0, false).data()));
}

TEST(DigiflyProtocol, FlightReadsAcrossPages) {
  auto reads = [](int sp, int so, int ep, int eo) {
    DigiflyFlightListEntry e;
    e.start_page = sp;
    e.start_offset = so;
    e.end_page = ep;
    e.end_offset = eo;
    return digifly_flight_reads(e);
  };
  // Ten records on one page: two reads of four, one of two.
  auto r = reads(7, 0, 7, 229);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2].offset, 184);
  EXPECT_EQ(r[2].count, 46);
  // Ending in the middle of a read: whole records only (the partial 24th
  // byte of a record is not asked for).
  r = reads(7, 0, 7, 160);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].count, 92);
  EXPECT_EQ(r[1].count, 69);
  // Across a page: the last 2 bytes of the page are never read.
  r = reads(7, 4094 - 46, 8, 22);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].page, 7);
  EXPECT_EQ(r[0].offset, 4048);
  EXPECT_EQ(r[0].count, 46);
  EXPECT_EQ(r[1].page, 8);
  EXPECT_EQ(r[1].offset, 0);
  EXPECT_EQ(r[1].count, 23);
  // From page 255 to page 0.
  r = reads(255, 4094 - 23, 0, 22);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].page, 255);
  EXPECT_EQ(r[1].page, 0);
  // A flight that starts behind its end on the same page runs once round
  // the memory; never further.
  r = reads(9, 2300, 9, 22);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().page, 9);
  EXPECT_EQ(r.back().offset, 0);
  long bytes = 0;
  for (const auto& read : r) bytes += read.count;
  EXPECT_LT(bytes, 257L * 4096);
  // Offsets outside a page: nothing is read.
  EXPECT_TRUE(reads(1, 5000, 2, 0).empty());
  EXPECT_TRUE(reads(1, 0, 2, 4096).empty());
}

TEST(DigiflyProtocol, WaypointRecords) {
  const float lat = static_cast<float>(46.5 * M_PI / 180.0);
  const float lon = static_cast<float>(7.25 * M_PI / 180.0);
  struct Case {
    bool air;
    uint8_t type;
    WaypointKind kind;
  } kinds[] = {{true, 'A', WAYPOINT_AIRFIELD}, {true, ' ', WAYPOINT_POINT},
               {true, 1, WAYPOINT_POINT},      {false, 1, WAYPOINT_AIRFIELD},
               {false, 3, WAYPOINT_POINT},     {false, 'A', WAYPOINT_POINT}};
  for (const Case& c : kinds) {
    Waypoint w;
    GeoRad rad;
    ASSERT_EQ(
        digifly_decode_waypoint(
            c.air, DigiflySim::waypoint_record("TP 1", lat, lon, -5, c.type, "Some  name").data(),
            w, 777, &rad),
        0);
    EXPECT_EQ(w.kind, c.kind) << c.air << " " << int(c.type);
    EXPECT_EQ(w.id, "TP");
    EXPECT_EQ(w.name, "Some name");
    EXPECT_EQ(w.altitude, -5);
    EXPECT_EQ(w.time, 777u);
    EXPECT_FLOAT_EQ(static_cast<float>(rad.latitude), lat);
  }
  Waypoint w;
  Bytes empty = DigiflySim::waypoint_record("X", lat, lon, 0, 3, "");
  empty[0] = 0xFF;
  EXPECT_EQ(digifly_decode_waypoint(false, empty.data(), w, 0), -1);
  EXPECT_EQ(digifly_decode_waypoint(
                false, DigiflySim::waypoint_record("      ", lat, lon, 0, 3, "").data(), w, 0),
            -1);
  Bytes nan_record(44, 0xFF);
  nan_record[0] = 'A';
  EXPECT_EQ(digifly_decode_waypoint(false, nan_record.data(), w, 0), -1);
  // Encoding: -5 m is FB FF, the types of both instruments, 16 name characters.
  Waypoint out;
  out.id = "LONGID7";
  out.name = "A name longer than sixteen";
  out.altitude = -5;
  out.kind = WAYPOINT_AIRFIELD;
  out.position = {554050781, 86363636};
  uint8_t record[44];
  digifly_encode_waypoint(false, out, record);
  EXPECT_EQ(record[14], 0xFB);
  EXPECT_EQ(record[15], 0xFF);
  EXPECT_EQ(record[16], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 6), "LONGID");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 17), 16), "A name longer th");
  for (int i = 33; i < 44; ++i) EXPECT_EQ(record[i], 0);
  digifly_encode_waypoint(true, out, record);
  EXPECT_EQ(record[16], 'A');
  out.kind = WAYPOINT_POINT;
  digifly_encode_waypoint(true, out, record);
  EXPECT_EQ(record[16], ' ');
  digifly_encode_waypoint(false, out, record);
  EXPECT_EQ(record[16], 3);
  ASSERT_EQ(digifly_decode_waypoint(false, record, w, 0), 0);
  EXPECT_NEAR(w.position.latitude, out.position.latitude, 64);
  EXPECT_NEAR(w.position.longitude, out.position.longitude, 64);
}

Waypoint waypoint(const std::string& id) {
  Waypoint w;
  w.id = id;
  w.name = "new " + id;
  w.position = {100000 * static_cast<int32_t>(id.size()), 200000};
  return w;
}

TEST(DigiflyProtocol, WaypointSetRewrite) {
  // 180 used slots (every other empty one among the first 20 and the rest
  // packed), 10 new waypoints: 6 fit and go first.
  std::vector<uint8_t> current(186 * 44, 0xFF);
  int used = 0;
  for (int slot = 0; slot < 186 && used < 180; ++slot) {
    if (slot < 12 && slot % 2 == 1) continue;
    Bytes r = DigiflySim::waypoint_record("W" + std::to_string(used), 0.1f, 0.2f, 0, 3, "old");
    std::copy(r.begin(), r.end(), current.begin() + slot * 44);
    ++used;
  }
  WaypointArray given;
  for (int i = 0; i < 10; ++i) given.push_back(waypoint("N" + std::to_string(i)));
  DigiflyWaypointSet set;
  ASSERT_EQ(digifly_rewrite_waypoint_set(false, current, given, set), 0);
  EXPECT_EQ(set.kept, 180);
  EXPECT_EQ(set.added, 6);
  EXPECT_EQ(set.slots, 186);
  EXPECT_EQ(set.written_slots, 186);
  Waypoint w;
  ASSERT_EQ(digifly_decode_waypoint(false, set.records.data(), w, 0), 0);
  EXPECT_EQ(w.id, "N0");
  ASSERT_EQ(digifly_decode_waypoint(false, set.records.data() + 6 * 44, w, 0), 0);
  EXPECT_EQ(w.id, "W0");
  ASSERT_EQ(digifly_decode_waypoint(false, set.records.data() + 185 * 44, w, 0), 0);
  EXPECT_EQ(w.id, "W179");

  // A set whose used slots lie far back: the vacated slots are written
  // empty, so no record is left twice.
  std::vector<uint8_t> sparse(186 * 44, 0xFF);
  for (int slot : {50, 120}) {
    Bytes r = DigiflySim::waypoint_record("S" + std::to_string(slot), 0.1f, 0.2f, 0, 3, "old");
    std::copy(r.begin(), r.end(), sparse.begin() + slot * 44);
  }
  ASSERT_EQ(digifly_rewrite_waypoint_set(false, sparse, {waypoint("A")}, set), 0);
  EXPECT_EQ(set.slots, 3);
  EXPECT_EQ(set.written_slots, 121);
  for (int slot = 3; slot < 186; ++slot) EXPECT_EQ(set.records[slot * 44], 0xFF) << slot;

  // A full set takes nothing.
  std::vector<uint8_t> full(186 * 44, 'X');
  EXPECT_EQ(digifly_rewrite_waypoint_set(false, full, given, set), -1);
}

TEST(DigiflyProtocol, WaypointWritesStayOnTheirPage) {
  auto writes = digifly_waypoint_writes(186);
  int next = 0;
  for (const DigiflyWrite& w : writes) {
    EXPECT_EQ(w.slot, next);
    EXPECT_TRUE(w.records == 1 || w.records == 2);
    // Never across slot 93 (the second page).
    EXPECT_EQ(w.slot / 93, (w.slot + w.records - 1) / 93);
    next += w.records;
  }
  EXPECT_EQ(next, 186);
  EXPECT_EQ(writes.size(), 94u);  // 46 pairs and one single per page
  writes = digifly_waypoint_writes(3);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].records, 1);
  EXPECT_TRUE(digifly_waypoint_writes(0).empty());
}

TEST(DigiflyProtocol, PilotIdUploadKeepsTheInstrument) {
  // A Leonardo download is answered at the Leonardo's speed, into the
  // competition set that the check reads.
  EXPECT_EQ(digifly_pilot_id_upload_variant(0), 2);
  EXPECT_EQ(digifly_pilot_id_upload_variant(2), 2);
  EXPECT_EQ(digifly_pilot_id_upload_variant(1), 3);
  EXPECT_EQ(digifly_baud_rate(digifly_pilot_id_upload_variant(0)), 38400u);
  EXPECT_EQ(digifly_baud_rate(digifly_pilot_id_upload_variant(1)), 115200u);
}

}  // namespace
}  // namespace kestrix
