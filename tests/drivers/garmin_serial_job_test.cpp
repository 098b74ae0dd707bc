// The Garmin serial jobs as the program starts them: through the access
// function table, on their worker threads, with their completion callbacks.
#include <gtest/gtest.h>

#include <any>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "drivers/driver_frame.h"
#include "drivers/garmin/garmin_serial.h"
#include "formats/airspace_geometry.h"
#include "sim/garmin_sim.h"
#include "support/job_outcome.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::Bytes;
using sim::GarminSim;
using sim::GarminSimFault;
using sim::GarminSimPacket;
using sim::GarminSimScript;

testing::JobOutcome& outcome = testing::job_outcome();

GarminSimPacket point(int32_t lat, int32_t lon, uint32_t time) {
  Bytes b(21, 0);
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<uint8_t>(lat >> (8 * i));
    b[4 + i] = static_cast<uint8_t>(lon >> (8 * i));
    b[8 + i] = static_cast<uint8_t>(time >> (8 * i));
  }
  return {34, b};
}

GarminSimPacket d108(const std::string& id) {
  Bytes b(48, 0);
  b[3] = 0x60;
  b.insert(b.end(), id.begin(), id.end());
  b.insert(b.end(), 6, 0);
  return {35, b};
}

WaypointArray polyline(int points, int32_t base) {
  WaypointArray list(static_cast<size_t>(points));
  for (int i = 0; i < points; ++i) {
    list[static_cast<size_t>(i)].position = GeoSemi{base + i, -base - i};
    list[static_cast<size_t>(i)].id = "P" + std::to_string(i);
  }
  return list;
}

// An airspace of `points` corners 0.01 degree apart; with one corner it
// gives no polyline.
AirspaceRecord airspace(const char* name, bool selected, int points, double latitude) {
  AirspaceRecord a;
  a.name = name;
  a.selected = selected ? 1 : 0;
  for (int i = 0; i < points; ++i) {
    AirspaceElement corner;
    corner.kind = ELEMENT_POINT;
    corner.latitude = latitude + 0.01 * (i % 2);
    corner.longitude = 8 + 0.01 * (i / 2);
    a.elements.push_back(corner);
  }
  return a;
}

class GarminSerialJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    {
      std::lock_guard<std::mutex> lock(outcome.mutex);
      outcome.called = false;
      outcome.result = 99;
      outcome.data.reset();
    }
    PortName = sim.port_path();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;
    GarminSerialAnswerWindowMs = 300;
    GarminSimScript script;
    script.track = {point(100, 200, 600000000), point(101, 201, 600000005)};
    script.waypoints = {d108("CIVL99"), d108("HOME")};
    sim.set_script(script);
  }
  void TearDown() override {
    EXPECT_TRUE(gps_job_wait_idle(3000));
    GarminSerialAnswerWindowMs = 5000;
    program_state_reset();
  }
  int run(JobKind kind, std::any data = {}, int count = 0) {
    GpsDriverBusy = true;
    int started = gps_job_start(nullptr, kind, PROTOCOL_GARMIN_SERIAL, 0,
                                testing::record_job_outcome, std::move(data), count);
    if (started != 0) return started;
    std::unique_lock<std::mutex> lock(outcome.mutex);
    EXPECT_TRUE(
        outcome.changed.wait_for(lock, std::chrono::seconds(8), [] { return outcome.called; }));
    return outcome.result;
  }
  GarminSim sim;
  test::UiRecorder ui;
};

TEST_F(GarminSerialJobTest, TrackDownloadJob) {
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_GARMIN);
  EXPECT_EQ(outcome.times_utc, 1);
  const TrackLog* track = std::any_cast<TrackLog>(&outcome.data);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->size(), 2u);
  EXPECT_EQ((*track)[1].position, (GeoSemi{101, 201}));
  EXPECT_EQ((*track)[1].time.seconds, 600000005u);
}

TEST_F(GarminSerialJobTest, CompetitionModeReadsThePilotIdsFirst) {
  static std::vector<std::string> seen;
  seen.clear();
  DriverNotifyHooks hooks;
  hooks.pilot_id_from_waypoint = [](GpsJob& job, const std::string& id, const GeoRad&) {
    seen.push_back(id);
    if (id == "CIVL99") job.civl_id = 99;
  };
  driver_install_notify_hooks(hooks);
  CompetitionMode = 1;
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  driver_install_notify_hooks({});
  EXPECT_EQ(seen, (std::vector<std::string>{"CIVL99", "HOME"}));
  EXPECT_EQ(outcome.civl_id, 99);
  EXPECT_EQ(outcome.comp_id, -1);
  EXPECT_EQ(std::any_cast<TrackLog>(&outcome.data)->size(), 2u);
  EXPECT_EQ(sim.commands(), (std::vector<uint16_t>{7, 6}));
}

