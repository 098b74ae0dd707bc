// The Garmin USB driver against the simulated receiver behind the USB
// backend: the packet decoder, the session start with its fall-backs, the
// product data, the downloads and uploads, the named faults and a sweep of
// failure points, and the jobs as the program starts them.
#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/airspace.h"
#include "core/debug_buffer.h"
#include "core/program_state.h"
#include "device/usb_device.h"
#include "drivers/garmin/garmin_usb.h"
#include "sim/garmin_usb_sim.h"
#include "support/job_outcome.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::Bytes;
using sim::GarminSimPacket;
using sim::GarminUsbSim;
using sim::GarminUsbSimFault;
using sim::GarminUsbSimPacket;
using sim::GarminUsbSimScript;
using test::UiRecorder;

GarminSimPacket point(int32_t lat, int32_t lon, uint32_t time) {
  return sim::garmin_sim_trk_data({lat, lon, time}, 301);
}

GarminSimPacket d108(const std::string& id) {
  return sim::garmin_sim_wpt_d108(id);
}

GarminUsbSimScript usual_script() {
  GarminUsbSimScript s;
  s.track = {sim::garmin_sim_trk_header("ACTIVE LOG"), point(100, 200, 600000000),
             point(101, 201, 600000005), point(102, 202, 600000010)};
  s.waypoints = {d108("CIVL99"), d108("HOME")};
  return s;
}

std::vector<std::string> texts(const UiRecorder& ui) {
  std::vector<std::string> out;
  for (const auto& b : ui.boxes()) out.push_back(b.text);
  return out;
}

class GarminUsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    debug_buffer_clear();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 1;  // one open attempt
    GarminUsbInterruptWindowMs = 5;
    GarminUsbBulkWindowMs = 40;
    GarminUsbSessionWindowMs = 400;
    GarminUsbCheckWaypoints = 1;
    sim.set_script(usual_script());
    usb_backend_install(&sim);
  }
  void TearDown() override {
    usb_backend_install(nullptr);
    GarminUsbInterruptWindowMs = 500;
    GarminUsbBulkWindowMs = 3000;
    GarminUsbSessionWindowMs = 10000;
    program_state_reset();
  }
  // A job whose product data were read.
  std::unique_ptr<GpsJob> connected(GarminWork& work, GarminUsbState& state) {
    auto job = std::make_unique<GpsJob>();
    job->protocol_type = PROTOCOL_GARMIN_USB;
    EXPECT_EQ(garmin_usb_product_data(*job, work, state), 0) << ::testing::PrintToString(texts(ui));
    return job;
  }
  GarminUsbSim sim;
  UiRecorder ui;
};

// ---- The packet decoder ---------------------------------------------------------------

TEST(GarminUsbPacketTest, DecodeKeepsWhatArrivedAndRefusesWhatDidNot) {
  auto bytes_of = [](uint8_t type, uint16_t id, uint32_t claimed, size_t data) {
    Bytes b(12 + data, 0x42);
    std::fill(b.begin(), b.begin() + 12, 0);
    b[0] = type;
    b[4] = static_cast<uint8_t>(id);
    b[5] = static_cast<uint8_t>(id >> 8);
    for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<uint8_t>(claimed >> (8 * i));
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    int result;
    uint32_t size;
  };
  const Case cases[] = {
      {"exact", bytes_of(20, 255, 10, 10), 0, 10},
      {"header only", bytes_of(0, 2, 0, 0), 0, 0},
      {"more arrived than claimed", bytes_of(20, 34, 4, 20), 0, 4},
      {"claims more than arrived", bytes_of(20, 34, 30, 20), -2, 0},
      {"claims 4 GB", bytes_of(20, 34, 0xFFFFFFFFu, 20), -2, 0},
      {"shorter than a header", Bytes(11, 0), -1, 0},
      {"300 data bytes cut to 255", bytes_of(20, 35, 300, 300), 0, 255},
  };
  for (const Case& c : cases) {
    GarminPacket packet;
    const size_t kept = std::min(c.bytes.size(), kGarminUsbMaxPacket);
    EXPECT_EQ(garmin_usb_packet_decode(c.bytes.data(), kept, c.bytes.size(), packet), c.result)
        << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(packet.size, c.size) << c.name;
    EXPECT_EQ(packet.type, c.bytes[0]) << c.name;
    for (uint32_t i = 0; i < kGarminMaxDataSize; ++i) {
      ASSERT_EQ(packet.data[i], i < c.size ? 0x42 : 0) << c.name << " byte " << i;
    }
  }
}

