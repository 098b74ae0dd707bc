// The serial Garmin driver through the real serial layer against the
// simulated receiver on a pseudo-terminal.
#include "drivers/garmin/garmin_serial.h"
#include "commands/instrument_commands.h"
#include "drivers/driver_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_buffer.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/timebase.h"
#include "platform/serial_line.h"
#include "sim/garmin_sim.h"
#include "support/bytes.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::Bytes;
using sim::GarminSim;
using sim::GarminSimFault;
using sim::GarminSimPacket;
using sim::GarminSimScript;
using test::UiRecorder;

using testing::put_f32;
using testing::put_u16;
using testing::put_u32;
uint16_t u16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// One served track point with what the driver must make of it.
struct ServedPoint {
  int32_t latitude;
  int32_t longitude;
  uint32_t time;
  float altitude;
  float depth;
  uint8_t new_track;
  // expected
  uint32_t flags;
  uint32_t stored_time;
  int32_t altitude_dm;
};

// Values chosen so the payloads carry DLE (0x10), XON (0x11) and XOFF (0x13).
const std::vector<ServedPoint> kPoints = {
    {0x10101010, 0x11131113, 600000000, 1000.0f, 0.0f, 0, TRACK_POINT_SEGMENT_START, 600000000,
     10000},
    {0x10111310, -0x13111013, 600000010, 1.0e25f, 2.0f, 0, 0, 600000010, 0},
    {-0x1F000000, 0x00100000, 315619199, -5.5f, 0.0f, 1, TRACK_POINT_SEGMENT_START,
     315619199 + 619315200, -55},
    {0x12345678, 0x01020304, 315619200, 10.04f, 0.0f, 0, 0, 315619200, 100},
    {0x12345679, 0x01020305, 0xFFFFFFFF, 0.0f, 0.0f, 0, 0, 0, 0},
};

GarminSimPacket trk_data(const ServedPoint& p, uint16_t type) {
  return sim::garmin_sim_trk_data(
      {p.latitude, p.longitude, p.time, p.altitude, p.depth, p.new_track}, type);
}

GarminSimPacket track_header(const std::string& name) {
  return sim::garmin_sim_trk_header(name);
}

GarminSimScript script_for(uint16_t track_protocol, uint16_t track_type, uint16_t waypoint_type,
                           bool with_header = true) {
  GarminSimScript s;
  s.protocol_array = {{'P', 0},
                      {'L', 1},
                      {'A', 10},
                      {'A', 100},
                      {'D', waypoint_type},
                      {'A', track_protocol},
                      {'D', 310},
                      {'D', track_type}};
  if (track_protocol != 300 && with_header) s.track.push_back(track_header("ACTIVE LOG"));
  for (const ServedPoint& p : kPoints) s.track.push_back(trk_data(p, track_type));
  return s;
}

GarminSimPacket d108(const std::string& id, const std::string& comment, int32_t lat, int32_t lon,
                     float altitude, uint16_t symbol) {
  Bytes b(48, 0);
  b[3] = 0x60;
  put_u16(b, 4, symbol);
  put_u32(b, 24, static_cast<uint32_t>(lat));
  put_u32(b, 28, static_cast<uint32_t>(lon));
  put_f32(b, 32, altitude);
  b.insert(b.end(), id.begin(), id.end());
  b.push_back(0);
  b.insert(b.end(), comment.begin(), comment.end());
  for (int i = 0; i < 5; ++i) b.push_back(0);
  return {35, b};
}

class GarminSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    debug_buffer_clear();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;  // one product request
    GarminPowerOffAfterTransfer = 0;
    GarminSerialAnswerWindowMs = 400;
  }
  void TearDown() override {
    GarminSerialAnswerWindowMs = 5000;
    GarminPowerOffAfterTransfer = 0;
    set_clock({});
    program_state_reset();
  }
  std::unique_ptr<GpsJob> new_job() {
    auto job = std::make_unique<GpsJob>();
    job->port_name = sim.port_path();
    return job;
  }
  // Product data on a fresh job.
  std::unique_ptr<GpsJob> connected(GarminWork& work) {
    auto job = new_job();
    EXPECT_EQ(garmin_serial_product_data(*job, work), 0);
    settle(*job);
    return job;
  }
  // Lets the unit's last answers arrive, then forgets them, so the next
  // step on the same open port starts clean (as a new job's purge would).
  void settle(GpsJob& job) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    job.read_pending.clear();
    if (job.port) job.port->purge();
  }
  std::vector<std::string> box_texts() const {
    std::vector<std::string> out;
    for (const auto& b : ui.boxes()) out.push_back(b.text);
    return out;
  }
  GarminSim sim;
  UiRecorder ui;
};

