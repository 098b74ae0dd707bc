#include "drivers/flymaster/flymaster_formats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/timebase.h"
#include "formats/igc_reader.h"
#include "sim/flymaster_encode.h"

namespace kestrix {
namespace {

using sim::Bytes;
using sim::FlymasterDelta;
using sim::FlymasterMemory;

constexpr uint32_t kJuly14 = 742645800;  // 2023-07-14 10:30:00 in seconds since 2000

// Feeds bytes to a reader; the completed packets as (id, data).
struct Completed {
  uint8_t id;
  Bytes data;
  int result;
};
std::vector<Completed> feed(const Bytes& bytes) {
  FlymasterPacketReader reader;
  std::vector<Completed> out;
  for (uint8_t b : bytes) {
    int r = reader.byte(b);
    if (r != 1)
      out.push_back({reader.id(), Bytes(reader.data(), reader.data() + reader.size()), r});
  }
  return out;
}

Bytes joined(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    for (uint8_t b : part) out.push_back(b);
  }
  return out;
}

TEST(FlymasterPackets, ReaderFindsPackets) {
  Bytes key = sim::flymaster_key_fix_packet(1, 2, 3, 4, 5);
  // A stray byte between packets is ignored; an id seen once starts nothing.
  auto packets = feed(joined({{0x42, 0xA1, 0x07}, key, {0x99}, sim::flymaster_end_packet()}));
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].id, 0xA1);
  EXPECT_EQ(packets[0].result, 0);
  EXPECT_EQ(packets[0].data.size(), 17u);
  EXPECT_EQ(packets[1].id, 0xA3);
  EXPECT_EQ(packets[1].result, 0);

  // A0 A1 A1 starts a 0xA1 packet.
  packets = feed(joined({{0xA0}, key}));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].id, 0xA1);

  Bytes bad = key;
  bad.back() ^= 1;
  packets = feed(bad);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].result, -1);
  // A length of 255 fits.
  packets = feed(sim::flymaster_packet(0xA2, Bytes(255, 7)));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].data.size(), 255u);
  EXPECT_EQ(packets[0].result, 0);
}

int play(FlymasterPacketTrack& track, const Bytes& packet) {
  auto packets = feed(packet);
  EXPECT_EQ(packets.size(), 1u);
  return track.packet(packets[0].id, packets[0].data.data(), packets[0].data.size());
}

TEST(FlymasterPackets, TrackFromPackets) {
  FlymasterPacketTrack track;
  EXPECT_EQ(play(track, sim::flymaster_flight_info_packet(1, 7, 4242)), 0);
  // One degree north, one degree west (positive west on the instrument).
  EXPECT_EQ(play(track, sim::flymaster_key_fix_packet(60000, 60000, 500, 10132, kJuly14)), 0);
  EXPECT_EQ(play(track, sim::flymaster_deltas_packet({{1, -1, 2, -3, 1}, {-128, 127, -1, 0, 255}})),
            0);
  EXPECT_EQ(play(track, sim::flymaster_end_packet()), 1);
  EXPECT_EQ(track.identity(), "Flymaster F1, V1.7, S/N 4242");
  EXPECT_EQ(track.serial(), 4242u);
  const TrackLog& points = track.points();
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].flags, TRACK_POINT_SEGMENT_START);
  EXPECT_EQ(points[1].flags, 0u);
  EXPECT_EQ(points[0].position.latitude, 11930465);
  EXPECT_EQ(points[0].position.longitude, -11930465);
  EXPECT_EQ(points[0].altitude_gnss, 5000);
  EXPECT_EQ(points[0].altitude_pressure, 0);
  EXPECT_EQ(points[0].time.seconds, kJuly14 + 315619200u);
  EXPECT_EQ(points[1].time.seconds, points[0].time.seconds + 1);
  EXPECT_EQ(points[2].time.seconds, points[0].time.seconds + 256);
  EXPECT_EQ(points[1].altitude_gnss, 5020);
  EXPECT_EQ(points[2].altitude_gnss, 5010);
  EXPECT_EQ(points[2].position.latitude, *semicircles_from_arcmin_thousandths(60001 - 128, true));
}