TEST(GarminUsbPacketTest, EncodeWritesTheHeaderLittleEndian) {
  GarminPacket p;
  p.type = 20;
  p.id = 0x1234;
  p.size = 2;
  p.data[0] = 7;
  p.data[1] = 9;
  EXPECT_EQ(garmin_usb_packet_encode(p), (Bytes{20, 0, 0, 0, 0x34, 0x12, 0, 0, 2, 0, 0, 0, 7, 9}));
  p.size = 1000;  // never more than the data area
  EXPECT_EQ(garmin_usb_packet_encode(p).size(), kGarminUsbMaxPacket);
}

// ---- Session start and product data --------------------------------------------------------

TEST_F(GarminUsbTest, ProductDataAndProtocolArray) {
  GarminUsbSimScript s = usual_script();
  s.before_protocol_array = {{248, sim::bytes_of("EXT DATA")}, {248, sim::bytes_of("MORE")}};
  sim.set_script(s);
  GarminWork work;
  GarminUsbState state;
  auto job = connected(work, state);
  EXPECT_EQ(state.unit_id, 3456789u);
  EXPECT_TRUE(state.bulk_mode);  // the unit announced Data_Available
  EXPECT_EQ(job->instrument_identity, "GPSMAP 76CSx Software Version 3.30");
  EXPECT_EQ(job->instrument_model, "Garmin");
  EXPECT_EQ(job->instrument_product_line, "Garmin USB: 3456789");
  EXPECT_EQ(work.protocols.product_id, 1095);
  EXPECT_EQ(work.protocols.track, 301);
  EXPECT_EQ(work.protocols.waypoint_data, 108);
  ASSERT_GE(sim.host_packets().size(), 2u);
  EXPECT_EQ(sim.host_packets()[0], (GarminUsbSimPacket{0, 5, {}}));
  EXPECT_EQ(sim.host_packets()[1], (GarminUsbSimPacket{20, 254, {}}));
  EXPECT_NE(debug_buffer_contents().find("Session started\r\nUnit ID = "), std::string::npos);
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(GarminUsbTest, SessionStartAndProductFailures) {
  struct Case {
    const char* name;
    size_t session_size;
    bool data_available_in_session;
    bool send_protocol_array;
    GarminUsbSimFault fault;
    int fault_at;
    const char* box;  // nullptr: success
  };
  const Case cases[] = {
      {"16-byte Session_Started", 4, false, true, GarminUsbSimFault::kNone, 0, nullptr},
      {"15 bytes", 3, false, true, GarminUsbSimFault::kNone, 0, "E004 Start session error"},
      {"17 bytes", 5, false, true, GarminUsbSimFault::kNone, 0, "E004 Start session error"},
      {"Data_Available in the session", 4, true, true, GarminUsbSimFault::kNone, 0, nullptr},
      {"silence", 4, false, true, GarminUsbSimFault::kSilence, 1, "E007 Start session error"},
      {"only the retry answered", 4, false, true, GarminUsbSimFault::kAnswerOnlyRetry, 0,
       "E007 Start session error"},
      {"stalled interrupt pipe", 4, false, true, GarminUsbSimFault::kStall, 1,
       "E002 Start session error"},
      {"stalled bulk pipe in the session", 4, true, true, GarminUsbSimFault::kStall, 1,
       "E003 Start session error (1)"},
      {"no Protocol_Array", 4, false, false, GarminUsbSimFault::kNone, 0,
       "E121 Packet read error"},  // the bulk pipe times out
      {"Product_Data over-claims", 4, false, true, GarminUsbSimFault::kShortPacket, 2,
       "E108 Packet read error"},  // refused as it came on the bulk pipe
      {"Product_Data never comes", 4, false, true, GarminUsbSimFault::kSilence, 2,
       "E105 Packet read error"},
      {"everything on the interrupt pipe", 4, false, true, GarminUsbSimFault::kNoDataAvailable, 0,
       nullptr},
  };
  for (const Case& c : cases) {
    GarminUsbSimScript s = usual_script();
    s.session_started_size = c.session_size;
    s.data_available_in_session = c.data_available_in_session;
    s.send_protocol_array = c.send_protocol_array;
    s.description = std::string(80, 'D');  // Product_Data spans two interrupt chunks
    sim.set_script(s);
    sim.set_fault(c.fault, c.fault_at);
    UiRecorder boxes;
    GpsJob job;
    GarminWork work;
    GarminUsbState state;
    const auto start = std::chrono::steady_clock::now();
    int result = garmin_usb_product_data(job, work, state);
    job.usb_device.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
    if (c.box == nullptr) {
      EXPECT_EQ(result, 0) << c.name << ::testing::PrintToString(texts(boxes));
      EXPECT_EQ(job.instrument_identity, std::string(80, 'D')) << c.name;
      EXPECT_TRUE(boxes.boxes().empty()) << c.name;
    } else {
      EXPECT_EQ(result, -1) << c.name;
      EXPECT_EQ(texts(boxes), std::vector<std::string>{c.box}) << c.name;
    }
    EXPECT_FALSE(sim.device_open()) << c.name;
  }
}

// ---- Downloads -------------------------------------------------------------------------

TEST_F(GarminUsbTest, TrackDownloadOnEitherPipe) {
  for (GarminUsbSimFault mode : {GarminUsbSimFault::kNone, GarminUsbSimFault::kNoDataAvailable}) {
    sim.set_fault(mode, 0);
    GarminWork work;
    GarminUsbState state;
    auto job = connected(work, state);
    ASSERT_EQ(garmin_usb_read_track(*job, work, state), 0) << ::testing::PrintToString(texts(ui));
    const TrackLog* track = std::any_cast<TrackLog>(&job->data);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->size(), 3u);
    EXPECT_EQ((*track)[0].position, (GeoSemi{100, 200}));
    EXPECT_NE((*track)[0].flags & TRACK_POINT_SEGMENT_START, 0);
    EXPECT_EQ((*track)[2].time.seconds, 600000010u);
    EXPECT_EQ(job->count, 3);
    EXPECT_EQ(sim.commands().back(), 6);
    EXPECT_TRUE(ui.has_status("3 track positions read"));
  }
}

