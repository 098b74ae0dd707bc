// The waypoint commands without a window: the list's commands through their
// hooks and questions, and the download, upload and erase jobs against the
// simulated Garmin receiver with a GUI thread of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/waypoint_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "device/job_runner.h"
#include "drivers/garmin/garmin_serial.h"
#include "sim/garmin_sim.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

Waypoint wp(const char* id, int32_t altitude = 0) {
  Waypoint w;
  w.id = id;
  w.altitude = altitude;
  return w;
}

class WaypointCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    CurrentViewMode = VIEW_WAYPOINTS;
    auto& hooks = waypoint_command_hooks();
    hooks.selected_rows = [this] { return selected; };
    hooks.show_waypoints = [this](bool) { ++shown; };
    hooks.refill = [this](int index) { refilled.push_back(index); };
  }
  void TearDown() override {
    EXPECT_TRUE(gps_job_wait_idle(5000));
    waypoint_command_hooks() = {};
    program_state_reset();
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const Waypoint& w : WaypointList) out.push_back(w.id);
    return out;
  }
  std::vector<int> selected;
  int shown = 0;
  std::vector<int> refilled;
  testing::RecordingMessageBoxes boxes;
};

TEST_F(WaypointCommands, DeleteRemovesOnlyTheSelection) {
  WaypointList = {wp("A"), wp(""), wp("C")};
  selected = {};
  cmd_waypoint_delete(nullptr);
  EXPECT_EQ(boxes.last().text, "No waypoint selected");
  selected = {0};
  cmd_waypoint_delete(nullptr);
  EXPECT_EQ(ids(), (std::vector<std::string>{"", "C"}));
  EXPECT_EQ(refilled, std::vector<int>{-1});
  CurrentViewMode = VIEW_TRACK_LOG;
  cmd_waypoint_delete(nullptr);
  EXPECT_EQ(boxes.last().text, "Incorrect view mode");
  EXPECT_EQ(boxes.last().caption, "Delete waypoint(s)");
  EXPECT_EQ(WaypointList.size(), 2u);
}

TEST_F(WaypointCommands, NewAsksAboutADuplicateAndEditWritesBack) {
  WaypointList = {wp("A", 1)};
  std::vector<int> modes;
  ScopedDialogHandler<WaypointEditRequest> dialog([&](const WaypointEditRequest& r) {
    modes.push_back(r.mode);
    Waypoint w = r.waypoint;
    w.id = "A";
    w.altitude = r.mode == kWaypointEditNew ? 2 : 3;
    return std::optional<Waypoint>(w);
  });
  boxes.answer_next(MSG_NO);
  cmd_waypoint_new(nullptr);
  EXPECT_EQ(boxes.last().text, "Waypoint A already exists, overwrite ?");
  EXPECT_EQ(boxes.last().caption, "Insert waypoint");
  ASSERT_EQ(WaypointList.size(), 2u);
  EXPECT_EQ(WaypointList[1].altitude, 2);
  EXPECT_EQ(shown, 1);
  selected = {1};
  cmd_waypoint_edit(nullptr);
  EXPECT_EQ(modes, (std::vector<int>{kWaypointEditNew, kWaypointEditChange}));
  EXPECT_EQ(WaypointList[1].altitude, 3);
  EXPECT_EQ(WaypointList[0].altitude, 1);
  EXPECT_EQ(refilled, std::vector<int>{1});
}