TEST(FlymasterPackets, Refusals) {
  struct Case {
    std::vector<Bytes> packets;
    std::string error;
  };
  Bytes info = sim::flymaster_flight_info_packet(1, 0, 1);
  const Case cases[] = {
      {{sim::flymaster_packet(0xA0, Bytes(62, 0))}, "E205 Bad flight info block length"},
      {{sim::flymaster_packet(0xA1, Bytes(16, 0))}, "E205 Bad key track position block length"},
      {{sim::flymaster_key_fix_packet(5400001, 0, 0, 0, 0)}, "E205 Latitude outside valid range"},
      {{sim::flymaster_key_fix_packet(0, -10800001, 0, 0, 0)},
       "E205 Longitude value outside valid range"},
      {{sim::flymaster_deltas_packet({{}})}, "E205 Missing key track position block"},
      {{sim::flymaster_key_fix_packet(0, 0, 0, 0, 0), sim::flymaster_packet(0xA2, Bytes(7, 0))},
       "E205 Bad track position block length"},
      {{sim::flymaster_key_fix_packet(5400000, 0, 0, 0, 0), sim::flymaster_deltas_packet({{1}})},
       "E205 Latitude outside valid range"},
      {{sim::flymaster_end_packet()}, "E205 Missing flight info block"},
  };
  for (const Case& c : cases) {
    FlymasterPacketTrack track;
    int last = 0;
    for (const Bytes& p : c.packets) last = play(track, p);
    EXPECT_EQ(last, -1) << c.error;
    EXPECT_EQ(track.error(), c.error);
  }
  // The largest latitude itself is fine.
  FlymasterPacketTrack edge;
  EXPECT_EQ(play(edge, sim::flymaster_key_fix_packet(5400000, 0, 0, 0, 0)), 0);
}

TEST(FlymasterPackets, PressureAltitude) {
  EXPECT_EQ(flymaster_pressure_altitude(10132), 0);
  EXPECT_EQ(flymaster_pressure_altitude(-10132), 0);  // the magnitude counts
  EXPECT_NEAR(flymaster_pressure_altitude(8988), 1000, 1);
  // Above standard pressure the altitude is negative, rounded half away from zero.
  EXPECT_LT(flymaster_pressure_altitude(10500), -300);
}

// ---- Format 2 ----

// Records of kinds no reader knows, from `from` to `to` in the current block.
void chain_to(FlymasterMemory& memory, size_t from, size_t to) {
  while (to - from > 30) {
    memory.put(from, Bytes{0x3E});
    from += 30;
  }
  memory.put(from, Bytes{static_cast<uint8_t>(0x20 | (to - from))});
}

TEST(FlymasterFormat2, LengthTest) {
  TrackLog points;
  std::unique_ptr<TaskDeclaration> task;
  std::string error;
  for (size_t length : {4103u, 8201u, 4096u, 12u}) {
    Bytes log(length, 0);
    EXPECT_EQ(flymaster_parse_format2_log(log.data(), log.size(), 0, points, task, error), -1);
    EXPECT_EQ(error, "E205 Bad length (" + std::to_string(length) + ")");
  }
  // 4104 and 8200 bytes pass the length test (empty memory: no fix, no box).
  for (size_t length : {4104u, 8200u}) {
    Bytes log(length, 0);
    EXPECT_EQ(flymaster_parse_format2_log(log.data(), log.size(), 0, points, task, error), -1);
    EXPECT_EQ(error, "");
  }
  FlymasterMemory memory;
  memory.add(sim::flymaster_f2_key_fix(0, 0, 0, 0, kJuly14));
  Bytes log = memory.format2_log();
  log[log.size() - 3] ^= 0x40;
  EXPECT_EQ(flymaster_parse_format2_log(log.data(), log.size(), 0, points, task, error), -1);
  EXPECT_EQ(error, "E205 Bad checksum");
}