// A point of 300 data bytes is read whole, kept to its first 255 and
// decoded from those.
TEST_F(GarminUsbTest, OversizedPacketIsCutToTheDataArea) {
  GarminWork work;
  GarminUsbState state;
  auto job = connected(work, state);
  sim.set_fault(GarminUsbSimFault::kOversized, 3);  // Records, Trk_Hdr, the first point
  ASSERT_EQ(garmin_usb_read_track(*job, work, state), 0) << ::testing::PrintToString(texts(ui));
  const TrackLog* track = std::any_cast<TrackLog>(&job->data);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->size(), 3u);
  EXPECT_EQ((*track)[0].position, (GeoSemi{100, 200}));
  EXPECT_EQ((*track)[0].time.seconds, 600000000u);
}

TEST_F(GarminUsbTest, WaypointDownloadAndCheckMode) {
  GarminWork work;
  GarminUsbState state;
  auto job = connected(work, state);
  ASSERT_EQ(garmin_usb_read_waypoints(*job, work, state, 0), 0);
  const WaypointArray* list = std::any_cast<WaypointArray>(&job->data);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "CIVL99");
  EXPECT_EQ((*list)[1].id, "HOME");
  job->data.reset();
  ASSERT_EQ(garmin_usb_read_waypoints(*job, work, state, 1), 0);
  EXPECT_FALSE(job->data.has_value());
  EXPECT_EQ(sim.commands(), (std::vector<uint16_t>{7, 7}));
}