void expect_served_track(const TrackLog& track, uint16_t type) {
  ASSERT_EQ(track.size(), kPoints.size());
  for (size_t i = 0; i < track.size(); ++i) {
    SCOPED_TRACE(i);
    const ServedPoint& p = kPoints[i];
    EXPECT_EQ(track[i].position.latitude, p.latitude);
    EXPECT_EQ(track[i].position.longitude, p.longitude);
    EXPECT_EQ(track[i].time.seconds, p.stored_time);
    if (type == 300) {
      EXPECT_EQ(track[i].altitude_gnss, 0);
    } else {
      EXPECT_EQ(track[i].altitude_gnss, p.altitude_dm);
    }
    // The first point starts a segment whatever the unit said; D303 and
    // D304 carry no new-track byte.
    const bool has_new_track = type == 300 || type == 301 || type == 302;
    EXPECT_EQ(track[i].flags, i == 0 ? TRACK_POINT_SEGMENT_START : has_new_track ? p.flags : 0u);
    EXPECT_FLOAT_EQ(track[i].depth, type == 301 || type == 302 ? p.depth : 0.0f);
  }
}

// ---- Product data ----------------------------------------------------------------------

TEST_F(GarminSerialTest, ProductDataWithProtocolArrayOnARawLineWithoutFlowControl) {
  GarminSimScript script = script_for(301, 301, 108);
  script.before_protocol_array = {{248, {'X', 0}}};  // Ext_Product_Data, acknowledged and skipped
  sim.set_script(script);
  GarminWork work;
  auto job = connected(work);
  EXPECT_EQ(job->instrument_identity, "eTrex Vista Software Version 3.10");
  EXPECT_EQ(job->instrument_model, "Garmin");
  EXPECT_EQ(job->instrument_product_line, "Garmin: eTrex Vista Software Version 3.10");
  EXPECT_EQ(work.protocols.product_id, 190);
  EXPECT_EQ(work.protocols.software_version_low, 310);
  EXPECT_EQ(work.protocols.software_version_high, 310);
  EXPECT_EQ(work.protocols.waypoint_data, 108);
  EXPECT_EQ(work.protocols.track, 301);
  EXPECT_EQ(work.protocols.track_data, 301);
  sim::LineSettings line = sim.pty().line_settings();
  EXPECT_EQ(line.baud_rate, 9600u);
  EXPECT_FALSE(line.ixon);
  EXPECT_FALSE(line.ixoff);
  // The host acknowledged Product_Data, the extra packet and the array.
  std::vector<uint16_t> acks;
  for (const auto& p : sim.host_packets()) {
    if (p.id == 6) acks.push_back(u16(p.data, 0));
  }
  EXPECT_EQ(acks, (std::vector<uint16_t>{255, 248, 253}));
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(GarminSerialTest, ProductDataWithoutAckFirst) {
  GarminSimScript script = script_for(301, 301, 108);
  script.ack_product_request = false;
  sim.set_script(script);
  GarminWork work;
  connected(work);
  EXPECT_EQ(work.protocols.waypoint_data, 108);
}

TEST_F(GarminSerialTest, WithoutProtocolArrayTheBuiltInTableAfterTheWindow) {
  struct Case {
    uint16_t product, software;
    int result;
    uint16_t waypoint_data, track;
    const char* box;
  };
  const Case cases[] = {
      {29, 399, 0, 101, 300, nullptr},
      {29, 400, 0, 102, 300, nullptr},
      {7, 100, 0, 100, 0, nullptr},
      {190, 310, -1, 0, 0, "GPS product ID not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product * 1000 + c.software);
    GarminSimScript script;
    script.product_id = c.product;
    script.software_version = c.software;
    script.send_protocol_array = false;
    sim.set_script(script);
    GarminWork work;
    auto job = new_job();
    size_t boxes = ui.boxes().size();
    ASSERT_EQ(garmin_serial_product_data(*job, work), c.result);
    if (c.result == 0) {
      EXPECT_EQ(work.protocols.waypoint_data, c.waypoint_data);
      EXPECT_EQ(work.protocols.track, c.track);
      EXPECT_EQ(ui.boxes().size(), boxes);
    } else {
      ASSERT_EQ(ui.boxes().size(), boxes + 1);
      EXPECT_EQ(ui.boxes().back().text, c.box);
      EXPECT_EQ(ui.boxes().back().caption, "Requesting GPS product data");
    }
  }
}

TEST_F(GarminSerialTest, BadProtocolArrays) {
  struct Case {
    Bytes array;
    const char* box;
    const char* caption;
  };
  const Case cases[] = {
      {Bytes(10, 'A'), "Bad protocol data packet", "Requesting GPS product data"},
      {{'L', 1, 0, 'Q', 1, 0}, "Bad protocol tag character", "Requesting GPS product data"},
      {{'L', 2, 0, 'A', 10, 0}, "E180 Unsupported link protocol", "Read GPS product data"},
      {{'L', 1, 0, 'A', 10, 0, 'A', 100, 0, 'D', 105, 0},
       "E183 Unsupported waypoint data type",
       "Read GPS product data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    GarminSimScript script;
    script.send_protocol_array = false;
    script.before_protocol_array = {{253, c.array}};
    sim.set_script(script);
    GarminWork work;
    auto job = new_job();
    EXPECT_EQ(garmin_serial_product_data(*job, work), -1);
    ASSERT_FALSE(ui.boxes().empty());
    EXPECT_EQ(ui.boxes().back().text, c.box);
    EXPECT_EQ(ui.boxes().back().caption, c.caption);
  }
}

TEST_F(GarminSerialTest, SilentUnit) {
  sim.set_fault(GarminSimFault::kSilence, 1);
  GarminWork work;
  auto job = new_job();
  EXPECT_EQ(garmin_serial_product_data(*job, work), -1);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "No valid response from GPS");
  EXPECT_EQ(ui.boxes()[0].caption, "Get GPS product data");
}

// ---- Track download ------------------------------------------------------------------------

TEST_F(GarminSerialTest, TrackDownloadRecordForRecord) {
  struct Case {
    uint16_t protocol, type;
  };
  const Case cases[] = {{300, 300}, {301, 301}, {301, 302}, {302, 303}, {302, 304}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    sim.set_script(script_for(c.protocol, c.type, 108));
    GarminWork work;
    auto job = connected(work);
    sim.clear_record();
    ASSERT_EQ(garmin_serial_read_track(*job, work), 0);
    const TrackLog* track = std::any_cast<TrackLog>(&job->data);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(job->count, static_cast<int>(kPoints.size()));
    expect_served_track(*track, c.type);
    // Every packet from the unit was acknowledged with its id.
    EXPECT_TRUE(sim.wait_ack(12));
    std::vector<uint16_t> acks;
    for (const auto& p : sim.host_packets()) {
      if (p.id == 6) acks.push_back(u16(p.data, 0));
    }
    std::vector<uint16_t> expected{27};
    if (c.protocol != 300) expected.push_back(99);
    expected.insert(expected.end(), kPoints.size(), 34);
    expected.push_back(12);
    EXPECT_EQ(acks, expected);
    EXPECT_EQ(sim.commands(), std::vector<uint16_t>{6});
  }
  EXPECT_TRUE(ui.boxes().empty());
  std::vector<std::string> status = ui.status_lines();
  ASSERT_FALSE(status.empty());
  EXPECT_NE(status.back().find("5 track positions read ("), std::string::npos) << status.back();
  EXPECT_TRUE(ui.has_status("Track position 5 of 6 (0m 0s)"));
}

TEST_F(GarminSerialTest, TrackErrors) {
  struct Case {
    const char* name;
    uint16_t protocol;
    std::vector<GarminSimPacket> track;
    const char* box;
  };
  const Case cases[] = {
      {"header on A300", 300, {track_header("X")}, "E208 Packet type/protocol mismatch"},
      {"waypoint inside a track", 301, {{35, Bytes(60, 0)}}, "E209 Bad data packet"},
      {"short point", 301, {{34, Bytes(20, 0)}}, "E206 Packet type/length mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GarminSimScript script = script_for(c.protocol, c.protocol == 300 ? 300 : 301, 108);
    script.track = c.track;
    sim.set_script(script);
    GarminWork work;
    auto job = connected(work);
    sim.clear_record();
    EXPECT_EQ(garmin_serial_read_track(*job, work), -1);
    EXPECT_FALSE(job->data.has_value());
    ASSERT_FALSE(ui.boxes().empty());
    EXPECT_EQ(ui.boxes().back().text, c.box);
    EXPECT_EQ(ui.boxes().back().caption, "Read GPS track log");
    EXPECT_TRUE(sim.wait_command(0));  // then told to stop
    EXPECT_EQ(sim.commands(), (std::vector<uint16_t>{6, 0}));
  }
}

TEST_F(GarminSerialTest, NoTrackProtocol) {
  GarminSimScript script;
  script.send_protocol_array = false;
  script.product_id = 7;  // a unit without track log
  sim.set_script(script);
  GarminWork work;
  auto job = connected(work);
  EXPECT_EQ(garmin_serial_read_track(*job, work), -1);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "E212 No track log protocol defined");
}

TEST_F(GarminSerialTest, CorruptedFrameIsDroppedAndTheResendArrives) {
  sim.set_script(script_for(301, 301, 108));
  GarminWork work;
  auto job = connected(work);
  sim.set_fault(GarminSimFault::kBadChecksum, 4, 100);  // the second point
  ASSERT_EQ(garmin_serial_read_track(*job, work), 0);
  expect_served_track(std::any_cast<TrackLog&>(job->data), 301);
}

// A frame with a bad checksum is answered with a Nak; a unit that sends the
// packet again only after a Nak goes on, and nothing is lost.
TEST_F(GarminSerialTest, BadChecksumIsAnsweredWithANak) {
  sim.set_script(script_for(301, 301, 108));
  GarminWork work;
  auto job = connected(work);
  sim.clear_record();
  sim.set_fault(GarminSimFault::kBadChecksumUntilNak, 4);  // the second point
  ASSERT_EQ(garmin_serial_read_track(*job, work), 0)
      << (ui.boxes().empty() ? "" : ui.boxes().back().text);
  expect_served_track(std::any_cast<TrackLog&>(job->data), 301);
  const auto packets = sim.host_packets();
  const auto nak = std::find_if(packets.begin(), packets.end(),
                                [](const GarminSimPacket& p) { return p.id == 21; });
  ASSERT_NE(nak, packets.end());
  EXPECT_EQ(nak->data, (Bytes{34, 0}));
  EXPECT_TRUE(ui.boxes().empty());
}

// One Ack of ours that the unit never gets: it sends the record again, which
// is acknowledged and not stored twice. For every Ack of the download.
TEST_F(GarminSerialTest, ALostAckLosesNothing) {
  sim.set_script(script_for(301, 301, 108));
  GarminWork work;
  auto job = connected(work);
  // Host packets: 1 Command_Data, 2 the Ack of Records, 3 of the header,
  // 4 to 8 of the points, 9 of Xfer_Cmplt.
  for (int i = 2; i <= 8; ++i) {
    SCOPED_TRACE(i);
    sim.clear_record();
    sim.set_fault(GarminSimFault::kAckLost, i);
    job->data.reset();
    ASSERT_EQ(garmin_serial_read_track(*job, work), 0)
        << (ui.boxes().empty() ? "" : ui.boxes().back().text);
    expect_served_track(std::any_cast<TrackLog&>(job->data), 301);
    EXPECT_EQ(job->count, static_cast<int>(kPoints.size()));
    ASSERT_TRUE(sim.wait_ack(12));
    size_t acks = 0;
    for (const auto& p : sim.host_packets()) acks += p.id == 6;
    EXPECT_EQ(acks, 1 + 1 + kPoints.size() + 1 + 1) << "one Ack more, for the repeat";
    settle(*job);
  }
  EXPECT_TRUE(ui.boxes().empty());

  set_clock([] { return TimeStamp{600001234, 0}; });
  GarminSimScript script = script_for(301, 301, 108);
  script.waypoints = {d108("TO1", "take off", 1, 2, 100.0f, 18),
                      d108("LZ", "landing", 3, 4, 200.0f, 18)};
  sim.set_script(script);
  for (int i = 2; i <= 4; ++i) {
    SCOPED_TRACE(i);
    sim.set_fault(GarminSimFault::kAckLost, i);
    job->data.reset();
    ASSERT_EQ(garmin_serial_read_waypoints(*job, work, 0), 0)
        << (ui.boxes().empty() ? "" : ui.boxes().back().text);
    const WaypointArray& list = std::any_cast<WaypointArray&>(job->data);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "TO1");
    EXPECT_EQ(list[1].id, "LZ");
    settle(*job);
  }
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(GarminSerialTest, AbortMidDownload) {
  GarminSimScript script = script_for(301, 301, 108);
  script.packet_delay_ms = 30;
  for (int i = 0; i < 40; ++i) script.track.push_back(trk_data(kPoints[3], 301));
  sim.set_script(script);
  GarminWork work;
  auto job = connected(work);
  sim.set_fault(GarminSimFault::kNone, 0);
  std::thread aborter([&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (sim.sent_count() < 8 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    job->abort_requested = true;
  });
  int result = garmin_serial_read_track(*job, work);
  aborter.join();
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(job->data.has_value());
  EXPECT_TRUE(ui.boxes().empty());
  EXPECT_TRUE(sim.wait_command(0));
  EXPECT_EQ(sim.commands(), (std::vector<uint16_t>{6, 0}));
}

// The unit fails at its i-th packet of the download, for rising i: every run
// ends in a box and no track, and the next job on the port works.
TEST_F(GarminSerialTest, FailureSweepOverTheTrackDownload) {
  GarminSerialAnswerWindowMs = 200;
  sim.set_script(script_for(301, 301, 108, /*with_header=*/false));
  const int packets = 1 + 1 + static_cast<int>(kPoints.size()) + 1;  // Ack, Records, points, Xfer
  GarminWork work;
  auto job = connected(work);
  for (GarminSimFault fault :
       {GarminSimFault::kSilence, GarminSimFault::kBadChecksum, GarminSimFault::kShortPacket}) {
    for (int i = 1; i <= packets; ++i) {
      SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(fault) << " at " << i);
      sim.clear_record();
      sim.set_fault(fault, i);
      size_t boxes = ui.boxes().size();
      job->data.reset();
      EXPECT_EQ(garmin_serial_read_track(*job, work), -1);
      EXPECT_FALSE(job->data.has_value());
      ASSERT_EQ(ui.boxes().size(), boxes + 1);
      EXPECT_EQ(ui.boxes().back().text.substr(0, 2), "E2") << ui.boxes().back().text;
      EXPECT_TRUE(sim.wait_command(0));
      sim.set_fault(GarminSimFault::kNone, 0);
      settle(*job);
      ASSERT_EQ(garmin_serial_read_track(*job, work), 0);
      expect_served_track(std::any_cast<TrackLog&>(job->data), 301);
      settle(*job);
    }
  }
}

// ---- Waypoint download ------------------------------------------------------------------------

TEST_F(GarminSerialTest, WaypointDownloadRecordForRecord) {
  set_clock([] { return TimeStamp{600001234, 0}; });
  GarminSimScript script = script_for(301, 301, 108);
  script.waypoints = {
      d108("TO1", "take off", 0x10101010, 0x13131313, 1520.5f, 18),
      d108("lz", "landing & bar", -0x11111111, 0x10, -5.5f, 16384),
      d108("BIGID12345", std::string(50, 'q'), 1, 2, 1.0e25f, 18),
  };
  sim.set_script(script);
  GarminWork work;
  auto job = connected(work);
  ASSERT_EQ(garmin_serial_read_waypoints(*job, work, 0), 0);
  const WaypointArray& list = std::any_cast<WaypointArray&>(job->data);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(job->count, 3);
  struct Expected {
    std::string id, name;
    int32_t lat, lon, altitude;
    WaypointKind kind;
  };
  const Expected expected[] = {
      {"TO1", "TAKE OFF", 0x10101010, 0x13131313, 1521, WAYPOINT_POINT},
      {"LZ", "LANDING - BAR", -0x11111111, 0x10, -6, WAYPOINT_AIRFIELD},
      {"BIGID1", std::string(40, 'Q'), 1, 2, 0, WAYPOINT_POINT},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].id, expected[i].id);
    EXPECT_EQ(list[i].name, expected[i].name);
    EXPECT_EQ(list[i].position, (GeoSemi{expected[i].lat, expected[i].lon}));
    EXPECT_EQ(list[i].altitude, expected[i].altitude);
    EXPECT_EQ(list[i].kind, expected[i].kind);
    EXPECT_EQ(list[i].time, 600001234u);
  }
  EXPECT_NE(ui.status_lines().back().find("3 of 3 waypoints read ("), std::string::npos);
}