TEST(FlymasterFormat2, FixesAndTask) {
  FlymasterMemory memory;
  memory.add(sim::flymaster_f2_delta({5, 5, 5, 5, 5}));  // before the first key fix: no point
  memory.add(sim::flymaster_f2_key_fix(-60000, -120000, -20, 10132, kJuly14));
  memory.add(sim::flymaster_f2_delta({-1, 1, 10, 0, 2}));
  memory.add(sim::flymaster_f2_turnpoint(1200, 2760000, -480000, "Start One"));
  memory.add(sim::flymaster_f2_turnpoint(900, 2700000, 30000, "ab-c  goal\xE9"));
  memory.add(Bytes{0x35, 0, 0, 0, 0});  // a kind format 2 does not know: skipped
  // The next records in a second block.
  memory.next_block();
  memory.add(sim::flymaster_f2_delta({0, 0, 0, 0, 1}));
  TrackLog points;
  std::unique_ptr<TaskDeclaration> task;
  std::string error;
  Bytes log = memory.format2_log();
  ASSERT_EQ(flymaster_parse_format2_log(log.data(), log.size(), 777, points, task, error), 0)
      << error;
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].flags, TRACK_POINT_SEGMENT_START);
  EXPECT_EQ(points[0].position.latitude, -11930465);
  EXPECT_EQ(points[0].position.longitude, 23860929);  // two degrees east
  EXPECT_EQ(points[0].altitude_gnss, -200);
  EXPECT_EQ(points[1].altitude_gnss, -100);
  EXPECT_EQ(points[2].time.seconds, kJuly14 + 315619200u + 3);
  ASSERT_TRUE(task);
  ASSERT_EQ(task->points.size(), 4u);
  EXPECT_EQ(task->points[0].id, "TAKEOF");
  EXPECT_EQ(task->points[0].name, "TAKEOFF");
  EXPECT_EQ(task->points[1].id, "START");
  EXPECT_EQ(task->points[1].name, "Start One");
  EXPECT_EQ(task->points[1].altitude, 1200);
  EXPECT_NEAR(semicircles_to_degrees(task->points[1].position.latitude), 46.0, 1e-6);
  EXPECT_NEAR(semicircles_to_degrees(task->points[1].position.longitude), -8.0, 1e-6);
  EXPECT_EQ(task->points[2].id, "AB-C");
  EXPECT_EQ(task->points[2].name, "ab-c goal\xC3\xA9");
  EXPECT_EQ(task->points[3].id, "LANDIN");
  EXPECT_EQ(task->points[3].name, "LANDING");
  EXPECT_EQ(task->points[3].time, 777u);
  EXPECT_EQ(task->declaration_time, points[0].time.seconds);
  EXPECT_EQ(task->task_number, 1);
}

TEST(FlymasterFormat2, RecordAcrossABlockEndIsRefused) {
  FlymasterMemory memory;
  memory.add(sim::flymaster_f2_key_fix(0, 0, 0, 0, kJuly14));
  chain_to(memory, 35, 4090);
  memory.put(4090, Bytes{0x13});  // a 19-byte fix that would end beyond the block
  TrackLog points;
  std::unique_ptr<TaskDeclaration> task;
  std::string error;
  Bytes log = memory.format2_log();
  EXPECT_EQ(flymaster_parse_format2_log(log.data(), log.size(), 0, points, task, error), -1);
  EXPECT_EQ(error, "E205 Record beyond the end of a block");
  EXPECT_TRUE(points.empty());
}

// ---- Format 4 ----

std::array<uint8_t, 32> signature() {
  std::array<uint8_t, 32> s{};
  for (int i = 0; i < 32; ++i) s[i] = static_cast<uint8_t>(i * 7 + 1);
  return s;
}