// Every packet of a download in turn goes missing, or its pipe stalls, or
// it claims more than it brings: each run ends with one "E" box, keeps no
// list, and leaves the receiver free for the next job.
TEST_F(GarminUsbTest, FailureSweepOverTheDownloads) {
  for (bool track : {true, false}) {
    sim.set_fault(GarminUsbSimFault::kNone, 0);
    {
      GarminWork work;
      GarminUsbState state;
      auto job = connected(work, state);
      ASSERT_EQ(track ? garmin_usb_read_track(*job, work, state)
                      : garmin_usb_read_waypoints(*job, work, state, 0),
                0);
    }
    const int packets = sim.sent_count();
    for (GarminUsbSimFault fault : {GarminUsbSimFault::kSilence, GarminUsbSimFault::kStall,
                                    GarminUsbSimFault::kShortPacket}) {
      for (int at = 1; at <= packets; ++at) {
        sim.set_fault(fault, at);
        UiRecorder boxes;
        GpsJob job;
        GarminWork work;
        GarminUsbState state;
        int result = garmin_usb_product_data(job, work, state);
        if (result == 0) {
          result = track ? garmin_usb_read_track(job, work, state)
                         : garmin_usb_read_waypoints(job, work, state, 0);
        }
        job.usb_device.reset();
        const std::string where = std::string(track ? "track" : "waypoints") + " fault " +
                                  std::to_string(static_cast<int>(fault)) + " at " +
                                  std::to_string(at);
        EXPECT_EQ(result, -1) << where;
        EXPECT_FALSE(job.data.has_value()) << where;
        ASSERT_EQ(boxes.boxes().size(), 1u) << where;
        EXPECT_EQ(boxes.boxes()[0].text.substr(0, 1), "E") << where;
        EXPECT_FALSE(sim.device_open()) << where;
      }
    }
  }
  // And the receiver still serves a clean run.
  sim.set_fault(GarminUsbSimFault::kNone, 0);
  GarminWork work;
  GarminUsbState state;
  auto job = connected(work, state);
  EXPECT_EQ(garmin_usb_read_track(*job, work, state), 0);
}

TEST_F(GarminUsbTest, AbortMidTrackDownloadStartsANewSession) {
  GarminUsbSimScript s = usual_script();
  sim.set_script(s);
  GarminWork work;
  GarminUsbState state;
  auto job = connected(work, state);
  // The unit goes quiet after the first point; the person aborts.
  sim.set_fault(GarminUsbSimFault::kSilence, 3);
  GarminUsbBulkWindowMs = 2000;
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    job->abort_requested = true;
  });
  const auto start = std::chrono::steady_clock::now();
  int result = garmin_usb_read_track(*job, work, state);
  aborter.join();
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(job->data.has_value());
  EXPECT_TRUE(ui.boxes().empty());
  EXPECT_TRUE(ui.has_status("Transfer aborted"));
  EXPECT_EQ(sim.host_packets().back(), (GarminUsbSimPacket{0, 5, {}}));
  (void)start;
}

// ---- Uploads ---------------------------------------------------------------------------

Waypoint waypoint(const std::string& id, const std::string& comment, int32_t lat) {
  Waypoint w;
  w.id = id;
  w.name = comment;
  w.position = GeoSemi{lat, -lat};
  return w;
}

// No Acks on USB: the packets go out one after the other.
TEST_F(GarminUsbTest, WaypointUpload) {
  GarminWork work;
  GarminUsbState state;
  auto job = connected(work, state);
  job->data = WaypointArray{waypoint("AB", "", 1), waypoint("CD", "FIELD", 2)};
  ASSERT_EQ(garmin_usb_upload_waypoints(*job, work), 0) << ::testing::PrintToString(texts(ui));
  const auto data = sim.host_data_packets();
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[0], (GarminUsbSimPacket{20, 27, {2, 0}}));
  EXPECT_EQ(data[1].id, 35);
  EXPECT_EQ(std::string(data[2].data.begin() + 48, data[2].data.begin() + 51),
            std::string("CD\0", 3));
  EXPECT_EQ(data[3], (GarminUsbSimPacket{20, 12, {7, 0}}));
  EXPECT_TRUE(ui.has_status("Transfer completed"));
}

