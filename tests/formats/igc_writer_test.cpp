#include "formats/igc_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/program_state.h"
#include "formats/igc_reader.h"
#include "formats/igc_security.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kestrix {
namespace {

TimeStamp at(int year, int month, int day, int hour, int minute, int second) {
  SystemTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  t.hour = static_cast<uint16_t>(hour);
  t.minute = static_cast<uint16_t>(minute);
  t.second = static_cast<uint16_t>(second);
  TimeStamp out;
  EXPECT_EQ(systemtime_to_timestamp(t, out), 0);
  return out;
}

// A position from thousandths of an arc-minute, as the files hold them.
GeoSemi position(int64_t latitude, int64_t longitude) {
  return GeoSemi{*semicircles_from_arcmin_thousandths(static_cast<double>(latitude), true),
                 *semicircles_from_arcmin_thousandths(static_cast<double>(longitude), false)};
}

TrackPoint fix(TimeStamp time, GeoSemi where, int32_t gnss_dm, int32_t pressure, float depth = 0) {
  TrackPoint p;
  p.time = time;
  p.position = where;
  p.altitude_gnss = gnss_dm;
  p.altitude_pressure = pressure;
  p.depth = depth;
  return p;
}

Waypoint task_point(const char* name, int64_t latitude, int64_t longitude) {
  Waypoint w;
  w.position = position(latitude, longitude);
  w.name = name;
  return w;
}

SystemTime download_time() {
  SystemTime t;
  t.year = 2023;
  t.month = 5;
  t.day = 8;
  t.hour = 18;
  t.minute = 0;
  t.second = 5;
  return t;
}

// A settings folder of the test's own, holding the security key it names.
class ScopedSettingsFolder {
 public:
  explicit ScopedSettingsFolder(const std::string& contents) {
    const char* old = std::getenv("KESTRIX_CONFIG_DIR");
    if (old != nullptr) old_ = old;
    had_old_ = old != nullptr;
    testing::write_whole_file(folder_.file("settings.ini"), contents);
    setenv("KESTRIX_CONFIG_DIR", folder_.path().c_str(), 1);
  }
  ~ScopedSettingsFolder() {
    if (had_old_) {
      setenv("KESTRIX_CONFIG_DIR", old_.c_str(), 1);
    } else {
      unsetenv("KESTRIX_CONFIG_DIR");
    }
  }

 private:
  testing::ScopedTempFolder folder_;
  std::string old_;
  bool had_old_ = false;
};

// The test key: mixing byte 0xA5, bit k taken from bit (5k + 3) mod 64.
IgcSecurityKey test_key() {
  IgcSecurityKey key;
  key.mixing_byte = 0xA5;
  for (int k = 0; k < 64; ++k) key.bit_table[k] = static_cast<uint8_t>((5 * k + 3) % 64);
  return key;
}

std::string test_key_settings() {
  const IgcSecurityKey key = test_key();
  std::string hex;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (uint8_t b : key.bit_table) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return std::string(kIgcSecurityMixSetting) + "=165\n" + kIgcSecurityBitTableSetting + "=" + hex +
         "\n";
}

class IgcWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { program_state_reset(); }
  void TearDown() override { program_state_reset(); }
  // No test reads the settings of the person running it.
  ScopedSettingsFolder settings_{""};

  // Writes with every header text empty but the ones the test gives.
  static std::string write(const std::vector<TrackPoint>& points, int32_t state = SIGNATURE_NONE,
                           int enl = 0, int task = 0, int g_allowed = 1, int* g_flag = nullptr,
                           std::string_view pilot = {}) {
    std::string text;
    int g = -1;
    const int length = igc_write_buffer(points, state,
                                        {.pilot = pilot,
                                         .download_time = download_time(),
                                         .g_allowed = g_allowed != 0,
                                         .enl = enl != 0,
                                         .task = task == 1},
                                        text, g);
    EXPECT_EQ(length, static_cast<int>(text.size()));
    if (g_flag != nullptr) *g_flag = g;
    return text;
  }

  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
      if (end == std::string::npos) break;
      out.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return out;
  }

  static std::vector<std::string> records(const std::string& text, char letter) {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(text)) {
      if (!line.empty() && line[0] == letter) out.push_back(line);
    }
    return out;
  }
};