std::string to_igc(const Bytes& log, int32_t serial = 1234) {
  std::string text, error;
  EXPECT_EQ(flymaster_format4_to_igc(log.data(), log.size(), serial, text, error), 0) << error;
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_FALSE(line.empty() || line.back() != '\r') << line;
    if (!line.empty()) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(FlymasterFormat4, PressureTable) {
  EXPECT_EQ(flymaster_format4_pressure_altitude(1000), 15797);
  EXPECT_EQ(flymaster_format4_pressure_altitude(10132), 0);
  EXPECT_EQ(flymaster_format4_pressure_altitude(10999), -697);
  // Outside the table the formula is computed; nothing leaves 16 bits.
  EXPECT_NEAR(flymaster_format4_pressure_altitude(999), 15805, 5);
  EXPECT_NEAR(flymaster_format4_pressure_altitude(11000), -697, 2);
  EXPECT_EQ(flymaster_format4_pressure_altitude(0), 32767);
  EXPECT_EQ(flymaster_format4_pressure_altitude(-1), 0);
  EXPECT_EQ(flymaster_format4_pressure_altitude(5), 32767);
}

TEST(FlymasterFormat4, GoldenText) {
  FlymasterMemory memory;
  memory.add(sim::flymaster_f4_pilot_name("Ann Pilot", false));
  memory.add(sim::flymaster_f4_firmware(0));
  memory.add(sim::flymaster_f4_task_start(4, kJuly14 - 600));
  memory.add(sim::flymaster_f4_turnpoint(0, 2760000, 480000, "START POINT"));
  memory.add(sim::flymaster_f4_turnpoint(0, 2760500, -480500, "TP1"));
  // Stream A: 46 deg N, 8 deg W (positive west), GNSS 1500 m, pressure 1000 (table).
  memory.add(sim::flymaster_f4_key_fix(false, true, 2760000, 480000, 1500, 10999, kJuly14));
  memory.add(sim::flymaster_f4_turnpoint(0, -1, 1, "TP2"));
  memory.add(sim::flymaster_f4_turnpoint(0, 0, 0, "GOAL"));
  memory.add(sim::flymaster_f4_delta(false, false, {1, -1, 5, 0, 1}));  // not valid
  memory.add(sim::flymaster_f4_key_fix(true, true, -60000, -60000, 800, 750, kJuly14 + 5));
  memory.add(sim::flymaster_f4_pressure_fix(kJuly14 + 6, -12));
  std::string text = to_igc(memory.format4_log(0xB305, signature()));
  std::vector<std::string> lines = lines_of(text);
  std::vector<std::string> expected = {
      "AXFI001234",
      "HFDTEDATE:140723",
      "HFPLTPILOTINCHARGE:Ann Pilot",
      "HFCM2CREW2:NIL",
      "HFGTYGLIDERTYPE:NKN",
      "HFGIDGLIDERID:NKN",
      "HFDTMGPSDATUM:WGS84",
      "HFRFWFIRMWAREVERSION:2.02a",
      "HFRHWHARDWAREVERSION:1.0",
      "HFFTYFRTYPE:Flymaster,VARIOSD,B305",
      "HFGPSRECEIVER:UBLOX,NEO8,56,50000,GPS,GLO,GAL",
      "HFPRSPRESSALTSENSOR:FREESCALE,MPXA6115A,13608",
      "HFALGALTGPS:GEO",
      "HFALPALTPRESSURE:ISA",
      "LPLTKestrixWindows 5.35",
      "C140723102000000000000002",
      "C0000000N00000000WTAKEOFF",
      "C4600000N00800000ESTART START POINT",
      "C4600500N00800500WTURNTP1",
      "B1030004600000N00800000WA-069701500",
      "C0000001S00000001ETURNTP2",
      "C0000000N00000000EFINISHGOAL",
      "C0000000N00000000WLANDING",
      "B1030014600001N00759999WV-069700000",
      "B1030050100000S00100000EA0075000800",
      "B1030060100000S00100000EV-001200000",
  };
  // The 16-character name field is written as it is held (here padded by NULs).
  expected[17] = "C4600000N00800000ESTARTSTART POINT";
  expected[20] = "C0000001S00000001ETURNTP2";
  expected.push_back(
      "G" + std::string("01080F161D242B323940474E555C636A71787F868D949BA2A9B0B7BEC5CCD3DA"));
  ASSERT_EQ(lines.size(), expected.size()) << text;
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
  for (const std::string& line : lines) {
    if (line[0] == 'B') {
      EXPECT_EQ(line.size(), 35u) << line;
    }
  }
}

TEST(FlymasterFormat4, FirmwareLineAndDeviceTypes) {
  struct Case {
    uint16_t code;
    std::string line;
  };
  for (const Case& c :
       {Case{0, "HFRFWFIRMWAREVERSION:2.02a"}, Case{5252, "HFRFWFIRMWAREVERSION:2.02a"},
        Case{5253 + 26, "HFRFWFIRMWAREVERSION:2.03b"}}) {
    FlymasterMemory memory;
    memory.add(sim::flymaster_f4_firmware(c.code));
    memory.add(sim::flymaster_f4_key_fix(false, true, 0, 0, 0, 10132, kJuly14));
    std::string text = to_igc(memory.format4_log(0, signature()));
    EXPECT_NE(text.find(c.line + "\r\n"), std::string::npos) << c.code;
  }
  EXPECT_EQ(flymaster_fr_type_name(0xB201), "LIVE");
  EXPECT_EQ(flymaster_fr_type_name(0xB311), "LIVESD");
  EXPECT_EQ(flymaster_fr_type_name(0xB303), "GPS+SD");
  EXPECT_EQ(flymaster_fr_type_name(0xB307), "TRACKER");
  EXPECT_EQ(flymaster_fr_type_name(0xB306), "SD");
  EXPECT_EQ(flymaster_fr_type_name(0x1234), "");
  FlymasterMemory memory;
  memory.add(sim::flymaster_f4_key_fix(false, true, 0, 0, 0, 10132, kJuly14));
  std::string tracker = to_igc(memory.format4_log(0xB313, signature()));
  EXPECT_NE(tracker.find("HFRHWHARDWAREVERSION:2.0\r\nHFFTYFRTYPE:Flymaster,GPS+SD,B313\r\n"
                         "HFGPSRECEIVER:UBLOX,CAM-M8Q,72,50000,GPS,GLO,GAL\r\n"
                         "HFPRSPRESSALTSENSOR:BOSCH,BMP280,9163\r\n"),
            std::string::npos);
  std::string unknown = to_igc(memory.format4_log(0x0001, signature()));
  EXPECT_EQ(unknown.find("HFGPSRECEIVER"), std::string::npos);
  EXPECT_NE(unknown.find("HFFTYFRTYPE:Flymaster,,0001\r\n"), std::string::npos);
}

TEST(FlymasterFormat4, AltitudesStayInTheirFields) {
  FlymasterMemory memory;
  memory.add(sim::flymaster_f4_key_fix(false, true, 0, 0, -32768, 0, kJuly14));
  memory.add(sim::flymaster_f4_key_fix(true, true, 0, 0, 32767, -32768, kJuly14 + 1));
  std::vector<std::string> lines = lines_of(to_igc(memory.format4_log(0, signature())));
  std::vector<std::string> b;
  for (const std::string& line : lines) {
    if (line[0] == 'B') b.push_back(line);
  }
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0], "B1030000000000N00000000EA32767-9999");
  EXPECT_EQ(b[1], "B1030010000000N00000000EA-999932767");
}

