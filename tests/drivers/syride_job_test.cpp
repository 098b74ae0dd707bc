// The Syride jobs as the program starts them: through the access-function
// table, on their worker threads, with their completion callbacks, against
// the simulated instrument behind the HID backend.
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "device/job_runner.h"
#include "drivers/driver_frame.h"
#include "drivers/syride/syride_driver.h"
#include "formats/igc_reader.h"
#include "sim/syride_sim.h"
#include "support/files.h"
#include "support/job_outcome.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::SyrideSim;
using sim::SyrideSimFault;
using sim::SyrideSimPoint;

constexpr uint32_t kUnixStart = 1689328800;  // 2023-07-14 10:00:00 UTC
constexpr uint32_t kStart = kUnixStart - 631065600u;

testing::JobOutcome& outcome = testing::job_outcome();

// A flight heading north-east from 45.9, 6.5 with the given length.
std::vector<SyrideSimPoint> flight(size_t points, int32_t offset = 0) {
  std::vector<SyrideSimPoint> out;
  for (size_t k = 0; k < points; ++k) {
    const auto i = static_cast<int32_t>(k);
    out.push_back({459000000 + offset + 300 * i, 65000000 + offset + 200 * i,
                   static_cast<int16_t>(1500 + i % 13), static_cast<int16_t>(1480 + i % 11)});
  }
  return out;
}

Bytes read_fixture(const std::string& relative) {
  const std::string text =
      testing::read_whole_file(std::filesystem::path(KESTRIX_FIXTURES_DIR) / relative);
  return Bytes(text.begin(), text.end());
}

Bytes record20(int32_t lat, int32_t lon, const std::string& name) {
  Waypoint w;
  w.position = {static_cast<int32_t>(lat * 1.1930464711111),
                static_cast<int32_t>(lon * 1.1930464711111)};
  w.name = name;
  Bytes r(20);
  syride_encode_waypoint(w, r, false);
  return r;
}

Waypoint waypoint(const std::string& id, const std::string& name, int32_t lat = 100000000) {
  Waypoint w;
  w.position = {lat, 50000000};
  w.altitude = 812;
  w.id = id;
  w.name = name;
  w.time = 1000000000;
  return w;
}

class SyrideJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    {
      std::lock_guard<std::mutex> lock(outcome.mutex);
      outcome.called = false;
      outcome.result = 99;
      outcome.data.reset();
      outcome.task.reset();
      outcome.igc = {};
    }
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;
    SyrideTiming fast;
    fast.reply_window_ms = 60;
    fast.attempts = 3;
    fast.poll_slice_ms = 20;
    fast.search_pause_ms = 10;
    fast.after_product_data_ms = 0;
    fast.after_flight_ms = 0;
    syride_set_timing(fast);
  }
  void TearDown() override {
    EXPECT_TRUE(gps_job_wait_idle(3000));
    hid_backend_install(nullptr);
    syride_set_timing({});
    program_state_reset();
  }
  // Runs a job against `sim`; the command line's TRACK numbers (from 1) choose flights.
  int run(SyrideSim& sim, JobKind kind, std::vector<int> tracks = {}, std::any data = {}) {
    EXPECT_TRUE(gps_job_wait_idle(3000));
    hid_backend_install(&sim);
    for (size_t i = 0; i < tracks.size(); ++i) CommandLine->track_list[i] = tracks[i] - 1;
    {
      std::lock_guard<std::mutex> lock(outcome.mutex);
      outcome.called = false;
    }
    GpsDriverBusy = true;
    const int started = gps_job_start(nullptr, kind, PROTOCOL_SYRIDE, 0,
                                      testing::record_job_outcome, std::move(data), 0);
    if (started != 0) return started;
    std::unique_lock<std::mutex> lock(outcome.mutex);
    EXPECT_TRUE(
        outcome.changed.wait_for(lock, std::chrono::seconds(20), [] { return outcome.called; }));
    return outcome.result;
  }
  std::string only_box() const {
    const auto boxes = ui.boxes();
    EXPECT_EQ(boxes.size(), 1u);
    return boxes.empty() ? "" : boxes[0].text + " | " + boxes[0].caption;
  }
  test::UiRecorder ui;
};

