#include "drivers/garmin/garmin_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "drivers/garmin/garmin_link.h"
#include "support/bytes.h"

namespace kestrix {
namespace {

using namespace std::string_literals;

// Builds a packet's data by hand from the published field layouts.
class Data {
 public:
  explicit Data(size_t size) : bytes_(size, 0) {}
  Data& u8(size_t at, uint8_t v) {
    bytes_.at(at) = v;
    return *this;
  }
  Data& u16(size_t at, uint16_t v) {
    testing::put_u16(bytes_, at, v);
    return *this;
  }
  Data& u32(size_t at, uint32_t v) {
    testing::put_u32(bytes_, at, v);
    return *this;
  }
  Data& i32(size_t at, int32_t v) { return u32(at, static_cast<uint32_t>(v)); }
  Data& f32(size_t at, float v) {
    testing::put_f32(bytes_, at, v);
    return *this;
  }
  Data& text(size_t at, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) u8(at + i, static_cast<uint8_t>(s[i]));
    return *this;
  }
  Data& blanks(size_t at, size_t n) { return text(at, std::string(n, ' ')); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

GarminWork work_with(uint32_t id, const std::vector<uint8_t>& data, uint16_t waypoint_type = 0,
                     uint16_t track_type = 0) {
  GarminWork work;
  work.receive.id = id;
  work.receive.size = static_cast<uint32_t>(data.size());
  std::copy(data.begin(), data.end(), work.receive.data.begin());
  work.protocols.waypoint_data = waypoint_type;
  work.protocols.track_data = track_type;
  return work;
}

constexpr int32_t kLat = 0x1F3A5B7C;   // about 43.9 degrees
constexpr int32_t kLon = -0x0A0B0C0D;  // about -14.1 degrees
constexpr float kUnknown = 1.0e25f;

// ---- Track points -----------------------------------------------------------------

TEST(GarminDecodeTrackPoint, OneRowPerDataType) {
  struct Case {
    const char* name;
    uint16_t type;
    std::vector<uint8_t> data;
    int result;
    uint32_t flags;
    uint32_t time;
    int32_t altitude_dm;
    float depth;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"D300 new track", 300,
       Data(13).i32(0, kLat).i32(4, kLon).u32(8, 600000000).u8(12, 1).bytes(), 0,
       TRACK_POINT_SEGMENT_START, 600000000, 0, 0},
      {"D300 continues", 300, Data(13).i32(0, kLat).i32(4, kLon).u32(8, 7).bytes(), 0, 0, 7, 0, 0},
      {"D300 short", 300, Data(12).bytes(), -1, 0, 0, 0, 0},
      {"D301", 301,
       Data(21)
           .i32(0, kLat)
           .i32(4, kLon)
           .u32(8, 600000001)
           .f32(12, 1234.56f)
           .f32(16, 3.5f)
           .u8(20, 1)
           .bytes(),
       0, TRACK_POINT_SEGMENT_START, 600000001, 12346, 3.5f},
      {"D301 unknown altitude and depth NaN", 301,
       Data(21).i32(0, kLat).i32(4, kLon).f32(12, kUnknown).f32(16, nan).bytes(), 0, 0, 0, 0, 0},
      {"D301 unknown depth", 301,
       Data(21).i32(0, kLat).i32(4, kLon).f32(12, 10.0f).f32(16, kUnknown).bytes(), 0, 0, 0, 100,
       0},
      {"D301 short", 301, Data(20).bytes(), -2, 0, 0, 0, 0},
      {"D302", 302,
       Data(25).i32(0, kLat).i32(4, kLon).u32(8, 5).f32(12, -5.55f).f32(16, 1.0f).u8(24, 1).bytes(),
       0, TRACK_POINT_SEGMENT_START, 5, -56, 1.0f},
      {"D302 unknown depth", 302,
       Data(25).i32(0, kLat).i32(4, kLon).f32(12, -5.0f).f32(16, kUnknown).bytes(), 0, 0, 0, -50,
       0},
      {"D302 short", 302, Data(24).bytes(), -2, 0, 0, 0, 0},
      {"D303 no time", 303,
       Data(17).i32(0, kLat).i32(4, kLon).u32(8, 0xFFFFFFFF).f32(12, 100.0f).bytes(), 0, 0, 0, 1000,
       0},
      {"D303 other unknown time, infinite altitude", 303,
       Data(17).i32(0, kLat).i32(4, kLon).u32(8, 0x7FFFFFFF).f32(12, inf).bytes(), 0, 0, 0, 0, 0},
      {"D303 short", 303, Data(16).bytes(), -2, 0, 0, 0, 0},
      {"D304 NaN altitude", 304, Data(23).i32(0, kLat).i32(4, kLon).f32(12, nan).bytes(), 0, 0, 0,
       0, 0},
      {"D304 -10 m", 304, Data(23).i32(0, kLat).i32(4, kLon).f32(12, -10.0f).bytes(), 0, 0, 0, -100,
       0},
      {"D304 short", 304, Data(22).bytes(), -2, 0, 0, 0, 0},
      {"unknown type", 305, Data(30).bytes(), -2, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GarminWork work = work_with(GARMIN_TRK_DATA, c.data, 0, c.type);
    TrackPoint point;
    point.altitude_pressure = 77;
    ASSERT_EQ(garmin_decode_track_point(work, point), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(point.position.latitude, kLat);
    EXPECT_EQ(point.position.longitude, kLon);
    EXPECT_EQ(point.flags, c.flags);
    EXPECT_EQ(point.time.seconds, c.time);
    EXPECT_EQ(point.time.milliseconds, 0);
    EXPECT_EQ(point.altitude_gnss, c.altitude_dm);
    EXPECT_EQ(point.altitude_pressure, 0);
    EXPECT_FLOAT_EQ(point.depth, c.depth);
  }
}

// ---- Waypoints: decoding -------------------------------------------------------------

struct WaypointCase {
  const char* name;
  uint16_t type;
  std::vector<uint8_t> data;
  int result;
  std::string id;
  std::string comment;
  int32_t altitude;
  WaypointKind kind;
  uint32_t time;
  GeoSemi position{kLat, kLon};
};

Data d100(size_t size, const std::string& id, const std::string& comment) {
  Data d(size);
  d.blanks(0, 6).text(0, id).i32(6, kLat).i32(10, kLon).blanks(18, 40).text(18, comment);
  return d;
}

Data d108(size_t fixed, uint8_t dtyp, uint8_t attr, float altitude, uint16_t symbol,
          const std::string& texts) {
  Data d(fixed + texts.size());
  d.u8(0, dtyp).u8(3, attr).u16(4, symbol).i32(24, kLat).i32(28, kLon).f32(32, altitude);
  d.text(fixed, texts);
  return d;
}

Data d151(size_t size, const std::string& id, const std::string& comment, int16_t altitude) {
  Data d(size);
  d.blanks(0, 6).text(0, id).i32(6, kLat).i32(10, kLon).blanks(18, 40).text(18, comment);
  d.u16(118, static_cast<uint16_t>(altitude));
  return d;
}

TEST(GarminDecodeWaypoint, OneRowPerDataTypeAndTheTextRules) {
  using std::string;
  const string nul6("AB\0\0\0\0", 6);
  const WaypointCase cases[] = {
      {"D100 two letters and blanks", 100, d100(58, "ab", "takeoff north").bytes(), 0, "AB",
       "TAKEOFF NORTH", 0, WAYPOINT_POINT, 0},
      {"D100 NUL-padded", 100, d100(58, nul6, "LZ\0XXXXXXXX"s).bytes(), 0, "AB", "LZ", 0,
       WAYPOINT_POINT, 0},
      {"D100 short", 100, Data(57).bytes(), -1, "", "", 0, WAYPOINT_POINT, 0},
      {"D101", 101, d100(63, "W1", "X").bytes(), 0, "W1", "X", 0, WAYPOINT_POINT, 0},
      {"D102 airfield", 102, d100(64, "LSZH", "KLOTEN").u16(62, 16384).bytes(), 0, "LSZH", "KLOTEN",
       0, WAYPOINT_AIRFIELD, 0},
      {"D102 other symbol", 102, d100(64, "P", "").u16(62, 18).bytes(), 0, "P", "", 0,
       WAYPOINT_POINT, 0},
      {"D103", 103, d100(60, "W3", "C").bytes(), 0, "W3", "C", 0, WAYPOINT_POINT, 0},
      {"D104 airfield", 104, d100(65, "W4", "").u16(62, 16384).bytes(), 0, "W4", "", 0,
       WAYPOINT_AIRFIELD, 0},
      {"D107 punctuation sanitised", 107, d100(65, "A&B", "<FIELD> & CO").bytes(), 0, "A-B",
       "-FIELD- - CO", 0, WAYPOINT_POINT, 0},
      {"D108", 108, d108(48, 0, 0x60, -5.5f, 16384, "Ab1\0nice spot\0\0\0\0"s).bytes(), 0, "AB1",
       "NICE SPOT", -6, WAYPOINT_AIRFIELD, 0},
      {"D108 unknown altitude", 108, d108(48, 0, 0x60, kUnknown, 18, "X\0\0"s).bytes(), 0, "X", "",
       0, WAYPOINT_POINT, 0},
      {"D108 NaN altitude", 108,
       d108(48, 0, 0x60, std::numeric_limits<float>::quiet_NaN(), 18, "X\0"s).bytes(), 0, "X", "",
       0, WAYPOINT_POINT, 0},
      {"D108 20001 m", 108, d108(48, 0, 0x60, 20001.0f, 18, "X\0"s).bytes(), 0, "X", "", 0,
       WAYPOINT_POINT, 0},
      {"D108 texts without NUL end at the packet", 108,
       d108(48, 0, 0x60, 1.0f, 18, "LONGIDENTIFIER").bytes(), 0, "LONGID", "", 1, WAYPOINT_POINT,
       0},
      {"D108 overlong comment", 108,
       d108(48, 0, 0x60, 1.0f, 18, "A" + string(1, '\0') + string(60, 'c')).bytes(), 0, "A",
       string(40, 'C'), 1, WAYPOINT_POINT, 0},
      {"D108 short", 108, Data(47).bytes(), -1, "", "", 0, WAYPOINT_POINT, 0},
      {"D109", 109, d108(52, 1, 0x70, 1500.4f, 18, "W9\0C9\0"s).bytes(), 0, "W9", "C9", 1500,
       WAYPOINT_POINT, 0},
      {"D109 wrong attribute", 109, d108(52, 1, 0x60, 0, 18, "W\0"s).bytes(), -2, "", "", 0,
       WAYPOINT_POINT, 0},
      {"D109 wrong data type byte", 109, d108(52, 0, 0x70, 0, 18, "W\0"s).bytes(), -2, "", "", 0,
       WAYPOINT_POINT, 0},
      {"D110 with time", 110, d108(62, 1, 0x80, 2.5f, 16384, "W10\0\0"s).u32(56, 600000123).bytes(),
       0, "W10", "", 3, WAYPOINT_AIRFIELD, 600000123},
      {"D110 wrong attribute", 110, d108(62, 1, 0x70, 0, 18, "W\0"s).bytes(), -2, "", "", 0,
       WAYPOINT_POINT, 0},
      {"D150", 150,
       Data(115)
           .blanks(0, 6)
           .text(0, "D150")
           .i32(9, kLat)
           .i32(13, kLon)
           .u16(17, 0xFFF6)
           .blanks(75, 40)
           .text(75, "AIRPORT")
           .bytes(),
       0, "D150", "AIRPORT", -10, WAYPOINT_POINT, 0},
      {"D150 short", 150, Data(114).bytes(), -1, "", "", 0, WAYPOINT_POINT, 0},
      {"D151", 151, d151(124, "D151", "C151", 1200).bytes(), 0, "D151", "C151", 1200,
       WAYPOINT_POINT, 0},
      {"D152", 152, d151(124, "D152", "C152", -3).bytes(), 0, "D152", "C152", -3, WAYPOINT_POINT,
       0},
      {"D152 short", 152, Data(123).bytes(), -1, "", "", 0, WAYPOINT_POINT, 0},
      {"D154 airfield", 154, d151(126, "D154", "", 0).u16(124, 16384).bytes(), 0, "D154", "", 0,
       WAYPOINT_AIRFIELD, 0},
      {"D155", 155, d151(127, "D155", "", 0).u16(124, 18).bytes(), 0, "D155", "", 0, WAYPOINT_POINT,
       0},
      {"8-bit bytes from the unit", 100, d100(58, "\xC4X", "M\xDCHLE").bytes(), 0, "-X", "M-HLE", 0,
       WAYPOINT_POINT, 0},
      {"unknown type", 105, Data(100).bytes(), -1, "", "", 0, WAYPOINT_POINT, 0},
  };
  for (const WaypointCase& c : cases) {
    SCOPED_TRACE(c.name);
    GarminWork work = work_with(GARMIN_WPT_DATA, c.data, c.type);
    Waypoint w;
    w.altitude = 99;
    w.time = 99;
    ASSERT_EQ(garmin_decode_waypoint(work, w), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(w.id, c.id);
    EXPECT_EQ(w.name, c.comment);
    EXPECT_EQ(w.altitude, c.altitude);
    EXPECT_EQ(w.kind, c.kind);
    EXPECT_EQ(w.time, c.time);
    EXPECT_EQ(w.position, c.position);
  }
}

// A packet that claims more bytes than its data area holds (a USB packet
// can) is read within the area.
TEST(GarminDecodeWaypoint, SizeBeyondTheDataArea) {
  GarminWork work;
  work.receive.id = GARMIN_WPT_DATA;
  work.receive.size = 100000;
  work.receive.data.fill('A');
  work.protocols.waypoint_data = 108;
  work.receive.data[3] = 0x60;
  Waypoint w;
  ASSERT_EQ(garmin_decode_waypoint(work, w), 0);
  EXPECT_EQ(w.id, "AAAAAA");
  EXPECT_EQ(w.name, "");
  work.protocols.track_data = 302;
  TrackPoint point;
  EXPECT_EQ(garmin_decode_track_point(work, point), 0);
  work.receive.data.fill('A');
  EXPECT_EQ(garmin_parse_protocol_array(work, 1000000), 0);
}

TEST(GarminDecodeWaypoint, RefusesOtherPacketIds) {
  GarminWork work = work_with(GARMIN_TRK_DATA, d100(58, "A", "").bytes(), 100);
  Waypoint w;
  EXPECT_EQ(garmin_decode_waypoint(work, w), -1);
}

// ---- Waypoints: encoding --------------------------------------------------------------

Waypoint sample_waypoint(WaypointKind kind = WAYPOINT_POINT) {
  Waypoint w;
  w.position = GeoSemi{kLat, kLon};
  w.id = "lz-1";
  w.name = "Mühle & Co";
  w.altitude = 1234;
  w.time = 600000000;
  w.kind = kind;
  return w;
}

std::vector<uint8_t> encoded(uint16_t type, const Waypoint& w) {
  GarminWork work;
  work.protocols.waypoint_data = type;
  EXPECT_EQ(garmin_encode_waypoint(work, w), 0);
  EXPECT_EQ(work.send.id, GARMIN_WPT_DATA);
  return std::vector<uint8_t>(work.send.data.begin(), work.send.data.begin() + work.send.size);
}

TEST(GarminEncodeWaypoint, GoldenBytes) {
  const Waypoint w = sample_waypoint();
  const Waypoint airfield = sample_waypoint(WAYPOINT_AIRFIELD);
  const std::string fixed_comment = "M-HLE - CO" + std::string(30, ' ');
  auto d100_bytes = [&](size_t size) {
    return Data(size).text(0, "LZ-1  ").i32(6, kLat).i32(10, kLon).text(18, fixed_comment);
  };
  EXPECT_EQ(encoded(100, w), d100_bytes(58).bytes());
  EXPECT_EQ(encoded(101, w), d100_bytes(63).u8(62, 18).bytes());
  EXPECT_EQ(encoded(103, airfield), d100_bytes(60).u8(58, 0).bytes());
  EXPECT_EQ(encoded(104, airfield), d100_bytes(65).u16(62, 16384).bytes());
  EXPECT_EQ(encoded(104, w), d100_bytes(65).u16(62, 18).bytes());
  // D108: the comment keeps '-' and turns the umlaut and '&' into blanks;
  // after ID and comment come the four empty texts of the layout.
  const std::string d108_texts = "LZ-1\0M HLE   CO\0\0\0\0\0"s;
  EXPECT_EQ(encoded(108, w), Data(48 + d108_texts.size())
                                 .u8(1, 255)
                                 .u8(3, 0x60)
                                 .u16(4, 18)
                                 .i32(24, kLat)
                                 .i32(28, kLon)
                                 .f32(32, 1234.0f)
                                 .text(48, d108_texts)
                                 .bytes());
  EXPECT_EQ(encoded(110, airfield), Data(62 + d108_texts.size())
                                        .u8(0, 1)
                                        .u8(2, 0x1F)
                                        .u8(3, 0x80)
                                        .u16(4, 16384)
                                        .i32(24, kLat)
                                        .i32(28, kLon)
                                        .f32(32, 1234.0f)
                                        .u32(56, 600000000)
                                        .text(62, d108_texts)
                                        .bytes());
  // D150..D155 carry the user-waypoint class (0 would be an airport).
  EXPECT_EQ(encoded(150, w), Data(115)
                                 .text(0, "LZ-1  ")
                                 .u8(8, 4)
                                 .i32(9, kLat)
                                 .i32(13, kLon)
                                 .u16(17, 1234)
                                 .text(75, fixed_comment)
                                 .bytes());
  EXPECT_EQ(encoded(151, w), Data(124)
                                 .text(0, "LZ-1  ")
                                 .i32(6, kLat)
                                 .i32(10, kLon)
                                 .text(18, fixed_comment)
                                 .u16(118, 1234)
                                 .u8(123, 2)
                                 .bytes());
  EXPECT_EQ(encoded(155, airfield), Data(127)
                                        .text(0, "LZ-1  ")
                                        .i32(6, kLat)
                                        .i32(10, kLon)
                                        .text(18, fixed_comment)
                                        .u16(118, 1234)
                                        .u8(123, 4)
                                        .u16(124, 16384)
                                        .bytes());
}

TEST(GarminEncodeWaypoint, EncodeThenDecodeForEveryType) {
  const uint16_t types[] = {100, 101, 102, 103, 104, 107, 108, 109, 110, 150, 151, 152, 154, 155};
  for (uint16_t type : types) {
    for (WaypointKind kind : {WAYPOINT_POINT, WAYPOINT_AIRFIELD}) {
      SCOPED_TRACE(::testing::Message() << "D" << type << " kind " << kind);
      Waypoint w = sample_waypoint(kind);
      w.id = "AB-9";
      w.name = "SOUTH RIDGE 2";
      w.altitude = -12;
      GarminWork work;
      work.protocols.waypoint_data = type;
      garmin_encode_waypoint(work, w);
      work.receive = work.send;
      Waypoint back;
      ASSERT_EQ(garmin_decode_waypoint(work, back), 0);
      EXPECT_EQ(back.id, "AB-9");
      EXPECT_EQ(back.name, "SOUTH RIDGE 2");
      EXPECT_EQ(back.position, w.position);
      const bool has_altitude = type >= 108;
      EXPECT_EQ(back.altitude, has_altitude ? -12 : 0);
      const bool has_symbol =
          type == 102 || type == 104 || (type >= 108 && type <= 110) || type == 154 || type == 155;
      EXPECT_EQ(back.kind, has_symbol ? kind : WAYPOINT_POINT);
      if (type == 110) {
        EXPECT_EQ(back.time, w.time);
      }
    }
  }
}

TEST(GarminEncodeWaypoint, LongTextsAreCutAndTheSizeCountsTheTexts) {
  Waypoint w = sample_waypoint();
  w.id = "ABCDEFGHIJ";
  w.name = std::string(80, 'x');
  std::vector<uint8_t> bytes = encoded(109, w);
  EXPECT_EQ(bytes.size(), 52u + 7 + 41 + 4);
  EXPECT_EQ(std::string(bytes.begin() + 52, bytes.begin() + 58), "ABCDEF");
  bytes = encoded(100, w);
  EXPECT_EQ(std::string(bytes.begin() + 18, bytes.begin() + 58), std::string(40, 'X'));
}

// ---- Protocol array, product table and capability check --------------------------------

GarminWork array_work(const std::vector<std::pair<char, uint16_t>>& records) {
  std::vector<uint8_t> data;
  for (auto [tag, value] : records) {
    data.push_back(static_cast<uint8_t>(tag));
    testing::append_u16(data, value);
  }
  return work_with(GARMIN_PROTOCOL_ARRAY, data);
}

TEST(GarminProtocolArray, Table) {
  struct Case {
    const char* name;
    std::vector<std::pair<char, uint16_t>> records;
    int result;
    uint16_t waypoint, waypoint_data, track, track_header, track_data, route_waypoint;
  };
  const Case cases[] = {
      {"typical",
       {{'P', 0}, {'L', 1}, {'A', 10}, {'A', 100}, {'D', 108}, {'A', 301}, {'D', 310}, {'D', 301}},
       0,
       100,
       108,
       301,
       310,
       301,
       0},
      {"two waypoint types: the last wins",
       {{'A', 100}, {'D', 103}, {'D', 108}},
       0,
       100,
       108,
       0,
       0,
       0,
       0},
      {"an unknown waypoint type is ignored",
       {{'A', 100}, {'D', 108}, {'D', 105}},
       0,
       100,
       108,
       0,
       0,
       0,
       0},
      {"D records after an unknown A are skipped",
       {{'A', 100}, {'D', 108}, {'A', 650}, {'D', 103}, {'D', 301}},
       0,
       100,
       108,
       0,
       0,
       0,
       0},
      {"D after P, L, T is skipped",
       {{'L', 1}, {'D', 300}, {'T', 1}, {'D', 108}},
       0,
       0,
       0,
       0,
       0,
       0,
       0},
      {"route waypoint type",
       {{'A', 201}, {'D', 202}, {'D', 108}, {'D', 210}},
       0,
       0,
       0,
       0,
       0,
       0,
       108},
      {"bad tag", {{'A', 100}, {'X', 1}}, -1, 100, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GarminWork work = array_work(c.records);
    ASSERT_EQ(garmin_parse_protocol_array(work, work.receive.size / 3), c.result);
    EXPECT_EQ(work.protocols.waypoint, c.waypoint);
    EXPECT_EQ(work.protocols.waypoint_data, c.waypoint_data);
    EXPECT_EQ(work.protocols.track, c.track);
    EXPECT_EQ(work.protocols.track_header, c.track_header);
    EXPECT_EQ(work.protocols.track_data, c.track_data);
    EXPECT_EQ(work.protocols.route_waypoint, c.route_waypoint);
  }
}

TEST(GarminProductTable, Rows) {
  struct Case {
    uint16_t id, software;
    bool found;
    uint16_t waypoint_data;
    uint16_t track;
  };
  const Case cases[] = {
      {29, 399, true, 101, 300}, {29, 400, true, 102, 300}, {29, 65535, true, 102, 300},
      {7, 100, true, 100, 0},    {15, 1, true, 151, 0},     {77, 300, true, 100, 300},
      {77, 301, true, 103, 300}, {77, 361, true, 103, 300}, {112, 0, true, 152, 300},
      {190, 310, false, 0, 0},   {0, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << "/" << c.software);
    const GarminProductEntry* e = garmin_product_lookup(c.id, c.software);
    ASSERT_EQ(e != nullptr, c.found);
    if (!e) continue;
    EXPECT_EQ(e->link, 1);
    EXPECT_EQ(e->command, 10);
    EXPECT_EQ(e->waypoint, 100);
    EXPECT_EQ(e->waypoint_data, c.waypoint_data);
    EXPECT_EQ(e->track, c.track);
    EXPECT_EQ(e->track_data, c.track ? 300 : 0);
  }
  size_t rows = 0;
  while (GarminProductTable[rows].product_id != 0) ++rows;
  EXPECT_EQ(rows, 48u);
}

TEST(GarminCheckProtocols, Texts) {
  struct Case {
    uint16_t link, command, waypoint, waypoint_data, track, track_data;
    const char* error;
  };
  const Case cases[] = {
      {1, 10, 100, 108, 301, 301, ""},
      {1, 10, 0, 0, 0, 0, ""},
      {2, 10, 100, 108, 0, 0, "E180 Unsupported link protocol"},
      {1, 11, 100, 108, 0, 0, "E181 Unsupported device command protocol"},
      {1, 10, 101, 108, 0, 0, "E182 Unsupported waypoint transfer protocol"},
      {1, 10, 100, 105, 0, 0, "E183 Unsupported waypoint data type"},
      {1, 10, 100, 0, 0, 0, "E183 Unsupported waypoint data type"},
      {1, 10, 0, 0, 302, 310, "E185 Unsupported track log data type"},
      {1, 10, 0, 0, 303, 300, "E185 Unsupported track log data type"},
      {1, 10, 0, 0, 302, 304, ""},
  };
  for (const Case& c : cases) {
    GarminWork work;
    work.protocols.link = c.link;
    work.protocols.command = c.command;
    work.protocols.waypoint = c.waypoint;
    work.protocols.waypoint_data = c.waypoint_data;
    work.protocols.track = c.track;
    work.protocols.track_data = c.track_data;
    std::string error;
    EXPECT_EQ(garmin_check_protocols(work, error), *c.error ? -1 : 0) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// ---- Link layer ----------------------------------------------------------------------

// Feeds bytes; returns the packets completed.
std::vector<GarminPacket> feed(GarminWork& work, const std::vector<uint8_t>& bytes) {
  std::vector<GarminPacket> out;
  for (uint8_t b : bytes) {
    if (garmin_serial_rx_byte(work, b) == 0) out.push_back(work.receive);
  }
  return out;
}

TEST(GarminLink, FramingTable) {
  struct Case {
    const char* name;
    uint32_t id;
    std::vector<uint8_t> data;
    std::vector<uint8_t> frame;
  };
  const Case cases[] = {
      {"Product_Rqst", 254, {}, {0x10, 0xFE, 0x00, 0x02, 0x10, 0x03}},
      {"Ack of 254", 6, {254, 0}, {0x10, 0x06, 0x02, 0xFE, 0x00, 0xFA, 0x10, 0x03}},
      {"DLE in the data", 34, {0x10}, {0x10, 0x22, 0x01, 0x10, 0x10, 0xCD, 0x10, 0x03}},
      {"size 16", 35, std::vector<uint8_t>(16, 0),
       [] {
         std::vector<uint8_t> f{0x10, 0x23, 0x10, 0x10};
         f.insert(f.end(), 16, 0);
         f.insert(f.end(), {0xCD, 0x10, 0x03});
         return f;
       }()},
      {"DLE as checksum", 10, {6, 0xDE}, {0x10, 0x0A, 0x02, 0x06, 0xDE, 0x10, 0x10, 0x10, 0x03}},
      {"XON and XOFF are plain data",
       34,
       {0x11, 0x13},
       {0x10, 0x22, 0x02, 0x11, 0x13, 0xB8, 0x10, 0x03}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GarminPacket packet;
    packet.id = c.id;
    packet.size = static_cast<uint32_t>(c.data.size());
    std::copy(c.data.begin(), c.data.end(), packet.data.begin());
    EXPECT_EQ(garmin_frame_encode(packet), c.frame);
    GarminWork work;
    std::vector<GarminPacket> got = feed(work, c.frame);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, c.id);
    EXPECT_EQ(got[0].size, c.data.size());
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), got[0].data.begin()));
  }
}

TEST(GarminLink, DroppedFramesAndResync) {
  const std::vector<uint8_t> good{0x10, 0x06, 0x02, 0xFE, 0x00, 0xFA, 0x10, 0x03};
  auto with = [&](std::vector<uint8_t> prefix) {
    prefix.insert(prefix.end(), good.begin(), good.end());
    return prefix;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t packets;
  };
  const Case cases[] = {
      {"garbage before", with({0x55, 0x03, 0xFF, 0x00}), 1},
      {"bad checksum dropped", {0x10, 0x06, 0x02, 0xFE, 0x00, 0xFB, 0x10, 0x03}, 0},
      {"bad checksum, then a good frame", with({0x10, 0x06, 0x02, 0xFE, 0x00, 0xFB, 0x10, 0x03}),
       1},
      {"lone DLE in the data drops the packet",
       {0x10, 0x22, 0x02, 0x10, 0x05, 0x00, 0x10, 0x03},
       0},
      {"id DLE refused", {0x10, 0x10, 0x00, 0xF0, 0x10, 0x03}, 0},
      {"id ETX refused", {0x10, 0x03, 0x00, 0xFD, 0x10, 0x03}, 0},
      {"missing ETX", {0x10, 0x06, 0x02, 0xFE, 0x00, 0xFA, 0x10, 0x04}, 0},
      {"missing DLE before ETX", {0x10, 0x06, 0x02, 0xFE, 0x00, 0xFA, 0x03}, 0},
      {"cut frame, then a good frame", with({0x10, 0x22, 0x05, 0x01}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GarminWork work;
    EXPECT_EQ(feed(work, c.bytes).size(), c.packets);
  }
}

TEST(GarminLink, RandomPacketsSurviveTheRoundTrip) {
  std::mt19937 random(8);
  GarminWork work;
  std::vector<uint8_t> stream;
  std::vector<GarminPacket> sent;
  for (int n = 0; n < 400; ++n) {
    GarminPacket p;
    do {
      p.id = random() % 256;
    } while (p.id == 0x10 || p.id == 0x03);
    p.size = random() % 256;
    for (uint32_t i = 0; i < p.size; ++i) {
      // Plenty of DLE, ETX, XON and XOFF bytes.
      static const uint8_t special[] = {0x10, 0x03, 0x11, 0x13};
      p.data[i] = random() % 4 == 0 ? special[random() % 4] : static_cast<uint8_t>(random());
    }
    sent.push_back(p);
    std::vector<uint8_t> frame = garmin_frame_encode(p);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  std::vector<GarminPacket> got = feed(work, stream);
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, sent[i].id);
    ASSERT_EQ(got[i].size, sent[i].size);
    EXPECT_TRUE(
        std::equal(sent[i].data.begin(), sent[i].data.begin() + sent[i].size, got[i].data.begin()));
  }
}

}  // namespace
}  // namespace kestrix