// The same sweep over the waypoint download.
TEST_F(GarminSerialTest, FailureSweepOverTheWaypointDownload) {
  GarminSerialAnswerWindowMs = 200;
  GarminSimScript script = script_for(301, 301, 108);
  script.waypoints = {d108("A", "", 1, 2, 0, 18), d108("B", "", 3, 4, 0, 18),
                      d108("C", "", 5, 6, 0, 18)};
  sim.set_script(script);
  const int packets = 1 + 1 + 3 + 1;  // Ack, Records, waypoints, Xfer_Cmplt
  GarminWork work;
  auto job = connected(work);
  for (GarminSimFault fault :
       {GarminSimFault::kSilence, GarminSimFault::kBadChecksum, GarminSimFault::kShortPacket}) {
    for (int i = 1; i <= packets; ++i) {
      SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(fault) << " at " << i);
      sim.set_fault(fault, i);
      size_t boxes = ui.boxes().size();
      job->data.reset();
      EXPECT_EQ(garmin_serial_read_waypoints(*job, work, 0), -1);
      EXPECT_FALSE(job->data.has_value());
      ASSERT_EQ(ui.boxes().size(), boxes + 1);
      EXPECT_EQ(ui.boxes().back().text.substr(0, 2), "E3") << ui.boxes().back().text;
      EXPECT_EQ(ui.boxes().back().caption, "Read GPS waypoints");
      EXPECT_TRUE(sim.wait_command(0));
      sim.set_fault(GarminSimFault::kNone, 0);
      settle(*job);
      ASSERT_EQ(garmin_serial_read_waypoints(*job, work, 0), 0);
      const WaypointArray& list = std::any_cast<WaypointArray&>(job->data);
      ASSERT_EQ(list.size(), 3u);
      EXPECT_EQ(list[2].id, "C");
      EXPECT_EQ(list[2].position, (GeoSemi{5, 6}));
      settle(*job);
    }
  }
}

