#include "drivers/syride/syride_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/timebase.h"
#include "sim/syride_sim.h"

namespace kestrix {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::SyrideSimPoint;

TEST(SyrideReports, RequestFramingAndReplyValidation) {
  const SyrideReport request = syride_memory_read_request(0x0110C800, 61);
  EXPECT_EQ(request[0], 0x01);
  EXPECT_EQ(request[1], SYRIDE_CMD_MEMORY_READ);
  EXPECT_EQ((Bytes{request.begin() + 2, request.begin() + 7}), (Bytes{0x00, 0xC8, 0x10, 0x01, 61}));
  uint32_t sum = 0;
  for (int i = 1; i <= 62; ++i) sum += request[i];
  EXPECT_EQ(request[63], static_cast<uint8_t>(sum));

  SyrideReport reply{};
  reply[1] = 0x42;
  reply[62] = 0x17;
  reply[63] = syride_report_checksum(reply);
  EXPECT_TRUE(syride_reply_valid(reply));
  reply[0] = 0x99;  // the report id is not part of the sum
  EXPECT_TRUE(syride_reply_valid(reply));
  SyrideReport bad_sum = reply;
  bad_sum[63] ^= 1;
  EXPECT_FALSE(syride_reply_valid(bad_sum));
  SyrideReport bad_status = reply;
  bad_status[62] = 0x16;
  bad_status[63] = syride_report_checksum(bad_status);
  EXPECT_FALSE(syride_reply_valid(bad_status));
  EXPECT_FALSE(syride_reply_valid(SyrideReport{}));  // an empty buffer is never a reply
  EXPECT_EQ(syride_reply_payload(reply)[0], 0x42);
  EXPECT_EQ(syride_reply_payload(reply).size(), 61u);
}

TEST(SyrideReports, SectorReadsAndWriteBufferPieces) {
  const SyrideReport sector = syride_sector_read_request(1111625, 48, 464);
  EXPECT_EQ((Bytes{sector.begin() + 2, sector.begin() + 12}),
            (Bytes{0x49, 0xF6, 0x10, 0x00, 48, 0, 0xD0, 0x01, 0, 0}));

  Bytes data(70);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  // SYS-Nav: u8 offset, u8 length, 59 data bytes reaching byte 62.
  const SyrideReport nav = syride_load_write_buffer_request(SYRIDE_SYS_NAV, 236, data);
  EXPECT_EQ(nav[1], SYRIDE_CMD_LOAD_WRITE_BUFFER);
  EXPECT_EQ(nav[2], 236);
  EXPECT_EQ(nav[3], 59);
  EXPECT_EQ(nav[4], 1);
  EXPECT_EQ(nav[62], 59);
  EXPECT_EQ(nav[63], syride_report_checksum(nav));
  // The others: u16 offset, u8 length, 58 data bytes.
  const SyrideReport v3 = syride_load_write_buffer_request(SYRIDE_SYS_NAV_V3, 464, data);
  EXPECT_EQ(v3[2], 0xD0);
  EXPECT_EQ(v3[3], 0x01);
  EXPECT_EQ(v3[4], 58);
  EXPECT_EQ(v3[5], 1);
  EXPECT_EQ(v3[62], 58);
  const SyrideReport commit = syride_commit_request(0x7400);
  EXPECT_EQ((Bytes{commit.begin() + 1, commit.begin() + 6}),
            (Bytes{SYRIDE_CMD_COMMIT_WRITE_BUFFER, 0x00, 0x74, 0, 0}));
  EXPECT_EQ(syride_erase_block_request(0x1B000)[1], SYRIDE_CMD_ERASE_BLOCK);
}

TEST(SyrideProductData, ModelsAndVersions) {
  EXPECT_EQ(syride_model_from_product_id(0x5753), SYRIDE_SYS_NAV);
  EXPECT_EQ(syride_model_from_product_id(0x5754), SYRIDE_SYS_NAV_V3);
  EXPECT_EQ(syride_model_from_product_id(0x5758), SYRIDE_SYS_EVOLUTION);
  EXPECT_FALSE(syride_model_from_product_id(0x5755).has_value());
  EXPECT_STREQ(syride_display_name(SYRIDE_SYS_NAV_V3), "SYS-Nav V3");
  const struct {
    SyrideModel model;
    uint32_t major, minor;
    bool supported, extended;
  } cases[] = {
      {SYRIDE_SYS_NAV, 1, 20, true, false},       {SYRIDE_SYS_NAV, 1, 21, true, true},
      {SYRIDE_SYS_NAV, 2, 0, true, true},         {SYRIDE_SYS_NAV_V3, 3, 15, true, false},
      {SYRIDE_SYS_NAV_V3, 3, 16, true, true},     {SYRIDE_SYS_NAV_V3, 4, 0, true, true},
      {SYRIDE_SYS_EVOLUTION, 2, 34, false, true}, {SYRIDE_SYS_EVOLUTION, 2, 35, true, true},
      {SYRIDE_SYS_EVOLUTION, 1, 99, false, true}, {SYRIDE_SYS_EVOLUTION, 3, 0, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(syride_version_supported(c.model, c.major, c.minor), c.supported)
        << c.model << " " << c.major << "." << c.minor;
    EXPECT_EQ(syride_extended_track_records(c.model, c.major, c.minor), c.extended)
        << c.model << " " << c.major << "." << c.minor;
  }
}

TEST(SyrideFlightList, EntriesAndSizes) {
  Bytes entry(29, 0);
  const uint32_t unix_start = 1689328800;  // 2023-07-14 10:00:00
  for (int i = 0; i < 4; ++i) entry[i] = static_cast<uint8_t>(unix_start >> (8 * i));
  entry[6] = 0x34;
  entry[7] = 0x12;
  entry[8] = 0x10;
  entry[9] = 0x0E;  // 3600 points
  entry[20] = 0x00;
  entry[21] = 0x50;
  entry[22] = 0x01;
  const auto nav =
      syride_decode_flight_entry(SYRIDE_SYS_NAV, Bytes(entry.begin(), entry.begin() + 20));
  ASSERT_TRUE(nav);
  EXPECT_EQ(nav->start_time, unix_start - 631065600u);
  EXPECT_EQ(nav->location, 0x34u);
  EXPECT_EQ(nav->point_count, 3600u);
  const auto evolution = syride_decode_flight_entry(SYRIDE_SYS_EVOLUTION, entry);
  ASSERT_TRUE(evolution);
  EXPECT_EQ(evolution->location, 0x1234u);
  EXPECT_EQ(evolution->data_size, 0x15000u);
  // A SYS-Evolution entry needs its 29 bytes; a start before the time base is no flight.
  EXPECT_FALSE(
      syride_decode_flight_entry(SYRIDE_SYS_EVOLUTION, Bytes(entry.begin(), entry.begin() + 20)));
  Bytes early = entry;
  early[0] = early[1] = early[2] = early[3] = 0;
  EXPECT_FALSE(syride_decode_flight_entry(SYRIDE_SYS_NAV, early));

  EXPECT_EQ(syride_flight_size(61, false), 872u);
  EXPECT_EQ(syride_flight_size(61, true), 935u);
  EXPECT_EQ(syride_flight_size(0, false), 8u);
  EXPECT_EQ(syride_flight_size(60, false), 14u * 60 + 5 + 8);
  EXPECT_EQ(syride_nav3_flight_address(2), 0x110C800u + 2 * 0x130000u);
  EXPECT_EQ(syride_nav3_task_address(0), 0x123B000u);
  // A u16 slot beyond 2798 passes 32 bits.
  EXPECT_EQ(syride_evolution_flight_address(65535), 0x304F6000ull + 65535ull * 0x130000ull);
}

std::vector<SyrideSimPoint> straight_flight(size_t count) {
  std::vector<SyrideSimPoint> points;
  for (size_t k = 0; k < count; ++k) {
    points.push_back({static_cast<int32_t>(2000000 + 37 * k),
                      static_cast<int32_t>(-785000000 - 91 * k),
                      static_cast<int16_t>(1200 + (k % 7)), static_cast<int16_t>(1150 - (k % 5))});
  }
  return points;
}

TEST(SyrideTrackRecords, AbsoluteAndDeltaRecordsDecodeToTheRecordedPoints) {
  for (bool extended : {false, true}) {
    const auto recorded = straight_flight(125);
    const Bytes data = sim::syride_sim_encode_flight(recorded, extended);
    ASSERT_EQ(data.size(), syride_flight_size(125, extended));
    TrackLog points;
    const uint32_t start = 1000000000;
    ASSERT_EQ(syride_decode_track_records(data, 125, start, extended, points), 125);
    for (size_t k = 0; k < recorded.size(); ++k) {
      const TrackPoint& p = points[k];
      EXPECT_EQ(p.time.seconds, start + k);
      EXPECT_EQ(p.flags, k == 0 ? uint32_t{TRACK_POINT_SEGMENT_START} : 0u);
      EXPECT_EQ(p.position.latitude, std::lround(recorded[k].latitude * 1.1930464711111)) << k;
      EXPECT_EQ(p.position.longitude, std::lround(recorded[k].longitude * 1.1930464711111)) << k;
      EXPECT_EQ(p.altitude_gnss, recorded[k].altitude * 10);
      EXPECT_EQ(p.altitude_pressure, extended ? recorded[k].pressure_altitude : 0);
    }
    // Too few bytes for the records: nothing is decoded.
    TrackLog none;
    EXPECT_EQ(syride_decode_track_records(std::span(data).first(data.size() - 1), 125, start,
                                          extended, none),
              -1);
    EXPECT_TRUE(none.empty());
  }
}

TEST(SyrideTrackRecords, PointsWithoutFixOrOffTheGlobeAreDroppedAndTheRestKeepTheirTimes) {
  std::vector<SyrideSimPoint> recorded;
  for (int k = 0; k <= 180; ++k) {
    if (k < 60) {
      recorded.push_back({0, 0, 100, 0});  // no fix yet
    } else if (k < 120) {
      recorded.push_back({2000000 + k, -785000000, 100, 0});  // 0.2, -78.5: kept
    } else if (k < 180) {
      recorded.push_back({49000, -49000, 100, 0});  // within half a degree of 0,0
    } else {
      recorded.push_back({2000000, 1800000000, 100, 0});  // +180 is -180: kept
    }
  }
  const Bytes data = sim::syride_sim_encode_flight(recorded, false);
  TrackLog points;
  ASSERT_EQ(syride_decode_track_records(data, 181, 5000, false, points), 61);
  EXPECT_EQ(points[0].time.seconds, 5060u);
  EXPECT_EQ(points[0].flags, uint32_t{TRACK_POINT_SEGMENT_START});
  EXPECT_EQ(points[1].flags, 0u);
  EXPECT_EQ(points[59].time.seconds, 5119u);
  EXPECT_EQ(points[60].time.seconds, 5180u);
  EXPECT_EQ(points[60].position.longitude, INT32_MIN);
  // A latitude beyond 90 degrees is no position.
  const Bytes off = sim::syride_sim_encode_flight({{950000000, 10000000, 0, 0}}, false);
  TrackLog none;
  EXPECT_EQ(syride_decode_track_records(off, 1, 5000, false, none), 0);
}

TEST(SyrideTask, TurnpointsBetweenTakeoffAndLanding) {
  const Bytes block =
      sim::syride_sim_task_block("Task of the day", {{459000000, 65000000, "Start1"},
                                                     {460000000, 66000000, "Tp2"},
                                                     {950000000, 1900000000, "GoalLong12"}});
  TrackLog points(8);
  for (size_t i = 0; i < points.size(); ++i) {
    points[i].time.seconds = 7000 + static_cast<uint32_t>(i);
    points[i].position = {static_cast<int32_t>(1000 * i), static_cast<int32_t>(-1000 * i)};
  }
  const auto task = syride_decode_task(block, points, 9999);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->declaration_time, 7000u);
  EXPECT_EQ(task->flight_date, 7000u);
  EXPECT_EQ(task->task_number, 1);
  EXPECT_EQ(task->text, "Task of the day");
  ASSERT_EQ(task->points.size(), 5u);
  EXPECT_EQ(task->points[0].id, "TAKEOF");
  EXPECT_EQ(task->points[0].name, "TAKEOFFINDICATOR");
  EXPECT_EQ(task->points[0].position, points[1].position);
  EXPECT_EQ(task->points[1].id, "START");
  EXPECT_EQ(task->points[1].name, "STARTStart1");
  EXPECT_EQ(task->points[1].time, 9999u);
  EXPECT_EQ(task->points[2].name, "TURNTp2");
  // Ten name bytes without a terminator, and the position clamped to the globe.
  EXPECT_EQ(task->points[3].name, "FINISHGoalLong12");
  EXPECT_EQ(task->points[3].position.latitude, std::lround(899999999 * 1.1930464711111));
  EXPECT_EQ(task->points[3].position.longitude, std::lround(1799999999 * 1.1930464711111));
  EXPECT_EQ(task->points[4].id, "LANDIN");
  EXPECT_EQ(task->points[4].position, points[3].position);
  EXPECT_EQ(task->turnpoint_count(), 1);

  // Short flights take the nearest points they have.
  const auto short_task = syride_decode_task(block, TrackLog(1), 1);
  ASSERT_TRUE(short_task);
  EXPECT_EQ(short_task->points.size(), 5u);

  EXPECT_FALSE(
      syride_decode_task(sim::syride_sim_task_block("", {{1, 1, "A"}, {2, 2, "B"}}), points, 1));
  EXPECT_FALSE(syride_decode_task(sim::syride_sim_task_block("One", {{1, 1, "A"}}), points, 1));
  EXPECT_FALSE(syride_decode_task(Bytes(100, 0), points, 1));
  // 175 entries fill the block; the count stops below offset 6112.
  std::vector<sim::SyrideSimTurnpoint> many(175, {1, 1, "T"});
  const auto full = syride_decode_task(sim::syride_sim_task_block("Many", many), points, 1);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->points.size(), 177u);
}