TEST(IgcCrc, CheckValueOfTheNeverInvertedRegister) {
  uint32_t crc = kIgcCrcStart;
  igc_crc32_add_text("123456789", crc);
  EXPECT_EQ(crc, 0x340BC6D9u);
  uint32_t empty = kIgcCrcStart;
  igc_crc32_add_text("", empty);
  EXPECT_EQ(empty, kIgcCrcStart);
}

TEST(IgcCrc, PermuteMovesEachBitWhereTheTableSays) {
  const IgcSecurityKey key = test_key();
  for (int source = 0; source < 64; ++source) {
    std::array<uint8_t, 8> block{};
    block[source / 8] = static_cast<uint8_t>(1u << (source % 8));
    igc_g_block_permute(block, key.bit_table);
    int target = -1;
    int set_bits = 0;
    for (int k = 0; k < 64; ++k) {
      if ((block[k / 8] >> (k % 8)) & 1) {
        target = k;
        ++set_bits;
      }
    }
    ASSERT_EQ(set_bits, 1);
    EXPECT_EQ(key.bit_table[target], source);
  }
}

TEST(IgcCrc, KeyValidityAndTheKeyInForce) {
  EXPECT_TRUE(igc_security_key_valid(igc_builtin_security_key()));
  EXPECT_TRUE(igc_security_key_valid(test_key()));
  IgcSecurityKey repeated = test_key();
  repeated.bit_table[5] = repeated.bit_table[6];
  EXPECT_FALSE(igc_security_key_valid(repeated));
  IgcSecurityKey out_of_range = test_key();
  out_of_range.bit_table[0] = 64;
  EXPECT_FALSE(igc_security_key_valid(out_of_range));

  {
    ScopedSettingsFolder folder("");
    EXPECT_EQ(igc_security_key(), igc_builtin_security_key());
  }
  {
    ScopedSettingsFolder folder(test_key_settings());
    EXPECT_EQ(igc_security_key(), test_key());
  }
  {
    // A table that is not a permutation keeps the built-in table.
    ScopedSettingsFolder folder(std::string(kIgcSecurityMixSetting) + "=7\n" +
                                kIgcSecurityBitTableSetting + "=" + std::string(128, '0') + "\n");
    const IgcSecurityKey key = igc_security_key();
    EXPECT_EQ(key.mixing_byte, 7);
    EXPECT_EQ(key.bit_table, igc_builtin_security_key().bit_table);
  }
  {
    ScopedSettingsFolder folder(std::string(kIgcSecurityMixSetting) + "=256\n");
    EXPECT_EQ(igc_security_key(), igc_builtin_security_key());
  }
}