const TrackLog& track_of(const testing::JobOutcome& o) {
  static const TrackLog none;
  const TrackLog* t = std::any_cast<TrackLog>(&o.data);
  return t ? *t : none;
}

TEST_F(SyrideJobTest, SysNavFlightInABlockChain) {
  for (uint32_t minor : {20u, 21u}) {
    SCOPED_TRACE(minor);
    SyrideSim sim(SYRIDE_SYS_NAV);
    sim.version_major = 1;
    sim.version_minor = minor;
    const bool extended = minor >= 21;
    const auto recorded = flight(61);
    sim.place_nav_flight(sim::syride_sim_encode_flight(recorded, extended), {9});
    sim.add_flight_entry(kUnixStart - 7200, 40, 30);  // another flight, not chosen
    sim.add_flight_entry(kUnixStart, 9, 61);
    static std::mutex texts_mutex;
    static std::vector<std::string> texts;
    texts.clear();
    DriverNotifyHooks hooks;
    hooks.text = [](std::string_view text) {
      std::lock_guard<std::mutex> lock(texts_mutex);
      texts.emplace_back(text);
    };
    driver_install_notify_hooks(hooks);
    SyrideTiming every_piece = syride_timing();
    every_piece.progress_interval_ms = 0;
    syride_set_timing(every_piece);
    ASSERT_EQ(run(sim, JOB_DOWNLOAD_TRACK_LOG, {2}), 0) << only_box();
    driver_install_notify_hooks({});
    // The caller follows the read by the share of the flight's bytes that came.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Progress 5/61");
    EXPECT_EQ(texts.back(), "Progress 60/61");
    EXPECT_TRUE(ui.has_status("Reading data (0)"));
    const TrackLog& track = track_of(outcome);
    ASSERT_EQ(track.size(), 61u);
    EXPECT_EQ(track[0].time.seconds, kStart);
    EXPECT_EQ(track[60].time.seconds, kStart + 60);
    EXPECT_EQ(track[60].altitude_gnss, recorded[60].altitude * 10);
    EXPECT_EQ(track[60].altitude_pressure, extended ? recorded[60].pressure_altitude : 0);
    EXPECT_EQ(outcome.track_source, TRACK_SOURCE_SYRIDE);
    EXPECT_EQ(outcome.times_utc, 1);
    EXPECT_EQ(outcome.signature_state, 1);
    EXPECT_EQ(outcome.has_pressure_altitude, extended ? 1 : 0);
    EXPECT_EQ(outcome.product_line, "SYS-Nav: 12345");
    EXPECT_FALSE(outcome.task);
    EXPECT_FALSE(outcome.igc.valid);
    const auto products = ui.product_lines();
    EXPECT_EQ(products.back(), "SYS-Nav, SNR 12345, SW 1." + std::to_string(minor));
    // 872 (or 935) bytes in pieces of 61 behind the block's next-block byte.
    EXPECT_TRUE(ui.has_status("Reading track log 2"));
    EXPECT_TRUE(ui.has_status("61 points received"));
  }
}

TEST_F(SyrideJobTest, SysNavV3FlightsMergedWithTheTaskOfTheLaterListedOne) {
  SyrideSim sim(SYRIDE_SYS_NAV_V3);
  sim.version_major = 3;
  sim.version_minor = 16;
  const auto first = flight(120);
  const auto second = flight(90, 50000);
  sim.write_memory(syride_nav3_flight_address(0), sim::syride_sim_encode_flight(first, true));
  sim.write_memory(syride_nav3_flight_address(1), sim::syride_sim_encode_flight(second, true));
  sim.write_memory(syride_nav3_task_address(0),
                   sim::syride_sim_task_block(
                       "Early", {{459000000, 65000000, "A"}, {460000000, 65000000, "B"}}));
  sim.write_memory(syride_nav3_task_address(1),
                   sim::syride_sim_task_block("Late task", {{461000000, 66000000, "S1"},
                                                            {462000000, 66000000, "T1"},
                                                            {463000000, 66000000, "G1"}}));
  sim.add_flight_entry(kUnixStart, 0, 120);
  sim.add_flight_entry(kUnixStart + 600, 1, 90);  // 480 s after the first ends
  ASSERT_EQ(run(sim, JOB_DOWNLOAD_TRACK_LOG, {1, 2}), 0) << only_box();
  const TrackLog& track = track_of(outcome);
  ASSERT_EQ(track.size(), 210u);
  EXPECT_EQ(track[120].time.seconds, kStart + 600);
  EXPECT_EQ(track[120].flags, 0u);  // the later part no longer starts a segment
  ASSERT_TRUE(outcome.task);
  EXPECT_EQ(outcome.task->text, "Late task");
  ASSERT_EQ(outcome.task->points.size(), 5u);
  EXPECT_EQ(outcome.task->points[1].name, "STARTS1");
  EXPECT_EQ(outcome.task->points[0].position, track[1].position);
  EXPECT_EQ(outcome.task->points[4].position, track[205].position);
  EXPECT_EQ(outcome.task->declaration_time, kStart);
}