// The Records packet counts in 16 bits: a longer upload is refused before
// anything is sent, not cut and reported as sent.
TEST_F(GarminUsbTest, UploadsTooLongForTheCountAreRefused) {
  GarminWork work;
  GarminUsbState state;
  auto job = connected(work, state);
  const size_t sent_before = sim.host_data_packets().size();
  job->data = WaypointArray(kGarminMaxUploadWaypoints + 1);
  EXPECT_EQ(garmin_usb_upload_waypoints(*job, work), -1);
  ASSERT_FALSE(ui.boxes().empty());
  EXPECT_EQ(ui.boxes().back().text, "E407 Too many waypoints (65536, at most 65535)");
  const WaypointArray points(kGarminMaxUploadTrackPoints + 1);
  EXPECT_EQ(garmin_usb_upload_track(*job, work, 0, "LONG", points), -1);
  EXPECT_EQ(ui.boxes().back().text, "E510 Too many track points (65535, at most 65534)");
  EXPECT_EQ(sim.host_data_packets().size(), sent_before) << "nothing reached the unit";
}

// A write that fills its last USB packet exactly is followed by a
// zero-length packet, and only such a write.
TEST_F(GarminUsbTest, ZeroLengthPacketAfterAFullLastPacket) {
  struct Case {
    uint32_t data_size;
    std::vector<size_t> writes;
  };
  const Case cases[] = {{52, {64, 0}}, {116, {128, 0}}, {53, {65}}, {0, {12}}, {51, {63}}};
  GarminWork work;
  GarminUsbState state;
  auto job = connected(work, state);
  for (const Case& c : cases) {
    const size_t before = sim.write_sizes().size();
    work.send = GarminPacket{};
    work.send.type = 20;
    work.send.id = 200;
    ASSERT_EQ(garmin_usb_bulk_out(*job, work, c.data_size), 0);
    std::vector<size_t> writes = sim.write_sizes();
    writes.erase(writes.begin(), writes.begin() + static_cast<long>(before));
    EXPECT_EQ(writes, c.writes) << c.data_size;
  }
  // A track header named by 49 characters is such a write.
  const size_t before = sim.write_sizes().size();
  ASSERT_EQ(garmin_usb_upload_track(*job, work, 1, std::string(49, 'N'),
                                    {waypoint("P1", "", 1), waypoint("P2", "", 2)}),
            0);
  std::vector<size_t> writes = sim.write_sizes();
  writes.erase(writes.begin(), writes.begin() + static_cast<long>(before));
  EXPECT_EQ(writes, (std::vector<size_t>{14, 64, 0, 33, 33, 14}));
}

TEST_F(GarminUsbTest, TrackUploadByProtocol) {
  struct Case {
    uint16_t track, header, data;
    size_t points_size;
    bool has_header;
  };
  const Case cases[] = {
      {300, 0, 300, 13, false}, {301, 310, 301, 21, true}, {301, 310, 302, 25, true}};
  for (const Case& c : cases) {
    GarminUsbSimScript s = usual_script();
    s.protocol_array = {{'P', 0}, {'L', 1}, {'A', 10}, {'A', c.track}};
    if (c.header) s.protocol_array.push_back({'D', c.header});
    s.protocol_array.push_back({'D', c.data});
    sim.set_script(s);
    GarminWork work;
    GarminUsbState state;
    auto job = connected(work, state);
    WaypointArray points = {waypoint("P1", "", 10), waypoint("P2", "", 20)};
    const size_t before = sim.host_data_packets().size();
    ASSERT_EQ(garmin_usb_upload_track(*job, work, 0, {}, points), 0) << c.track;
    auto sent = sim.host_data_packets();
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
    ASSERT_EQ(sent.size(), c.has_header ? 5u : 4u) << c.track;
    EXPECT_EQ(sent[0],
              (GarminUsbSimPacket{20, 27, {static_cast<uint8_t>(c.has_header ? 3 : 2), 0}}));
    size_t i = 1;
    if (c.has_header) {
      EXPECT_EQ(sent[i].id, 99);
      EXPECT_EQ(std::string(sent[i].data.begin() + 2, sent[i].data.end() - 1), "P1");
      ++i;
    }
    EXPECT_EQ(sent[i].id, 34);
    EXPECT_EQ(sent[i].data.size(), c.points_size) << c.track;
    EXPECT_EQ(sent[i].data[0], 10);
    EXPECT_EQ(sent.back(), (GarminUsbSimPacket{20, 12, {6, 0}}));
  }
}