TEST_F(GarminSerialTest, WaypointCheckModeKeepsNoList) {
  static std::mutex mutex;
  static std::vector<std::string> ids;
  ids.clear();
  DriverNotifyHooks hooks;
  hooks.pilot_id_from_waypoint = [](GpsJob&, const std::string& id, const GeoRad&) {
    std::lock_guard<std::mutex> lock(mutex);
    ids.push_back(id);
  };
  driver_install_notify_hooks(hooks);
  GarminSimScript script = script_for(301, 301, 108);
  script.waypoints = {d108("CIVL12", "", 0, 0, 0, 18), d108("COMP7", "", 0, 0, 0, 18)};
  sim.set_script(script);
  GarminWork work;
  auto job = connected(work);
  EXPECT_EQ(garmin_serial_read_waypoints(*job, work, 1), 0);
  driver_install_notify_hooks({});
  EXPECT_FALSE(job->data.has_value());
  EXPECT_EQ(ids, (std::vector<std::string>{"CIVL12", "COMP7"}));
}

TEST_F(GarminSerialTest, BadWaypointPackets) {
  struct Case {
    GarminSimPacket packet;
    const char* box;
  };
  GarminSimPacket bad_d109 = d108("X", "", 0, 0, 0, 18);  // attribute 0x60 is D108's
  const Case cases[] = {
      {{35, Bytes(20, 0)}, "E306 Bad waypoint data packet"},
      {{34, Bytes(60, 0)}, "E306 Bad waypoint data packet"},
      {bad_d109, "E309 Bad waypoint data packet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    GarminSimScript script = script_for(301, 301, 109);
    script.waypoints = {c.packet};
    sim.set_script(script);
    GarminWork work;
    auto job = connected(work);
    EXPECT_EQ(garmin_serial_read_waypoints(*job, work, 0), -1);
    EXPECT_FALSE(job->data.has_value());
    ASSERT_FALSE(ui.boxes().empty());
    EXPECT_EQ(ui.boxes().back().text, c.box);
    EXPECT_EQ(ui.boxes().back().caption, "Read GPS waypoints");
    EXPECT_TRUE(sim.wait_command(0));
  }
}

// ---- Uploads ----------------------------------------------------------------------------------

WaypointArray upload_list() {
  WaypointArray list(3);
  const char* ids[] = {"w1", "W-2", "Ä3"};
  for (int i = 0; i < 3; ++i) {
    list[i].id = ids[i];
    list[i].name = "Point " + std::to_string(i);
    list[i].position = GeoSemi{0x10101010 + i, 0x11131113 - i};
    list[i].altitude = 100 * i;
  }
  list[1].kind = WAYPOINT_AIRFIELD;
  return list;
}

TEST_F(GarminSerialTest, WaypointUploadByteForByte) {
  sim.set_script(script_for(301, 301, 104));
  GarminWork work;
  auto job = connected(work);
  job->data = upload_list();
  sim.clear_record();
  ASSERT_EQ(garmin_serial_upload_waypoints(*job, work), 0);
  std::vector<GarminSimPacket> expected;
  expected.push_back({27, {3, 0}});
  const char* fixed_ids[] = {"W1    ", "W-2   ", " 3    "};
  for (int i = 0; i < 3; ++i) {
    Bytes b(65, 0);
    std::string id = fixed_ids[i];
    std::copy(id.begin(), id.end(), b.begin());
    put_u32(b, 6, static_cast<uint32_t>(0x10101010 + i));
    put_u32(b, 10, static_cast<uint32_t>(0x11131113 - i));
    std::string comment = "POINT " + std::to_string(i) + std::string(33, ' ');
    std::copy(comment.begin(), comment.end(), b.begin() + 18);
    b[62] = i == 1 ? 0x00 : 18;
    b[63] = i == 1 ? 0x40 : 0;
    expected.push_back({35, b});
  }
  expected.push_back({12, {7, 0}});
  EXPECT_TRUE(sim.wait_host([&](const auto&) { return sim.host_data_packets().size() >= 5; }));
  EXPECT_EQ(sim.host_data_packets(), expected);
  EXPECT_TRUE(ui.boxes().empty());
  EXPECT_TRUE(ui.has_status("Waypoint 3 of 3 sent"));
}

// The Records packet counts in 16 bits: a longer upload is refused before
// anything is sent, not cut and reported as sent.
TEST_F(GarminSerialTest, UploadsTooLongForTheCountAreRefused) {
  sim.set_script(script_for(301, 301, 108));
  GarminWork work;
  auto job = connected(work);
  sim.clear_record();
  job->data = WaypointArray(kGarminMaxUploadWaypoints + 1);
  EXPECT_EQ(garmin_serial_upload_waypoints(*job, work), -1);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes().back().text, "E407 Too many waypoints (65536, at most 65535)");
  EXPECT_EQ(ui.boxes().back().caption, "Upload waypoints");

  const WaypointArray points(kGarminMaxUploadTrackPoints + 1);
  EXPECT_EQ(garmin_serial_upload_track(*job, work, 0, "LONG", points), -1);
  ASSERT_EQ(ui.boxes().size(), 2u);
  EXPECT_EQ(ui.boxes().back().text, "E509 Too many track points (65535, at most 65534)");
  EXPECT_EQ(ui.boxes().back().caption, "Upload track log");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(sim.host_packets().empty()) << "nothing reached the unit";
}