TEST_F(SyrideJobTest, FlightsMoreThanAnHourApartAreNotMerged) {
  SyrideSim sim(SYRIDE_SYS_NAV_V3);
  sim.write_memory(syride_nav3_flight_address(0), sim::syride_sim_encode_flight(flight(10), true));
  sim.write_memory(syride_nav3_flight_address(1), sim::syride_sim_encode_flight(flight(10), true));
  sim.add_flight_entry(kUnixStart, 0, 10);
  sim.add_flight_entry(kUnixStart + 9 + 3601, 1, 10);
  EXPECT_EQ(run(sim, JOB_DOWNLOAD_TRACK_LOG, {1, 2}), -1);
  EXPECT_EQ(only_box(), "Time gap between tracks greater than 3600 s | Read GPS track log");
  EXPECT_FALSE(outcome.data.has_value());
}

TEST_F(SyrideJobTest, SysEvolutionFlightFromItsContainer) {
  const Bytes container = read_fixture("fastlz/xctrack-2022-04-07.igc.level2.6pk");
  const Bytes original = read_fixture("igc/xctrack-2022-04-07.igc");
  TrackLog expected;
  std::string serial, maker, error;
  ASSERT_GT(igc_read_buffer(reinterpret_cast<const char*>(original.data()), original.size(),
                            expected, serial, maker, error),
            0);
  for (int chosen : {1, 2}) {
    SCOPED_TRACE(chosen);
    SyrideSim sim(SYRIDE_SYS_EVOLUTION);
    sim.version_major = 2;
    sim.version_minor = 35;
    sim.write_memory(syride_evolution_flight_address(4), container);
    sim.add_flight_entry(kUnixStart, 4, 100, static_cast<uint32_t>(container.size()));
    std::vector<int> tracks = {1};
    if (chosen == 2) {
      // A second flight, a stored container of a few fixes of the next day.
      const std::string text =
          "AXXX001\r\nHFDTE150722\r\nB1000004600000N00600000EA0100001000\r\n"
          "B1000014600010N00600010EA0100101001\r\n";
      sim.write_memory(syride_evolution_flight_address(5),
                       sim::syride_sim_sixpack_stored(text, 20));
      sim.add_flight_entry(kUnixStart + 86400, 5, 2,
                           static_cast<uint32_t>(sim::syride_sim_sixpack_stored(text, 20).size()));
      tracks.push_back(2);
    }
    const int result = run(sim, JOB_DOWNLOAD_TRACK_LOG, tracks);
    if (chosen == 2) {
      // A day apart: the time-gap message, and no raw text is kept.
      EXPECT_EQ(result, -1);
      EXPECT_FALSE(outcome.igc.valid);
      continue;
    }
    ASSERT_EQ(result, 0) << only_box();
    const TrackLog& track = track_of(outcome);
    ASSERT_EQ(track.size(), expected.size());
    EXPECT_EQ(track.back().position, expected.back().position);
    EXPECT_EQ(track.back().time.seconds, expected.back().time.seconds);
    EXPECT_EQ(outcome.has_pressure_altitude, 1);
    // Exactly one flight: its own IGC text is kept with the track.
    ASSERT_TRUE(outcome.igc.valid);
    EXPECT_EQ(outcome.igc.text, std::string(original.begin(), original.end()));
    EXPECT_EQ(outcome.igc.maker, maker);
    // Each piece was asked for twice in a row.
    std::vector<SyrideReport> reads;
    for (const auto& request : sim.requests()) {
      if (request[1] == SYRIDE_CMD_MEMORY_READ) reads.push_back(request);
    }
    ASSERT_EQ(reads.size() % 2, 0u);
    for (size_t i = 0; i < reads.size(); i += 2) ASSERT_EQ(reads[i], reads[i + 1]) << i;
  }
}