TEST_F(IgcWriterTest, GoldenTextWithEnlAndTask) {
  CurrentTask = std::make_unique<TaskDeclaration>();
  CurrentTask->declaration_time = at(2023, 5, 8, 9, 30, 0).seconds;
  CurrentTask->flight_date = at(2023, 5, 8, 0, 0, 0).seconds;
  CurrentTask->task_number = 3;
  CurrentTask->text = "Triangle 52 km";
  CurrentTask->points = {
      task_point("TAKEOFF", 3126343, -6198),      task_point("START Hill", 3120000, -10000),
      task_point("TURN A", 3090500, 0),           task_point("TURN B", -2700000, 10799999),
      task_point("FINISH Hill", 3120000, -10000), task_point("LANDING", 3126343, -6198),
  };
  const std::vector<TrackPoint> points = {
      fix(at(2023, 5, 8, 11, 1, 35), position(3126343, -6198), 5584, 587, 2.0f),
      fix(at(2023, 5, 8, 11, 1, 36), position(-1980000, 4230000), -105, -12, 0.0f),
      // 179 degrees 60.000 minutes east, the meridian of -180 degrees.
      fix(at(2023, 5, 8, 11, 1, 40), position(1, 10800000), 1000000, 100000, 400.0f),
  };
  ScopedSettingsFolder folder(test_key_settings());
  std::string text;
  int g = -1;
  const int length = igc_write_buffer(points, SIGNATURE_FROM_INSTRUMENT,
                                      {.pilot = "Ann Example",
                                       .competition_id = "42",
                                       .glider_type = "Alpha 7",
                                       .competition_class = "Sport",
                                       .site = "Hill",
                                       .a_record_text = "Unit 5 firmware 1.2",
                                       .download_time = download_time(),
                                       .enl = true,
                                       .task = true},
                                      text, g);
  const std::string expected =
      "AXKS000 Unit 5 firmware 1.2\r\n"
      "HFDTEDATE:080523,01\r\n"
      "HFPLTPILOT: Ann Example\r\n"
      "HFGTYGLIDERTYPE: Alpha 7\r\n"
      "HFGIDGLIDERID: \r\n"
      "HFDTM100GPSDATUM: WGS-84\r\n"
      "HFCIDCOMPETITIONID: 42\r\n"
      "HFCCLCOMPETITIONCLASS: Sport\r\n"
      "HFSITSITE: Hill\r\n"
      "I013638ENL\r\n"
      "C080523093000080523000302Triangle 52 km\r\n"
      "C5206343N00006198WTAKEOFF\r\n"
      "C5200000N00010000WSTART Hill\r\n"
      "C5130500N00000000ETURN A\r\n"
      "C4500000S17959999ETURN B\r\n"
      "C5200000N00010000WFINISH Hill\r\n"
      "C5206343N00006198WLANDING\r\n"
      "B1101355206343N00006198WA0058700558007\r\n"
      "B1101363300000S07030000EA-0012-0011000\r\n"
      "B1101400000001N17960000WA9999999999999\r\n"
      "LXKS Kestrix version 5.35\r\n"
      "LXKS Downloaded 2023-05-08  18:00:05\r\n"
      // Computed from these bytes by a separate implementation of the record.
      "GF48817A5CDFAE970\r\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(length, static_cast<int>(expected.size()));
  EXPECT_EQ(g, 1);
  EXPECT_EQ(igc_verify_text(text, test_key()), IgcVerifyResult::kPassed);
  EXPECT_EQ(igc_verify_text(text), IgcVerifyResult::kPassed);
  EXPECT_EQ(igc_verify_text(text, igc_builtin_security_key()), IgcVerifyResult::kFailed);

  // Our reader takes the text back.
  TrackLog back;
  std::string serial;
  std::string maker;
  std::string error;
  ASSERT_EQ(igc_read_buffer(text.data(), text.size(), back, serial, maker, error), 3) << error;
  EXPECT_EQ(maker, "XKS");
  EXPECT_EQ(serial, "000");
  EXPECT_EQ(back[2].position.longitude, INT32_MIN);
  EXPECT_EQ(back[1].altitude_gnss, -110);
}