TEST_F(WaypointCommands, SortNeedsTwoWaypoints) {
  WaypointList = {wp("B")};
  cmd_waypoint_sort(nullptr, 0);
  EXPECT_EQ(boxes.last().text, "No waypoints");
  EXPECT_EQ(boxes.last().caption, "Sort waypoints");
  WaypointList = {wp("B"), wp("A")};
  cmd_waypoint_sort(nullptr, 0);
  EXPECT_EQ(ids(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(shown, 1);
}

TEST_F(WaypointCommands, EraseAllAsksFirst) {
  boxes.answer_next(MSG_CANCEL);
  EXPECT_EQ(cmd_waypoint_erase_all(nullptr, PROTOCOL_SYRIDE, 0), -1);
  EXPECT_EQ(boxes.last().text, "Are you sure ?");
  EXPECT_FALSE(GpsDriverBusy);
  EXPECT_FALSE(gps_job_published());
}

class WaypointJobs : public WaypointCommands {
 protected:
  void SetUp() override {
    WaypointCommands::SetUp();
    gui_executor_install(&gui);
    PortName = receiver.port_path();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;
    GarminSerialAnswerWindowMs = 400;
    GarminPowerOffAfterTransfer = 0;
    sim::GarminSimScript script;
    script.waypoints = {
        sim::garmin_sim_wpt_d108("TO1", "take off", 0x10101010, 0x13131313, 1520.5f, 18),
        sim::garmin_sim_wpt_d108("LZ", "landing", -0x111111, 0x10, 400, 16384)};
    script.packet_delay_ms = delay_ms;
    receiver.set_script(script);
  }
  void TearDown() override {
    WaypointCommands::TearDown();
    gui_run_blocking([] {});
    gui_executor_install(nullptr);
    GarminSerialAnswerWindowMs = 5000;
  }
  // Reads the list on the GUI thread, where it is installed.
  size_t list_size() {
    size_t size = 0;
    gui.run_blocking([&] { size = WaypointList.size(); });
    return size;
  }
  bool wait_done(int timeout_ms = 8000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (!gps_job_published() && !GpsDriverBusy) {
        gui.run_blocking([] {});
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int delay_ms = 0;
  testing::TestGuiThread gui;
  sim::GarminSim receiver;
};

TEST_F(WaypointJobs, ADownloadReplacesTheListOnTheGuiThread) {
  WaypointList = {wp("OLD")};
  bool ended = false, installed = false;
  waypoint_download_set_ended([&](bool taken) {
    ended = true;
    installed = taken;
  });
  ASSERT_EQ(cmd_waypoint_download(nullptr, PROTOCOL_GARMIN_SERIAL, 0), 0);
  // A second command while the job runs is refused.
  EXPECT_EQ(cmd_waypoint_download(nullptr, PROTOCOL_GARMIN_SERIAL, 0), -1);
  ASSERT_TRUE(wait_done());
  waypoint_download_set_ended(nullptr);
  ASSERT_EQ(list_size(), 2u);
  gui.run_blocking([&] {
    EXPECT_EQ(WaypointList[0].id, "TO1");
    EXPECT_EQ(WaypointList[1].kind, WAYPOINT_AIRFIELD);
    EXPECT_GE(shown, 1);
  });
  EXPECT_TRUE(ended);
  EXPECT_TRUE(installed);
  EXPECT_EQ(ExitCode, 0);
}

TEST_F(WaypointJobs, AResultAfterAbortIsDropped) {
  sim::GarminSimScript script;
  for (int i = 0; i < 60; ++i) {
    script.waypoints.push_back(sim::garmin_sim_wpt_d108("W" + std::to_string(i), "", i, i, 10, 18));
  }
  script.packet_delay_ms = 20;
  receiver.set_script(script);
  WaypointList = {wp("OLD")};
  ASSERT_EQ(cmd_waypoint_download(nullptr, PROTOCOL_GARMIN_SERIAL, 0), 0);
  ASSERT_TRUE(receiver.wait_host(
      [](const std::vector<sim::GarminSimPacket>& packets) {
        int acks = 0;
        for (const auto& p : packets) acks += p.id == 6 && !p.data.empty() && p.data[0] == 35;
        return acks >= 3;
      },
      5000));
  gps_job_abort_button(nullptr);
  ASSERT_TRUE(wait_done());
  ASSERT_EQ(list_size(), 1u);
  gui.run_blocking([] { EXPECT_EQ(WaypointList[0].id, "OLD"); });
}

TEST_F(WaypointJobs, UploadSendsTheSelectionWithItsNames) {
  Waypoint a = wp("A", 100);
  a.name = "Alpha";
  Waypoint b = wp("B", 200);
  WaypointList = {a, b, wp("C")};
  selected = {0, 1};
  ASSERT_EQ(cmd_waypoint_upload(nullptr, PROTOCOL_GARMIN_SERIAL, 0), 0);
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(ExitCode, 0);
  int sent = 0;
  for (const auto& p : receiver.host_data_packets()) sent += p.id == 35;
  EXPECT_EQ(sent, 2);
  // Nothing selected.
  selected = {};
  EXPECT_EQ(cmd_waypoint_upload(nullptr, PROTOCOL_GARMIN_SERIAL, 0), -1);
  EXPECT_EQ(boxes.last().text, "No waypoints selected");
}

TEST_F(WaypointJobs, AFailedDownloadSetsTheExitCode) {
  receiver.set_fault(sim::GarminSimFault::kSilence, 1);
  WaypointList = {wp("OLD")};
  ASSERT_EQ(cmd_waypoint_download(nullptr, PROTOCOL_GARMIN_SERIAL, 0), 0);
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(ExitCode, 1);
  EXPECT_EQ(list_size(), 1u);
}

}  // namespace
}  // namespace kestrix