TEST_F(SyrideJobTest, ProductDataFailures) {
  {
    SyrideSim sim(SYRIDE_SYS_EVOLUTION);
    sim.version_major = 2;
    sim.version_minor = 34;
    EXPECT_EQ(run(sim, JOB_DOWNLOAD_TRACK_LOG, {1}), -1);
    EXPECT_EQ(only_box(), "Unsupported version | Get GPS product data");
  }
  {
    SyrideSim sim(SYRIDE_SYS_NAV);
    sim.library_present = false;
    EXPECT_EQ(run(sim, JOB_DOWNLOAD_WAYPOINTS), -1);
    EXPECT_EQ(ui.boxes().back().text, "No valid USB response");
  }
  {
    SyrideSim sim(SYRIDE_SYS_NAV);
    sim.present = false;
    sim.other_product_ids = {0x5755};  // the vendor's other device
    EXPECT_EQ(run(sim, JOB_DOWNLOAD_WAYPOINTS), -1);
    EXPECT_EQ(ui.boxes().back().text, "No valid response from GPS");
    EXPECT_TRUE(ui.has_status("Requesting product info (2)"));
    EXPECT_TRUE(ui.has_status("Requesting product info (1)"));
  }
  {
    SyrideSim sim(SYRIDE_SYS_NAV);
    EXPECT_EQ(run(sim, JOB_DOWNLOAD_TRACK_LOG, {1}), -1);
    EXPECT_EQ(ui.boxes().back().text, "No tracklogs found");
    EXPECT_EQ(ui.boxes().back().caption, "Read track list");
  }
}

TEST_F(SyrideJobTest, FlightListForTheCommandLine) {
  SyrideSim sim(SYRIDE_SYS_NAV_V3);
  sim.add_flight_entry(kUnixStart, 0, 3723);
  sim.add_flight_entry(kUnixStart + 86400, 1, 60);
  ASSERT_EQ(run(sim, JOB_DOWNLOAD_FLIGHT_LIST), 0);
  EXPECT_EQ(outcome.flight_list,
            "Flightlist:\n2023.07.14,10:00:00,1:02:03\n2023.07.15,10:00:00,0:01:00\n");
  EXPECT_EQ(sim.requests_of(SYRIDE_CMD_MEMORY_READ), 0);
}

TEST_F(SyrideJobTest, AChainShorterThanTheListSaysIsAnInconsistency) {
  SyrideSim sim(SYRIDE_SYS_NAV);
  sim.version_minor = 20;
  sim.version_major = 1;
  const Bytes data = sim::syride_sim_encode_flight(flight(61), false);
  sim.place_nav_flight(data, {3});
  sim.add_flight_entry(kUnixStart, 3, 61);
  // The list promises a longer flight than the single block chain holds.
  sim.add_flight_entry(kUnixStart + 7200, 3, 5000);
  EXPECT_EQ(run(sim, JOB_DOWNLOAD_TRACK_LOG, {2}), -1);
  EXPECT_EQ(only_box(), "Flight memory / duration inconsistency | Read GPS track log");
  EXPECT_FALSE(outcome.data.has_value());
}