TEST_F(GarminSerialJobTest, WaypointDownloadJob) {
  ASSERT_EQ(run(JOB_DOWNLOAD_WAYPOINTS), 0);
  const WaypointArray* list = std::any_cast<WaypointArray>(&outcome.data);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "CIVL99");
}

TEST_F(GarminSerialJobTest, SilentUnitFailsTheJob) {
  sim.set_fault(GarminSimFault::kSilence, 1);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1);
  EXPECT_FALSE(outcome.data.has_value());
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "No valid response from GPS");
}

// Each selected airspace goes up as a track log named after it; one that
// gave no polyline, or one whose upload failed, fails the whole job.
TEST_F(GarminSerialJobTest, AirspaceUpload) {
  struct Case {
    const char* name;
    AirspaceArray airspaces;
    GarminSimFault fault;
    int fault_at;
    int result;
    std::vector<std::string> headers;
    const char* box;
  };
  const Case cases[] = {
      {"all sent",
       {airspace("CTR ONE", true, 3, 47), airspace("NOT CHOSEN", false, 3, 46),
        airspace("TMA TWO", true, 4, 45)},
       GarminSimFault::kNone,
       0,
       0,
       {"CTR ONE", "TMA TWO"},
       nullptr},
      {"one without points",
       {airspace("A", true, 3, 47), airspace("B", true, 1, 46), airspace("C", true, 3, 45)},
       GarminSimFault::kNone,
       0,
       -1,
       {"A", "C"},
       "No points for CTR 2 sent"},
      // The host's packets: 254, 6(255), 6(253), then Records, Trk_Hdr, ...;
      // the 5th (the first airspace's header) is never acknowledged.
      {"first upload fails, last succeeds",
       {airspace("A", true, 3, 47), airspace("B", true, 3, 46)},
       GarminSimFault::kNoAck,
       5,
       -1,
       {"A", "B"},
       "E502 Timeout while waiting for ack. packet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.clear_record();
    sim.set_fault(c.fault, c.fault_at);
    size_t boxes = ui.boxes().size();
    {
      std::lock_guard<std::mutex> lock(outcome.mutex);
      outcome.called = false;
    }
    AirspaceUpload upload;
    upload.airspaces = c.airspaces;
    EXPECT_EQ(run(JOB_UPLOAD_CTR, std::move(upload)), c.result);
    ASSERT_TRUE(gps_job_wait_idle(3000));
    std::vector<std::string> headers;
    for (const auto& p : sim.host_data_packets()) {
      if (p.id == 99) headers.emplace_back(p.data.begin() + 2, p.data.end() - 1);
    }
    EXPECT_EQ(headers, c.headers);
    if (c.result == 0) {
      // Every vertex of every selected airspace's polyline went up.
      size_t expected = 0, sent = 0;
      for (const AirspaceRecord& a : c.airspaces) {
        if (a.selected) expected += ctr_polyline(a, 0, 10, 0)->size();
      }
      for (const auto& p : sim.host_data_packets()) sent += p.id == 34;
      EXPECT_EQ(sent, expected);
      EXPECT_EQ(expected, 4u + 5u);
    }
    if (c.box) {
      ASSERT_EQ(ui.boxes().size(), boxes + 1);
      EXPECT_EQ(ui.boxes().back().text, c.box);
      EXPECT_EQ(ui.boxes().back().caption, "Upload CTR");
    } else {
      EXPECT_EQ(ui.boxes().size(), boxes);
    }
    sim.set_fault(GarminSimFault::kNone, 0);
  }
}

TEST_F(GarminSerialJobTest, WaypointsAsTrackLogJob) {
  ASSERT_EQ(run(JOB_UPLOAD_WAYPOINTS_AS_TRACK_LOG, polyline(3, 5000), 3), 0);
  std::vector<GarminSimPacket> packets = sim.host_data_packets();
  ASSERT_GE(packets.size(), 2u);
  EXPECT_EQ(packets[0], (GarminSimPacket{27, {4, 0}}));
  EXPECT_EQ(packets[1], (GarminSimPacket{99, {1, 0, 'P', '0', 0}}));
}

}  // namespace
}  // namespace kestrix
