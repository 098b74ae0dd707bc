// The Ascent replies, packets and binary-log records without a port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "drivers/ascent/ascent_protocol.h"
#include "sim/ascent_sim.h"

namespace kestrix {
namespace {

using sim::AscentSim;
using sim::Bytes;

Bytes product(uint8_t fw_high, uint8_t fw_low, uint16_t sectors = 7) {
  Bytes r(18, 0);
  const uint8_t head[] = {2,
                          0x0A,
                          0x0B,
                          0x0C,
                          0x0D,
                          0,
                          0,
                          fw_high,
                          fw_low,
                          0,
                          static_cast<uint8_t>(sectors >> 8),
                          static_cast<uint8_t>(sectors & 0xFF)};
  std::copy(std::begin(head), std::end(head), r.begin());
  return r;
}

TEST(AscentProtocol, FirmwareChoosesTheFlightFormat) {
  struct Case {
    int firmware;
    bool igc;
  } cases[] = {{1299, false}, {1355, false}, {1356, true}, {1999, true},
               {2000, false}, {2367, false}, {2368, true}, {3000, true}};
  for (const Case& c : cases) EXPECT_EQ(ascent_igc_mode(c.firmware), c.igc) << c.firmware;
}

TEST(AscentProtocol, ProductReply) {
  AscentDeviceState state;
  Bytes reply = product(0x05, 0x14, 0x0102);
  ASSERT_TRUE(ascent_parse_product_reply(reply.data(), reply.size(), state));
  EXPECT_EQ(state.firmware, 1300);
  EXPECT_EQ(state.igc_mode, 0);
  EXPECT_EQ(state.sector_count, 0x0102);
  EXPECT_EQ(ascent_product_text(state), "Ascent, SNR 0A0B0C0D, SW 1.300");
  reply = product(0x05, 0x4C);  // 1356
  ASSERT_TRUE(ascent_parse_product_reply(reply.data(), reply.size(), state));
  EXPECT_EQ(state.igc_mode, 1);
  EXPECT_EQ(ascent_product_text(state), "Ascent, SNR 0A0B0C0D, SW 1.356");
  Bytes wrong_id = product(5, 0x14);
  wrong_id[0] = 3;
  EXPECT_FALSE(ascent_parse_product_reply(wrong_id.data(), wrong_id.size(), state));
  EXPECT_FALSE(ascent_parse_product_reply(reply.data(), 17, state));
}

TEST(AscentProtocol, Commands) {
  EXPECT_EQ(ascent_pilot_data_request(0x01020304, 5, 0x0102),
            (std::vector<uint8_t>{0x0E, 0, 4, 3, 2, 1, 5, 0, 0, 0, 2, 1}));
  EXPECT_EQ(ascent_log_block_request(0x0102), (std::vector<uint8_t>{3, 3, 1, 2}));
  EXPECT_EQ(ascent_igc_block_request(0x0102, 4), (std::vector<uint8_t>{3, 8, 1, 2, 4}));
}

TEST(AscentProtocol, TrackListRecord) {
  const Bytes record{5, 0, 3, 0, 0, 2, 0x01, 0x2C, 13, 45, 14, 7, 23, 0x00, 0x5A};
  AscentTrackListRecord r = ascent_parse_track_list_record(record.data());
  EXPECT_EQ(r.id, 5);
  EXPECT_EQ(r.block, 3);
  EXPECT_FALSE(r.empty_list);
  EXPECT_EQ(r.flight, 300);
  EXPECT_EQ(r.duration, 5400u);
  EXPECT_EQ(r.start, 1058276700u);  // 2023-07-14 13:45:00
  const Bytes empty{5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  r = ascent_parse_track_list_record(empty.data());
  EXPECT_TRUE(r.empty_list);
  EXPECT_EQ(r.start, 0u);  // no date
}

TEST(AscentProtocol, Coordinates) {
  // 46 degrees 12.5 minutes.
  EXPECT_DOUBLE_EQ(ascent_coordinate_semicircles(4612, 5000),
                   ((46.0 * 60 + 12) * 10000 + 5000) * 19.88410785185);
  EXPECT_DOUBLE_EQ(ascent_coordinate_semicircles(0, 0), 0.0);
  EXPECT_DOUBLE_EQ(ascent_coordinate_semicircles(17959, 9999),
                   (179.0 * 600000 + 599999) * 19.88410785185);
}

Bytes igc_packet(uint8_t type, const std::string& text) {
  Bytes p(300, 0xEE);
  p[0] = 3;
  p[1] = type;
  p[2] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), p.begin() + 3);
  return p;
}

TEST(AscentProtocol, IgcBlocks) {
  AscentIgcBlocks blocks;
  EXPECT_EQ(blocks.add_packet(igc_packet(1, "ignored header\n").data(), 300), 1);
  EXPECT_EQ(blocks.add_packet(igc_packet(2, "AXYZ001\nHFDTE140723").data(), 300), 2);
  EXPECT_EQ(blocks.add_packet(igc_packet(3, "B1000004600000N00800000EA0100001000\n").data(), 300),
            3);
  EXPECT_FALSE(blocks.complete());
  EXPECT_EQ(blocks.add_packet(igc_packet(4, "G0102").data(), 300), 4);
  EXPECT_EQ(blocks.add_packet(igc_packet(5, "").data(), 300), 5);
  EXPECT_TRUE(blocks.complete());
  EXPECT_EQ(blocks.igc_text(),
            "AXYZ001\r\nHFDTE140723\r\nB1000004600000N00800000EA0100001000\r\nG0102\r\n");
  EXPECT_EQ(blocks.lines(), 5);
  EXPECT_EQ(blocks.add_packet(igc_packet(6, "x").data(), 300), -1);
  EXPECT_EQ(blocks.add_packet(igc_packet(0, "x").data(), 300), -1);
  Bytes other = igc_packet(2, "x");
  other[0] = 4;
  EXPECT_EQ(blocks.add_packet(other.data(), 300), -1);
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(AscentProtocol, NarrowLogOneSecondPerRecord) {
  const Bytes log =
      join({AscentSim::log_header(7),
            AscentSim::location_record(false, false, true, 4612, 5000, 800, 0, 0, 0, 500),
            AscentSim::time_record(10, 0, 0, 14, 7, 2023),
            AscentSim::location_record(false, false, true, 4612, 5000, 800, 0, 0, 0, 500),
            AscentSim::location_record(false, true, false, 4612, 5000, 800, 0, 0, 0, 501),
            AscentSim::time_record(11, 0, 0, 14, 7, 2023),
            AscentSim::location_record(false, false, true, 4612, 5000, 800, 0, 0, 0, -3)});
  TrackLog points;
  std::string error;
  ASSERT_EQ(ascent_decode_log(log, 1299, 7, points, error), 0) << error;
  ASSERT_EQ(points.size(), 3u);
  const uint32_t ten = 1058263200;  // 2023-07-14 10:00:00
  EXPECT_EQ(points[0].time.seconds, ten);
  EXPECT_EQ(points[1].time.seconds, ten + 1);
  EXPECT_EQ(points[2].time.seconds, ten + 2);
  const int32_t lat =
      static_cast<int32_t>(std::floor(((46.0 * 60 + 12) * 10000 + 5000) * 19.88410785185 + 0.5));
  EXPECT_EQ(points[0].position.latitude, lat);
  EXPECT_EQ(points[1].position.latitude, -lat);  // south
  EXPECT_LT(points[1].position.longitude, 0);    // west
  EXPECT_GT(points[0].position.longitude, 0);    // east
  EXPECT_EQ(points[0].altitude_gnss, 5000);
  EXPECT_EQ(points[2].altitude_gnss, -30);
  EXPECT_EQ(points[0].altitude_pressure, 0);
  EXPECT_EQ(points[0].flags, TRACK_POINT_SEGMENT_START);
  EXPECT_EQ(points[1].flags, 0u);
}

TEST(AscentProtocol, WideLogCarriesSecondsAndPressure) {
  Bytes ah(166, 0);
  ah[0] = 0xF5;
  Bytes g(35, 0);
  g[0] = 0xF6;
  const Bytes log =
      join({AscentSim::log_header(7), AscentSim::time_record(10, 0, 0, 14, 7, 2023), ah,
            AscentSim::location_record(true, false, true, 4612, 5000, 800, 0, 4, 1234, 1250), g,
            AscentSim::location_record(true, false, true, 4612, 5000, 800, 0, 9, 1240, 1255)});
  TrackLog points;
  std::string error;
  ASSERT_EQ(ascent_decode_log(log, 1300, 7, points, error), 0) << error;
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].time.seconds, 1058263204u);
  EXPECT_EQ(points[1].time.seconds, 1058263209u);
  EXPECT_EQ(points[0].altitude_pressure, 1234);
  EXPECT_EQ(points[0].altitude_gnss, 12500);
}