// Every reply from the i-th on misbehaves: each run ends in a clear error,
// with nothing handed on as if the download had worked.
TEST_F(SyrideJobTest, FailurePointSweepOfATrackDownload) {
  const Bytes data = sim::syride_sim_encode_flight(flight(12), true);
  int total = 0;
  {
    SyrideSim sim(SYRIDE_SYS_NAV_V3);
    sim.write_memory(syride_nav3_flight_address(0), data);
    sim.add_flight_entry(kUnixStart, 0, 12);
    ASSERT_EQ(run(sim, JOB_DOWNLOAD_TRACK_LOG, {1}), 0) << only_box();
    total = sim.exchanges();
  }
  ASSERT_GT(total, 100);  // the task block alone takes 101 pieces
  for (SyrideSimFault fault :
       {SyrideSimFault::kSilence, SyrideSimFault::kShortReport, SyrideSimFault::kBadChecksum,
        SyrideSimFault::kWrongAnswer, SyrideSimFault::kReadError}) {
    for (int at = 0; at < total; at += (at < 8 ? 1 : 13)) {
      SCOPED_TRACE(std::string(sim::syride_sim_fault_name(fault)) + " from exchange " +
                   std::to_string(at));
      SyrideSim sim(SYRIDE_SYS_NAV_V3);
      sim.write_memory(syride_nav3_flight_address(0), data);
      sim.add_flight_entry(kUnixStart, 0, 12);
      sim.set_fault(fault, at);
      const size_t boxes_before = ui.boxes().size();
      ASSERT_EQ(run(sim, JOB_DOWNLOAD_TRACK_LOG, {1}), -1);
      ASSERT_FALSE(outcome.data.has_value());
      ASSERT_FALSE(outcome.task);
      const auto boxes = ui.boxes();
      ASSERT_EQ(boxes.size(), boxes_before + 1);
      EXPECT_EQ(boxes.back().text, "No valid response from GPS");
    }
  }
}

TEST_F(SyrideJobTest, AbortDuringAFlightReadEndsTheJobQuietly) {
  SyrideSim sim(SYRIDE_SYS_NAV_V3);
  sim.write_memory(syride_nav3_flight_address(0), sim::syride_sim_encode_flight(flight(200), true));
  sim.add_flight_entry(kUnixStart, 0, 200);
  SyrideTiming slow = syride_timing();
  slow.reply_window_ms = 60000;
  syride_set_timing(slow);
  sim.set_fault(SyrideSimFault::kSilence, 6);
  hid_backend_install(&sim);
  CommandLine->track_list[0] = 0;
  GpsDriverBusy = true;
  ASSERT_EQ(gps_job_start(nullptr, JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_SYRIDE, 0,
                          testing::record_job_outcome, {}, 0),
            0);
  ASSERT_TRUE(ui.wait_status("Reading track log 1", 5000));
  gps_job_abort(nullptr);
  std::unique_lock<std::mutex> lock(outcome.mutex);
  ASSERT_TRUE(
      outcome.changed.wait_for(lock, std::chrono::seconds(5), [] { return outcome.called; }));
  EXPECT_EQ(outcome.result, -1);
  EXPECT_FALSE(outcome.data.has_value());
  EXPECT_TRUE(ui.has_status("Transfer aborted"));
}

// ---- Waypoint memory ----

TEST_F(SyrideJobTest, WaypointsDownloadedFromEachLayout) {
  const struct {
    SyrideModel model;
    bool extended;
  } layouts[] = {{SYRIDE_SYS_NAV, false},
                 {SYRIDE_SYS_NAV_V3, false},
                 {SYRIDE_SYS_EVOLUTION, false},
                 {SYRIDE_SYS_EVOLUTION, true}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(std::to_string(layout.model) + (layout.extended ? " extended" : ""));
    SyrideSim sim(layout.model);
    sim.version_major = 3;
    std::vector<Bytes> records;
    for (int i = 0; i < 30; ++i) {
      Bytes r(syride_waypoint_record_size(layout.extended));
      syride_encode_waypoint(waypoint("W" + std::to_string(i), "Point " + std::to_string(i)), r,
                             layout.extended);
      records.push_back(r);
    }
    records[3][10] = 0;  // an empty record is skipped
    sim.set_waypoint_records(records, layout.extended);
    static std::atomic<int> notified{-1};
    notified = -1;
    DriverNotifyHooks hooks;
    hooks.waypoint_count = [](int count) { notified = count; };
    driver_install_notify_hooks(hooks);
    ASSERT_EQ(run(sim, JOB_DOWNLOAD_WAYPOINTS), 0) << only_box();
    driver_install_notify_hooks({});
    EXPECT_EQ(notified, 29);
    const WaypointArray* list = std::any_cast<WaypointArray>(&outcome.data);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 29u);
    EXPECT_EQ((*list)[3].name, layout.extended ? "Point 4" : "Point 4");
    EXPECT_EQ((*list)[28].altitude, 812);
    EXPECT_TRUE(ui.has_status("29 waypoints received"));
  }
}