TEST_F(GarminSerialTest, WaypointsAsTrackLogFollowTheAnnouncedDataType) {
  struct Case {
    uint16_t protocol, type;
    bool header;
    size_t point_size;
  };
  const Case cases[] = {
      {300, 300, false, 13}, {301, 301, true, 21}, {301, 302, true, 25},
      {302, 303, true, 17},  {302, 304, true, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    sim.set_script(script_for(c.protocol, c.type, 108));
    GarminWork work;
    auto job = connected(work);
    sim.clear_record();
    WaypointArray list = upload_list();
    ASSERT_EQ(garmin_serial_upload_track(*job, work, 0, {}, list), 0);
    std::vector<GarminSimPacket> expected;
    expected.push_back({27, {static_cast<uint8_t>(c.header ? 4 : 3), 0}});
    if (c.header) expected.push_back({99, {1, 0, 'w', '1', 0}});
    for (int i = 0; i < 3; ++i) {
      Bytes b(c.point_size, 0);
      put_u32(b, 0, static_cast<uint32_t>(0x10101010 + i));
      put_u32(b, 4, static_cast<uint32_t>(0x11131113 - i));
      expected.push_back({34, b});
    }
    expected.push_back({12, {6, 0}});
    sim.wait_host([&](const auto&) { return sim.host_data_packets().size() >= expected.size(); });
    EXPECT_EQ(sim.host_data_packets(), expected);
  }
}

TEST_F(GarminSerialTest, UploadFailureSweep) {
  GarminSerialAnswerWindowMs = 200;
  sim.set_script(script_for(301, 301, 108));
  GarminWork work;
  auto job = connected(work);
  job->data = upload_list();
  for (GarminSimFault fault : {GarminSimFault::kNoAck, GarminSimFault::kNakOnce}) {
    for (int i = 1; i <= 5; ++i) {  // Records, three waypoints, Xfer_Cmplt
      SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(fault) << " at " << i);
      sim.clear_record();
      sim.set_fault(fault, i);
      size_t boxes = ui.boxes().size();
      EXPECT_EQ(garmin_serial_upload_waypoints(*job, work), -1);
      ASSERT_EQ(ui.boxes().size(), boxes + 1);
      EXPECT_EQ(ui.boxes().back().text.substr(0, 2), "E4");
      EXPECT_EQ(ui.boxes().back().caption, "Upload waypoints");
      // Told to stop, except after a bad answer to Xfer_Cmplt (E405): the
      // transfer is over by then.
      const bool bad_final_ack = fault == GarminSimFault::kNakOnce && i == 5;
      if (bad_final_ack) {
        EXPECT_EQ(ui.boxes().back().text, "E405 Bad acknowledge packet type or format");
      } else {
        EXPECT_TRUE(sim.wait_command(0));
      }
      sim.set_fault(GarminSimFault::kNone, 0);
      settle(*job);
      sim.clear_record();
      ASSERT_EQ(garmin_serial_upload_waypoints(*job, work), 0);
      EXPECT_TRUE(sim.wait_host([&](const auto&) { return sim.host_data_packets().size() == 5; }));
      settle(*job);
    }
  }
}