TEST(AscentProtocol, BrokenLogs) {
  const Bytes head = AscentSim::log_header(7);
  Bytes bad_header = head;
  bad_header[0] = 0xFD;
  Bytes unknown = join({head, Bytes{0x10}});
  struct Case {
    Bytes log;
    int firmware;
    std::string error;
  } cases[] = {
      {Bytes(8, 0xFE), 1300, "Incomplete Log data flash header"},
      {bad_header, 1300, "Bad Log data flash header type"},
      {AscentSim::log_header(8), 1300, "Bad flight number in Log data flash header"},
      {join({head, Bytes{0xFE, 10, 0}}), 1300, "Truncated time record"},
      {join({head, Bytes(14, 0xF8)}), 1300, "Truncated location record"},
      {join({head, Bytes(12, 0xF9)}), 1200, "Truncated location record"},
      {join({head, Bytes(165, 0xF5)}), 1300, "Truncated A/H-record"},
      {join({head, Bytes(34, 0xF6)}), 1300, "Truncated G-record"},
      {unknown, 1300, "Bad Log data record type"},
  };
  for (const Case& c : cases) {
    TrackLog points;
    std::string error;
    EXPECT_EQ(ascent_decode_log(c.log, c.firmware, 7, points, error), -1) << c.error;
    EXPECT_EQ(error, c.error);
  }
  // A header alone is a flight without points, no error.
  TrackLog points;
  std::string error;
  EXPECT_EQ(ascent_decode_log(head, 1300, 7, points, error), 0);
  EXPECT_TRUE(points.empty());
}

}  // namespace
}  // namespace kestrix