TEST_F(SyrideJobTest, NoWaypointOnTheInstrumentFailsWithoutABox) {
  SyrideSim sim(SYRIDE_SYS_NAV_V3);
  EXPECT_EQ(run(sim, JOB_DOWNLOAD_WAYPOINTS), -1);
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(SyrideJobTest, UploadRoundTripsInEachLayout) {
  for (SyrideModel model : {SYRIDE_SYS_NAV, SYRIDE_SYS_NAV_V3, SYRIDE_SYS_EVOLUTION}) {
    for (bool extended : {false, true}) {
      if (extended && model != SYRIDE_SYS_EVOLUTION) continue;
      SCOPED_TRACE(std::to_string(model) + (extended ? " extended" : ""));
      SyrideSim sim(model);
      std::vector<Bytes> held;
      for (int i = 0; i < 30; ++i) {
        Bytes r(syride_waypoint_record_size(extended));
        syride_encode_waypoint(waypoint("OLD" + std::to_string(i), "Old " + std::to_string(i)), r,
                               extended);
        held.push_back(r);
      }
      held[2][10] = 0;  // an empty record in the first sector
      sim.set_waypoint_records(held, extended);
      WaypointArray upload = {waypoint("NEW1", "New one"), waypoint("", ""),  // neither: skipped
                              waypoint("TP2", ""), waypoint("", "only a name")};
      ASSERT_EQ(run(sim, JOB_UPLOAD_WAYPOINTS, {}, upload), 0) << only_box();
      EXPECT_TRUE(ui.has_status("3 waypoints added"));
      ASSERT_EQ(run(sim, JOB_DOWNLOAD_WAYPOINTS), 0) << only_box();
      const WaypointArray* list = std::any_cast<WaypointArray>(&outcome.data);
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(list->size(), 32u);
      EXPECT_EQ((*list)[0].name, "Old 0");
      EXPECT_EQ((*list)[29].name, extended ? "New one" : "New one");
      EXPECT_EQ((*list)[30].id, "TP2");
      // 20-byte records hold 9 characters of a name.
      EXPECT_EQ((*list)[31].name, extended ? "only a name" : "only a na");
      EXPECT_FALSE((*list)[31].id.empty());
    }
  }
}

TEST_F(SyrideJobTest, V3UploadRewritesOnlyFromTheFirstShortSector) {
  SyrideSim sim(SYRIDE_SYS_NAV_V3);
  std::vector<Bytes> held;
  for (int i = 0; i < 10; ++i)
    held.push_back(record20(450000000 + i, 60000000, "H" + std::to_string(i)));
  sim.set_waypoint_records(held, false);
  ASSERT_EQ(
      run(sim, JOB_UPLOAD_WAYPOINTS, {}, WaypointArray{waypoint("A", "A"), waypoint("B", "B")}), 0)
      << only_box();
  std::vector<uint32_t> committed;
  for (const auto& request : sim.requests()) {
    if (request[1] == SYRIDE_CMD_COMMIT_WRITE_BUFFER) {
      committed.push_back(request[2] | (request[3] << 8) | (request[4] << 16));
    }
  }
  EXPECT_EQ(committed, (std::vector<uint32_t>{0x7400}));
  const auto records = sim.waypoint_records(false);
  ASSERT_EQ(records.size(), 12u);
  EXPECT_EQ(records[10][10], 'A');
  EXPECT_EQ(sim.read_memory(0x7400 * 512 + 12 * 20, 1)[0], 0xFF);  // the end mark after them

  // With the first sector full, the second is the one rewritten.
  SyrideSim full_first(SYRIDE_SYS_NAV_V3);
  held.clear();
  for (int i = 0; i < 27; ++i)
    held.push_back(record20(450000000 + i, 60000000, "F" + std::to_string(i)));
  full_first.set_waypoint_records(held, false);
  ASSERT_EQ(run(full_first, JOB_UPLOAD_WAYPOINTS, {}, WaypointArray{waypoint("Z", "Z")}), 0);
  committed.clear();
  for (const auto& request : full_first.requests()) {
    if (request[1] == SYRIDE_CMD_COMMIT_WRITE_BUFFER)
      committed.push_back(request[2] | (request[3] << 8));
  }
  EXPECT_EQ(committed, (std::vector<uint32_t>{0x7401}));
}

TEST_F(SyrideJobTest, AFullMemoryOrAFailedReadWritesNothing) {
  {
    // Every record slot of the SYS-Nav area in use.
    SyrideSim sim(SYRIDE_SYS_NAV);
    std::vector<Bytes> held(1228, record20(450000000, 60000000, "FULL"));
    sim.set_waypoint_records(held, false);
    EXPECT_EQ(run(sim, JOB_UPLOAD_WAYPOINTS, {}, WaypointArray{waypoint("A", "A")}), -1);
    EXPECT_EQ(ui.boxes().back().text, "Device waypoint memory full");
    EXPECT_EQ(sim.write_commands(), 0);
  }
  {
    SyrideSim sim(SYRIDE_SYS_NAV_V3);
    std::vector<Bytes> held(25 * 1024, record20(450000000, 60000000, "FULL"));
    sim.set_waypoint_records(held, false);
    EXPECT_EQ(run(sim, JOB_UPLOAD_WAYPOINTS, {}, WaypointArray{waypoint("A", "A")}), -1);
    EXPECT_EQ(ui.boxes().back().text, "Device waypoint memory full");
    EXPECT_EQ(ui.boxes().back().caption, "Upload GPS waypoints");
    EXPECT_EQ(sim.write_commands(), 0);
  }
  for (SyrideModel model : {SYRIDE_SYS_NAV, SYRIDE_SYS_NAV_V3, SYRIDE_SYS_EVOLUTION}) {
    for (SyrideSimFault fault : {SyrideSimFault::kBadChecksum, SyrideSimFault::kSilence}) {
      SCOPED_TRACE(std::to_string(model) + " " + sim::syride_sim_fault_name(fault));
      SyrideSim sim(model);
      std::vector<Bytes> held(40, record20(450000000, 60000000, "KEEP"));
      sim.set_waypoint_records(held, false);
      const auto before = sim.waypoint_records(false);
      // A read of the collect phase fails for good.
      sim.set_fault(fault, model == SYRIDE_SYS_EVOLUTION ? 20 : 5);
      EXPECT_EQ(run(sim, JOB_UPLOAD_WAYPOINTS, {}, WaypointArray{waypoint("A", "A")}), -1);
      EXPECT_EQ(sim.write_commands(), 0);
      EXPECT_EQ(sim.waypoint_records(false), before);
    }
  }
}

TEST_F(SyrideJobTest, EraseLeavesAnEndMarkAndKeepsTheRecordFormat) {
  for (SyrideModel model : {SYRIDE_SYS_NAV, SYRIDE_SYS_NAV_V3, SYRIDE_SYS_EVOLUTION}) {
    SCOPED_TRACE(model);
    const bool extended = model == SYRIDE_SYS_EVOLUTION;
    SyrideSim sim(model);
    std::vector<Bytes> held;
    for (int i = 0; i < 5; ++i) {
      Bytes r(syride_waypoint_record_size(extended));
      syride_encode_waypoint(waypoint("E" + std::to_string(i), "Erase me"), r, extended);
      held.push_back(r);
    }
    sim.set_waypoint_records(held, extended);
    ASSERT_EQ(run(sim, JOB_ERASE_WAYPOINTS), 0) << only_box();
    EXPECT_TRUE(ui.has_status("Erasing waypoints completed"));
    EXPECT_TRUE(sim.waypoint_records(extended).empty());
    if (model == SYRIDE_SYS_EVOLUTION) {
      EXPECT_EQ(sim.read_memory(1111625ull * 512 + 508, 4), (Bytes{0xFE, 0xFE, 0xFE, 0xFE}));
      // The next upload still writes 52-byte records.
      ASSERT_EQ(run(sim, JOB_UPLOAD_WAYPOINTS, {}, WaypointArray{waypoint("NEW", "After erase")}),
                0);
      ASSERT_EQ(sim.waypoint_records(true).size(), 1u);
      EXPECT_EQ(sim.waypoint_records(true)[0][20], 'A');
    }
  }
}

}  // namespace
}  // namespace kestrix