Bytes record20(int32_t lat, int32_t lon, int16_t alt, const std::string& name) {
  Bytes r(20, 0xFF);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(static_cast<uint32_t>(lat) >> (8 * i));
  for (int i = 0; i < 4; ++i)
    r[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(lon) >> (8 * i));
  r[8] = static_cast<uint8_t>(alt);
  r[9] = static_cast<uint8_t>(alt >> 8);
  std::fill(r.begin() + 10, r.end(), 0);
  std::copy(name.begin(), name.end(), r.begin() + 10);
  return r;
}

TEST(SyrideWaypoints, DecodingRecords) {
  Waypoint w;
  ASSERT_EQ(syride_decode_waypoint(record20(459000000, 65000000, -12, "abc def"), w, 4242, false),
            SYRIDE_WAYPOINT_OK);
  EXPECT_EQ(w.id, "ABC");
  EXPECT_EQ(w.name, "abc def");
  EXPECT_EQ(w.altitude, -12);
  EXPECT_EQ(w.time, 4242u);
  EXPECT_EQ(w.kind, WAYPOINT_POINT);
  EXPECT_EQ(w.position.latitude, std::lround(459000000 * 1.1930464711111));
  // Latin-1 names become UTF-8; characters outside an id become '-'.
  ASSERT_EQ(syride_decode_waypoint(record20(1, 1, 0, "Z\xFCrich"), w, 0, false), 0);
  EXPECT_EQ(w.name, "Z\xC3\xBCrich");
  EXPECT_EQ(w.id, "Z-RICH");

  Bytes end = record20(1, 1, 0, "");
  end[10] = 0xFF;
  EXPECT_EQ(syride_decode_waypoint(end, w, 0, false), SYRIDE_WAYPOINT_END);
  EXPECT_EQ(syride_decode_waypoint(record20(1, 1, 0, ""), w, 0, false), SYRIDE_WAYPOINT_EMPTY);
  EXPECT_EQ(syride_decode_waypoint(record20(900000000, 1, 0, "N"), w, 0, false),
            SYRIDE_WAYPOINT_EMPTY);
  EXPECT_EQ(syride_decode_waypoint(record20(1, -1800000000, 0, "W"), w, 0, false),
            SYRIDE_WAYPOINT_EMPTY);
  EXPECT_EQ(syride_decode_waypoint(Bytes(19, 'a'), w, 0, false), SYRIDE_WAYPOINT_EMPTY);
}