TEST_F(GarminSerialTest, PowerOffRules) {
  struct Case {
    const char* name;
    bool command_line;
    bool pwroff;
    bool menu_flag;
    bool after_track, after_upload, after_track_upload;
  };
  const Case cases[] = {
      {"menu flag, no command line", false, false, true, true, true, false},
      {"nothing", false, false, false, false, false, false},
      {"PWROFF", true, true, false, true, true, true},
      {"command line without PWROFF ignores the menu", true, false, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.command_line) {
      CommandLine = std::make_unique<CommandLineSession>();
      CommandLine->open_timeout_s = 2;
      CommandLine->power_off = c.pwroff;
    } else {
      CommandLine.reset();
    }
    GarminPowerOffAfterTransfer = c.menu_flag;
    sim.set_script(script_for(301, 301, 108));
    auto powered_off = [&] { return sim.wait_command(8, 100); };
    GarminWork work;
    auto job = connected(work);
    sim.clear_record();
    ASSERT_EQ(garmin_serial_read_track(*job, work), 0);
    EXPECT_EQ(powered_off(), c.after_track);
    job.reset();
    job = connected(work);
    job->data = upload_list();
    sim.clear_record();
    ASSERT_EQ(garmin_serial_upload_waypoints(*job, work), 0);
    EXPECT_EQ(powered_off(), c.after_upload);
    job.reset();
    job = connected(work);
    sim.clear_record();
    ASSERT_EQ(garmin_serial_upload_track(*job, work, 0, {}, upload_list()), 0);
    EXPECT_EQ(powered_off(), c.after_track_upload);
  }
}

TEST_F(GarminSerialTest, TimeShift) {
  EXPECT_EQ(garmin_track_time_shift(315619199), 315619199u + 619315200u);
  EXPECT_EQ(garmin_track_time_shift(315619200), 315619200u);
  EXPECT_EQ(garmin_track_time_shift(0), 0u);  // unknown stays unknown
  EXPECT_EQ(garmin_track_time_shift(1), 619315201u);
}

TEST_F(GarminSerialTest, ToggleMenuFlag) {
  EXPECT_EQ(cmd_toggle_garmin_power_off(nullptr), 1);
  EXPECT_EQ(GarminPowerOffAfterTransfer.load(), 1);
  EXPECT_EQ(cmd_toggle_garmin_power_off(nullptr), 0);
}

}  // namespace
}  // namespace kestrix