TEST(FlymasterFormat4, Refusals) {
  FlymasterMemory memory;
  memory.add(sim::flymaster_f4_key_fix(false, true, 0, 0, 0, 10132, kJuly14));
  Bytes log = memory.format4_log(0, signature());
  std::string text, error;
  Bytes short_tail(log.begin(), log.end() - 1);  // a tail of 41 bytes
  EXPECT_EQ(flymaster_format4_to_igc(short_tail.data(), short_tail.size(), 1, text, error), -1);
  EXPECT_EQ(error, "E206 Missing checksum and signature");
  Bytes bad = log;
  bad[4096] ^= 1;
  EXPECT_EQ(flymaster_format4_to_igc(bad.data(), bad.size(), 1, text, error), -1);
  EXPECT_EQ(error, "E206 Bad checksum");
  FlymasterMemory straddle;
  chain_to(straddle, 16, 4095);
  straddle.put(4095, Bytes{0x88});
  Bytes s = straddle.format4_log(0, signature());
  EXPECT_EQ(flymaster_format4_to_igc(s.data(), s.size(), 1, text, error), -1);
  EXPECT_EQ(error, "E206 Record beyond the end of a block");
  FlymasterMemory far;
  far.add(sim::flymaster_f4_key_fix(false, true, 5400001, 0, 0, 10132, kJuly14));
  Bytes f = far.format4_log(0, signature());
  EXPECT_EQ(flymaster_format4_to_igc(f.data(), f.size(), 1, text, error), -1);
  EXPECT_EQ(error, "E206 Latitude outside valid range");
}

// The generated text read back by our IGC reader and by gpsbabel's.
TEST(FlymasterFormat4, ReadBackByIgcReaders) {
  FlymasterMemory memory;
  memory.add(sim::flymaster_f4_pilot_name("Long Name Pilot Of Thirty Char", true));
  for (int i = 0; i < 300; ++i) {
    if (i % 40 == 0) {
      memory.add(
          sim::flymaster_f4_key_fix(false, true, 2760000 + i, 480000 - i, 1500, 9000, kJuly14 + i));
    } else {
      memory.add(sim::flymaster_f4_delta(false, true, {1, -1, 1, -1, 1}));
    }
  }
  std::string text = to_igc(memory.format4_log(0xB302, signature()), 4321);
  TrackLog points;
  std::string serial, maker, error;
  ASSERT_GT(igc_read_buffer(text.data(), text.size(), points, serial, maker, error), 0) << error;
  ASSERT_EQ(points.size(), 300u);
  EXPECT_EQ(maker, "XFI");
  EXPECT_EQ(points[0].altitude_gnss, 15000);
  EXPECT_NEAR(semicircles_to_degrees(points[0].position.longitude), -8.0, 1e-4);

  if (std::system("gpsbabel -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "gpsbabel is not installed";
  auto dir = std::filesystem::temp_directory_path() /
             ("kestrix_flymaster_igc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / "in.igc", std::ios::binary);
    out << text;
  }
  std::string command = "gpsbabel -t -i igc -f " + (dir / "in.igc").string() + " -o unicsv -F " +
                        (dir / "out.csv").string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir / "out.csv");
  std::string line, first;
  int rows = 0;
  while (std::getline(in, line)) {
    if (rows == 1) first = line;
    ++rows;
  }
  std::filesystem::remove_all(dir);
  // A header line, then every fix twice: the pressure and the GNSS track.
  EXPECT_EQ(rows, 601);
  EXPECT_EQ(first.substr(0, 47), "1,46.000000,-8.000000,988.0,2023/07/14,10:30:00");
}

}  // namespace
}  // namespace kestrix