// ---- The jobs through the access function table ---------------------------------------------

testing::JobOutcome& outcome = testing::job_outcome();

class GarminUsbJobTest : public GarminUsbTest {
 protected:
  void SetUp() override {
    GarminUsbTest::SetUp();
    gps_job_runner_init();
    std::lock_guard<std::mutex> lock(outcome.mutex);
    outcome.called = false;
    outcome.result = 99;
    outcome.data.reset();
  }
  void TearDown() override {
    EXPECT_TRUE(gps_job_wait_idle(3000));
    GarminUsbTest::TearDown();
  }
  int run(JobKind kind, std::any data = {}) {
    // The previous job releases the receiver after its completion callback.
    EXPECT_TRUE(gps_job_wait_idle(3000));
    {
      std::lock_guard<std::mutex> lock(outcome.mutex);
      outcome.called = false;
    }
    GpsDriverBusy = true;
    int started = gps_job_start(nullptr, kind, PROTOCOL_GARMIN_USB, 0, testing::record_job_outcome,
                                std::move(data), 0);
    if (started != 0) return started;
    std::unique_lock<std::mutex> lock(outcome.mutex);
    EXPECT_TRUE(
        outcome.changed.wait_for(lock, std::chrono::seconds(8), [] { return outcome.called; }));
    const int result = outcome.result;
    lock.unlock();
    EXPECT_TRUE(gps_job_wait_idle(3000));
    EXPECT_FALSE(sim.device_open());
    return result;
  }
};

TEST_F(GarminUsbJobTest, EveryJobRunsAndReleasesTheReceiver) {
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  EXPECT_EQ(std::any_cast<TrackLog>(&outcome.data)->size(), 3u);
  ASSERT_EQ(run(JOB_DOWNLOAD_WAYPOINTS), 0);
  EXPECT_EQ(std::any_cast<WaypointArray>(&outcome.data)->size(), 2u);
  ASSERT_EQ(run(JOB_UPLOAD_WAYPOINTS, WaypointArray{waypoint("AB", "", 5)}), 0);
  ASSERT_EQ(run(JOB_UPLOAD_WAYPOINTS_AS_TRACK_LOG,
                WaypointArray{waypoint("AB", "", 5), waypoint("CD", "", 6)}),
            0);
  EXPECT_FALSE(sim.device_open());
  EXPECT_EQ(sim.opens(), 4);
  // A silent unit fails the job, and the next one runs.
  sim.set_fault(GarminUsbSimFault::kSilence, 1);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1);
  EXPECT_FALSE(outcome.data.has_value());
  sim.set_fault(GarminUsbSimFault::kNone, 0);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
}

TEST_F(GarminUsbJobTest, CompetitionCheckFollowsTheMenuFlag) {
  CompetitionMode = 1;
  for (int flag : {1, 0}) {
    GarminUsbCheckWaypoints = flag;
    const size_t before = sim.commands().size();
    ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
    std::vector<uint16_t> commands = sim.commands();
    commands.erase(commands.begin(), commands.begin() + static_cast<long>(before));
    EXPECT_EQ(commands, flag ? (std::vector<uint16_t>{7, 6}) : (std::vector<uint16_t>{6}));
  }
}

}  // namespace
}  // namespace kestrix