TEST_F(IgcWriterTest, SecurityRecordOnlyForInstrumentTracks) {
  const std::vector<TrackPoint> points = {fix(at(2023, 5, 8, 11, 1, 35), position(1, 1), 0, 0)};
  struct Case {
    int32_t state;
    int g_allowed;
    int g_flag;
    size_t g_lines;
  };
  const std::vector<Case> cases = {
      {SIGNATURE_NONE, 1, 0, 0},
      {SIGNATURE_FROM_INSTRUMENT, 1, 1, 1},
      {SIGNATURE_KML_VERIFIED, 1, 0, 0},
      {SIGNATURE_VALIDATED_ONLINE, 1, 0, 0},
      {SIGNATURE_FROM_INSTRUMENT, 0, 1, 0},
  };
  for (const Case& c : cases) {
    int g = -1;
    const std::string text = write(points, c.state, 0, 0, c.g_allowed, &g);
    EXPECT_EQ(g, c.g_flag) << c.state;
    EXPECT_EQ(records(text, 'G').size(), c.g_lines) << c.state;
    const std::vector<std::string> all = lines_of(text);
    if (c.g_lines == 1) {
      EXPECT_EQ(all.back()[0], 'G');
      EXPECT_EQ(all.back().size(), 17u);
      EXPECT_EQ(igc_verify_text(text), IgcVerifyResult::kPassed);
    } else {
      EXPECT_EQ(all.back().substr(0, 15), "LXKS Downloaded");
      EXPECT_EQ(igc_verify_text(text), IgcVerifyResult::kNoRecord);
    }
  }
}

TEST_F(IgcWriterTest, AltitudeAndEnlColumns) {
  struct Case {
    int32_t gnss_dm;
    int32_t pressure;
    float depth;
    const char* columns;  // pressure, GNSS, ENL
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {100000, 0, 2.0f, "0000010000007"},    // 10000.0 m
      {-10000, 0, 400.0f, "00000-1000999"},  // -1000.0 m, half a metre away from zero
      {-105, 0, -1.0f, "00000-0011000"},
      {-104, 0, nan, "00000-0010000"},
      {-4, 0, inf, "0000000000999"},
      {4, 100000, 0.1f, "9999900000000"},
      {5, -10000, 0.0f, "-999900001000"},
      {-5, 99999, 304.5f, "99999-0001999"},
      {999995, -9999, 0.14f, "-999999999000"},
      {INT32_MAX, INT32_MIN, 0.16f, "-999999999001"},
      {INT32_MIN, INT32_MAX, 1.0f, "99999-9999003"},
  };
  for (const Case& c : cases) {
    const std::string text =
        write({fix(at(2023, 5, 8, 11, 1, 35), position(1, 1), c.gnss_dm, c.pressure, c.depth)},
              SIGNATURE_NONE, 1);
    const std::vector<std::string> b = records(text, 'B');
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].substr(25), c.columns) << c.gnss_dm << " " << c.pressure << " " << c.depth;
  }
}

TEST_F(IgcWriterTest, CoordinatesAtTheLimits) {
  struct Case {
    GeoSemi where;
    const char* columns;  // latitude and longitude as written
  };
  const std::vector<Case> cases = {
      {GeoSemi{1073741824, INT32_MIN}, "8960000N17960000W"},
      {GeoSemi{-1073741824, INT32_MAX}, "8960000S17960000E"},
      {GeoSemi{0, 0}, "0000000N00000000E"},
      {GeoSemi{-1, -1}, "0000000N00000000E"},  // rounds to zero: no "-" hemisphere
      {GeoSemi{-199, -199}, "0000001S00000001W"},
      {GeoSemi{INT32_MAX, 0}, "8960000N00000000E"},  // beyond the pole: clamped
  };
  for (const Case& c : cases) {
    const std::string text = write({fix(at(2023, 5, 8, 11, 1, 35), c.where, 0, 0)});
    const std::vector<std::string> b = records(text, 'B');
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].substr(7, 17), c.columns);
  }
}

TEST_F(IgcWriterTest, TaskRecords) {
  const std::vector<TrackPoint> points = {fix(at(2023, 5, 8, 11, 1, 35), position(1, 1), 0, 0)};
  struct Case {
    size_t point_count;
    int task_flag;
    const char* turnpoints;  // nullptr: no C records
  };
  const std::vector<Case> cases = {
      {6, 1, "02"}, {4, 1, "00"}, {3, 1, "00"}, {1, 1, "00"}, {0, 1, nullptr}, {6, 0, nullptr},
  };
  for (const Case& c : cases) {
    CurrentTask = std::make_unique<TaskDeclaration>();
    CurrentTask->task_number = 12;
    for (size_t i = 0; i < c.point_count; ++i) {
      CurrentTask->points.push_back(task_point("P", 0, 0));
    }
    const std::vector<std::string> cs = records(write(points, 0, 0, c.task_flag), 'C');
    if (c.turnpoints == nullptr) {
      EXPECT_TRUE(cs.empty()) << c.point_count;
      continue;
    }
    ASSERT_EQ(cs.size(), c.point_count + 1);
    EXPECT_EQ(cs[0].substr(19, 6), std::string("0012") + c.turnpoints);
  }
  CurrentTask.reset();
  EXPECT_TRUE(records(write(points, 0, 0, 1), 'C').empty());
}