TEST(SyrideWaypoints, EncodingRoundTripsInBothRecordSizes) {
  const struct {
    const char* name;
    Waypoint in;
    bool extended;
    std::string id, out_name;
  } cases[] = {
      {"both texts, 20 bytes",
       {{548000000, 100000000}, 1234, "GIPF", "Gipfelkreuz Nord", 0},
       false,
       "GIPFEL",
       "Gipfelkre"},
      {"only an id, 20 bytes", {{548000000, 100000000}, 10, "TP01", "", 0}, false, "TP01", "TP01"},
      {"both texts, 52 bytes",
       {{-338000000, 1510000000}, -5, "BEACH", "Beach landing, north end of the bay", 400000000},
       true,
       "BEACH",
       "Beach landing, north end of"},
      {"only a name, 52 bytes",
       {{10000000, 10000000}, 0, "", "lz west", 400000000},
       true,
       "LZ",
       "lz west"},
      {"a name in Latin-1, 52 bytes",
       {{10000000, 10000000}, 0, "ZUR", "Z\xC3\xBCrich \xE2\x82\xAC", 400000000},
       true,
       "ZUR",
       "Z\xC3\xBCrich ?"},
  };
  for (const auto& c : cases) {
    Bytes record(syride_waypoint_record_size(c.extended), 0);
    syride_encode_waypoint(c.in, record, c.extended);
    Waypoint out;
    ASSERT_EQ(syride_decode_waypoint(record, out, 777, c.extended), SYRIDE_WAYPOINT_OK) << c.name;
    EXPECT_EQ(out.id, c.id) << c.name;
    EXPECT_EQ(out.name, c.out_name) << c.name;
    EXPECT_EQ(out.altitude, c.in.altitude) << c.name;
    EXPECT_LE(std::abs(out.position.latitude - c.in.position.latitude), 1) << c.name;
    EXPECT_LE(std::abs(out.position.longitude - c.in.position.longitude), 1) << c.name;
    EXPECT_EQ(out.time, c.extended ? c.in.time : 777u) << c.name;
  }
  // The bytes no field covers stay 0xFF; byte 19 and byte 47 end the texts.
  Bytes record(52, 0);
  syride_encode_waypoint(Waypoint{{0, 0}, 0, "AB", "x", 0}, record, true);
  EXPECT_EQ((Bytes{record.begin() + 10, record.begin() + 20}),
            (Bytes{'A', 'B', 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(record[47], 0);
  // A name that starts with the end-mark byte cannot hide the records behind it.
  Bytes short_record(20, 0);
  syride_encode_waypoint(Waypoint{{0, 0}, 0, "", "\xC3\xBFX", 0}, short_record, false);
  EXPECT_EQ(short_record[10], '?');
  // The edges of the globe stay inside what the instrument accepts.
  syride_encode_waypoint(Waypoint{{INT32_MAX, INT32_MIN}, 0, "E", "E", 0}, short_record, false);
  Waypoint edge;
  EXPECT_EQ(syride_decode_waypoint(short_record, edge, 0, false), SYRIDE_WAYPOINT_OK);
  EXPECT_FALSE(syride_waypoint_writable(Waypoint{}));
  EXPECT_FALSE(syride_waypoint_writable(Waypoint{{0, 0}, 0, "", "   ", 0}));
  EXPECT_TRUE(syride_waypoint_writable(Waypoint{{0, 0}, 0, "", " x", 0}));
}

}  // namespace
}  // namespace kestrix