TEST_F(IgcWriterTest, LongTaskTextsAndNamesFitTheLine) {
  const std::vector<TrackPoint> points = {fix(at(2023, 5, 8, 11, 1, 35), position(1, 1), 0, 0)};
  CurrentTask = std::make_unique<TaskDeclaration>();
  std::string long_text;
  for (int i = 0; i < 79; ++i) long_text += "\xC3\xA9";  // e acute, two bytes each
  CurrentTask->text = long_text;
  CurrentTask->points = {task_point("", 0, 0), task_point("", 0, 0)};
  CurrentTask->points[0].name = std::string(40, 'N');
  for (int i = 0; i < 40; ++i) CurrentTask->points[1].name += "\xE2\x82\xAC";  // euro sign
  const std::string text = write(points, SIGNATURE_FROM_INSTRUMENT, 0, 1);
  const std::vector<std::string> cs = records(text, 'C');
  ASSERT_EQ(cs.size(), 3u);
  for (const std::string& line : cs) {
    EXPECT_LE(line.size() + 2, 80u) << line;
    // Cut on a character boundary: no lone lead byte at the end.
    const unsigned char last = static_cast<unsigned char>(line.back());
    EXPECT_TRUE(last < 0x80 || (last & 0xC0) == 0x80) << line;
  }
  EXPECT_EQ(cs[0].substr(25), long_text.substr(0, 52));
  EXPECT_EQ(cs[1].substr(18), std::string(40, 'N'));
  EXPECT_EQ(cs[2].size(), 18u + 60u);
  EXPECT_EQ(igc_verify_text(text), IgcVerifyResult::kPassed);
}

TEST_F(IgcWriterTest, HeaderTextsCannotAddRecords) {
  const std::vector<TrackPoint> points = {fix(at(2023, 5, 8, 11, 1, 35), position(1, 1), 0, 0)};
  const std::string injected = "Eve\r\nB1101365206343N00006198WA0058700558\nX\x7F\t";
  std::string text;
  int g = 0;
  igc_write_buffer(points, SIGNATURE_FROM_INSTRUMENT,
                   {.pilot = injected,
                    .competition_id = injected,
                    .glider_type = injected,
                    .glider_id = injected,
                    .competition_class = injected,
                    .site = injected,
                    .a_record_text = injected,
                    .serial = "0\r\n",
                    .download_time = download_time()},
                   text, g);
  const std::vector<std::string> all = lines_of(text);
  EXPECT_EQ(all.size(), 1u + 8u + 1u + 2u + 1u);
  EXPECT_EQ(records(text, 'B').size(), 1u);
  EXPECT_EQ(all[2], "HFPLTPILOT: Eve  B1101365206343N00006198WA0058700558 X  ");
  EXPECT_EQ(all[0].substr(0, 9), "AXKS0   E");
  EXPECT_EQ(igc_verify_text(text), IgcVerifyResult::kPassed);
}

TEST_F(IgcWriterTest, EmptyHeaderTextsKeepTheirLines) {
  const std::string text = write({fix(at(2023, 5, 8, 11, 1, 35), position(1, 1), 0, 0)});
  const std::vector<std::string> all = lines_of(text);
  ASSERT_GE(all.size(), 9u);
  const std::vector<std::string> expected = {"AXKS000 ",
                                             "HFDTEDATE:080523,01",
                                             "HFPLTPILOT: ",
                                             "HFGTYGLIDERTYPE: ",
                                             "HFGIDGLIDERID: ",
                                             "HFDTM100GPSDATUM: WGS-84",
                                             "HFCIDCOMPETITIONID: ",
                                             "HFCCLCOMPETITIONCLASS: ",
                                             "HFSITSITE: "};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(all[i], expected[i]);
  EXPECT_EQ(all[9][0], 'B') << "no I record without ENL";
}

TEST_F(IgcWriterTest, NoPositionsWritesNothing) {
  std::string text = "old";
  int g = -1;
  EXPECT_EQ(
      igc_write_buffer({}, SIGNATURE_FROM_INSTRUMENT, {.download_time = download_time()}, text, g),
      0);
  EXPECT_TRUE(text.empty());
}

TEST_F(IgcWriterTest, AppendGrowsPastEveryDoubling) {
  std::string buffer;
  uint32_t crc = kIgcCrcStart;
  const std::string piece(7000, 'x');
  for (int i = 0; i < 10; ++i) ASSERT_EQ(igc_text_append(buffer, piece, &crc), 0);
  EXPECT_EQ(buffer.size(), 70000u);
  uint32_t expected = kIgcCrcStart;
  igc_crc32_add_text(buffer, expected);
  EXPECT_EQ(crc, expected);
  const std::string big(50000, 'y');
  ASSERT_EQ(igc_text_append(buffer, big, nullptr), 0);
  EXPECT_EQ(buffer.size(), 120000u);
  EXPECT_EQ(crc, expected) << "no register given: the CRC is untouched";
}

// Writer then reader: negative coordinates, midnight crossings, altitudes at the clamps.
TEST_F(IgcWriterTest, RoundTripThroughOurReader) {
  std::mt19937 random(20230508);
  for (int track = 0; track < 20; ++track) {
    std::vector<TrackPoint> points;
    uint32_t time = at(2023, 5, 8, 22, 0, 0).seconds;
    const int count = 1 + static_cast<int>(random() % 3000);
    for (int i = 0; i < count; ++i) {
      time += 1 + random() % (i % 97 == 0 ? 5000 : 30);
      TrackPoint p;
      p.time.seconds = time;
      const int64_t lat = static_cast<int64_t>(random() % 10800001) - 5400000;
      const int64_t lon = static_cast<int64_t>(random() % 21600000) - 10800000;
      p.position = position(lat, lon);
      p.altitude_gnss = static_cast<int32_t>(random() % 1200000) - 200000;
      p.altitude_pressure = static_cast<int32_t>(random() % 130000) - 15000;
      points.push_back(p);
    }
    const std::string text = write(points, SIGNATURE_FROM_INSTRUMENT, track % 2);
    ASSERT_EQ(igc_verify_text(text), IgcVerifyResult::kPassed);
    TrackLog back;
    std::string serial;
    std::string maker;
    std::string error;
    ASSERT_EQ(igc_read_buffer(text.data(), text.size(), back, serial, maker, error), count)
        << error;
    for (int i = 0; i < count; ++i) {
      const TrackPoint& a = points[i];
      const TrackPoint& b = back[i];
      ASSERT_EQ(b.time.seconds, a.time.seconds) << i;
      ASSERT_EQ(b.position, a.position) << i;
      const int64_t dm = a.altitude_gnss;
      const int64_t metres =
          std::clamp<int64_t>(dm >= 0 ? (dm + 5) / 10 : (dm - 5) / 10, -9999, 99999);
      ASSERT_EQ(b.altitude_gnss, metres * 10) << i;
      ASSERT_EQ(b.altitude_pressure, std::clamp(a.altitude_pressure, -9999, 99999)) << i;
      ASSERT_EQ(b.flags, i == 0 ? TRACK_POINT_SEGMENT_START : 0u);
    }
  }
}

}  // namespace
}  // namespace kestrix
