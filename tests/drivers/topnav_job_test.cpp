// The Top Navigator and XC Trainer jobs as the program starts them: through
// the access-function table, on their worker threads, over the real serial
// code, against the simulated instrument sending by itself.
#include <gtest/gtest.h>

#include <any>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "core/settings.h"
#include "core/timebase.h"
#include "device/job_runner.h"
#include "drivers/topnav/topnav_driver.h"
#include "sim/topnav_sim.h"
#include "support/job_outcome.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::Bytes;
using sim::TopnavSim;
using sim::TopnavSimFault;
using testing::JobOutcome;

JobOutcome& outcome = testing::job_outcome();

const int64_t kStart = calendar_to_seconds(2023, 7, 14, 10, 30, 0);

// An MXP log of `count` positions a second apart.
std::string mxp_log(const std::string& id, int count, char format) {
  sim::MxpHeaderFields header;
  header.id = id;
  header.positions = static_cast<uint16_t>(count);
  header.record_format = format;
  std::string text = sim::mxp_header(header);
  for (int i = 0; i < count; ++i) {
    text += sim::mxp_position(static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i), 1104000 + i,
                              192000 - i, static_cast<int16_t>(900 + i),
                              static_cast<int16_t>(950 + i), format);
  }
  return text;
}

// A text log of `blocks` full blocks from 10:30:00.
std::string text_log(int blocks, char model = '1', const std::string& damage = "",
                     char line_model = 0) {
  if (line_model == 0) line_model = model;
  std::string text =
      "junk before the header\r\n" + sim::topnav_text_header(model, 0x0102, 23, 7, 14) + "\r\n";
  for (int b = 0; b < blocks; ++b) {
    const int t = 10 * 3600 + 30 * 60 + 30 * b;
    text += sim::topnav_time_line(t / 3600, t / 60 % 60, t % 60) + "\r\n";
    for (int i = 0; i < 30; ++i) {
      if (b == 0 && i == 0 && damage == "first") {
        text += "not a position line\r\n";
        continue;
      }
      text += sim::topnav_position_line(276000 + i, 48000, static_cast<int16_t>(700 + i), 0,
                                        line_model - '0') +
              "\r\n";
    }
    if (b == 0 && damage == "close") text += sim::topnav_time_line(10, 30, 10) + "\r\n";
  }
  return text + "@EOF\r\n";
}

class TopnavJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    outcome.reset();
    PortName = sim.port_path();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;
    TopnavTiming timing;
    timing.first_byte_ms = 3000;
    timing.mxp_silence_ms = 400;
    timing.silence_ms = 1000;
    timing.upload_pause_ms = 5;
    topnav_set_timing(timing);
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& box : ui.boxes())
        std::cerr << "box: " << box.text << " / " << box.caption << "\n";
      for (const auto& line : ui.status_lines()) std::cerr << "status: " << line << "\n";
    }
    EXPECT_TRUE(gps_job_wait_idle(5000));
    topnav_set_timing({});
    UtcOffsetForTN = 0;
    program_state_reset();
  }
  int run(JobKind kind, ProtocolType protocol, std::any data = {}, int count = 0) {
    EXPECT_TRUE(gps_job_wait_idle(5000));
    outcome.reset();
    GpsDriverBusy = true;
    const int started = gps_job_start(nullptr, kind, protocol, 0, testing::record_job_outcome,
                                      std::move(data), count);
    if (started != 0) return started;
    EXPECT_TRUE(outcome.wait(std::chrono::seconds(20)));
    return outcome.result;
  }
  const TrackLog* track() const { return std::any_cast<TrackLog>(&outcome.data); }
  const WaypointArray* waypoints() const { return std::any_cast<WaypointArray>(&outcome.data); }
  bool has_box(const std::string& text) const {
    for (const auto& box : ui.boxes()) {
      if (box.text == text) return true;
    }
    return false;
  }
  TopnavSim sim;
  test::UiRecorder ui;
};

TEST_F(TopnavJobTest, MxpTopNavigatorLogWithFlowControlBytes) {
  UtcOffsetForTN = 3600;
  const std::string log = mxp_log("@tn", 250, '2');
  sim.stream(log, 57600, TopnavSimFault::kNone, /*flow_control_bytes=*/true);
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_TOP_NAVIGATOR_MXP), 0);
  const sim::LineSettings line = sim.pty().line_settings();
  EXPECT_EQ(line.baud_rate, 57600u);
  EXPECT_FALSE(line.ixon);
  ASSERT_NE(track(), nullptr);
  ASSERT_EQ(track()->size(), 250u);
  EXPECT_EQ((*track())[0].time.seconds, kStart - 3600);
  EXPECT_EQ((*track())[249].time.seconds, kStart - 3600 + 249);
  EXPECT_EQ((*track())[10].altitude_pressure, 910);
  EXPECT_EQ((*track())[10].altitude_gnss, 9600);
  // The raw log is what was sent, without the flow-control bytes.
  EXPECT_EQ(std::string(outcome.top_navigator_log.begin(), outcome.top_navigator_log.end()), log);
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_TOP_NAVIGATOR);
  EXPECT_EQ(outcome.signature_state, 1);
  EXPECT_EQ(outcome.has_pressure_altitude, 1);
  EXPECT_EQ(outcome.identity, "Top Navigator V1.234, S/N 6699");
  EXPECT_EQ(outcome.product_line, "TopNav: 6699");
  EXPECT_TRUE(ui.has_status("Track position 200 of 250"));
  EXPECT_TRUE(ui.has_status("250 points received"));
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(TopnavJobTest, MxpXcTrainerRunsWithXonXoffAndIsNotShifted) {
  UtcOffsetForTN = 3600;
  sim.stream(mxp_log("@xc", 12, '1'), 57600, TopnavSimFault::kSlow);
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_XC_TRAINER_MXP), 0);
  EXPECT_TRUE(sim.pty().line_settings().ixon);
  ASSERT_NE(track(), nullptr);
  ASSERT_EQ(track()->size(), 12u);
  EXPECT_EQ((*track())[0].time.seconds, kStart);
  EXPECT_EQ(outcome.has_pressure_altitude, 0);
  EXPECT_EQ(outcome.product_line, "XcTrainer: 6699");
}

TEST_F(TopnavJobTest, MxpHeaderWithoutPositionsEndsAtOnce) {
  sim.stream(mxp_log("@tn", 0, '2'), 57600);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_TOP_NAVIGATOR_MXP), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  ASSERT_NE(track(), nullptr);
  EXPECT_TRUE(track()->empty());
}

TEST_F(TopnavJobTest, MxpMisbehaviours) {
  struct Case {
    TopnavSimFault fault;
    std::string box;
    int result;
  };
  const Case cases[] = {
      {TopnavSimFault::kSilence, "E204 No data received", -1},
      {TopnavSimFault::kGarbage, "E202 Too long line", -1},
      {TopnavSimFault::kCutLine, "E204 Transfer interrupted", -1},
      {TopnavSimFault::kBadChecksum, "E202 Bad checksum", -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    TopnavSim instrument;
    PortName = instrument.port_path();
    instrument.stream(mxp_log("@tn", 20, '2'), 57600, c.fault);
    EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_TOP_NAVIGATOR_MXP), c.result);
    EXPECT_TRUE(has_box(c.box));
    EXPECT_EQ(track(), nullptr);
    EXPECT_TRUE(outcome.top_navigator_log.empty());
  }
}

TEST_F(TopnavJobTest, AbortWhileWaiting) {
  GpsDriverBusy = true;
  outcome.reset();
  ASSERT_EQ(gps_job_start(nullptr, JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_TOP_NAVIGATOR_MXP, 0,
                          testing::record_job_outcome, {}, 0),
            0);
  ASSERT_TRUE(ui.wait_status("Waiting for data", 5000));
  gps_job_abort(nullptr);
  ASSERT_TRUE(outcome.wait(std::chrono::seconds(1)));
  EXPECT_EQ(outcome.result, -1);
  EXPECT_TRUE(ui.has_status("Transfer aborted"));
}

TEST_F(TopnavJobTest, TextLogOfATopNavigator) {
  UtcOffsetForTN = 1800;
  const std::string log = text_log(3, '2', "first", '1');
  sim.stream(log, 9600);
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_TOP_NAVIGATOR), 0);
  const sim::LineSettings line = sim.pty().line_settings();
  EXPECT_EQ(line.baud_rate, 9600u);
  EXPECT_FALSE(line.ixon);
  ASSERT_NE(track(), nullptr);
  // A Top Navigator is model 1 whatever its header says; the first slot was damaged.
  ASSERT_EQ(track()->size(), 89u);
  EXPECT_EQ((*track())[0].time.seconds, kStart - 1800 + 1);
  EXPECT_EQ((*track())[0].altitude_gnss, 7010);
  EXPECT_EQ(outcome.has_pressure_altitude, 0);
  EXPECT_EQ(std::string(outcome.top_navigator_log.begin(), outcome.top_navigator_log.end()), log);
  EXPECT_EQ(outcome.product_line, "TopNav: 258");
  EXPECT_TRUE(has_box("Error(s) in 1 block(s) ignored"));
  EXPECT_TRUE(ui.has_status("89 points received"));
}

TEST_F(TopnavJobTest, TextLogOfAnXcTrainerTakesTheModelFromTheHeader) {
  sim.stream(text_log(2, '0'), 57600, TopnavSimFault::kNone, true);
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_XC_TRAINER), 0);
  EXPECT_TRUE(sim.pty().line_settings().ixon);
  ASSERT_NE(track(), nullptr);
  ASSERT_EQ(track()->size(), 60u);
  EXPECT_EQ((*track())[5].altitude_pressure, 705);
  EXPECT_EQ(outcome.has_pressure_altitude, 1);
  EXPECT_EQ(outcome.product_line, "XcTrainer: 258");
}

TEST_F(TopnavJobTest, TextLogMisbehaviours) {
  struct Case {
    TopnavSimFault fault;
    std::string damage;
    std::string box;
    int result;
  };
  const Case cases[] = {
      {TopnavSimFault::kSilence, "", "E204 No data received", -1},
      {TopnavSimFault::kCutLine, "", "E204 Transfer interrupted", -1},
      {TopnavSimFault::kGarbage, "", "E203 Too long sentence", -1},
      {TopnavSimFault::kNone, "close", "E202 Format error 2", -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    TopnavSim instrument;
    PortName = instrument.port_path();
    instrument.stream(text_log(2, '1', c.damage), 9600, c.fault);
    EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_TOP_NAVIGATOR), c.result);
    EXPECT_TRUE(has_box(c.box));
    EXPECT_EQ(track(), nullptr);
  }
}

TEST_F(TopnavJobTest, XcTrainerWaypointsEachAcknowledged) {
  std::vector<Bytes> records = {sim::xctrainer_record("LAUNCH", 1500, 276000, 48000),
                                sim::xctrainer_record("LZ 1", 600, 275000, 47000),
                                sim::xctrainer_record("tp\x11\x13", 900, 274000, 46000)};
  sim.serve_acknowledged(records, 9600);
  ASSERT_EQ(run(JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_XC_TRAINER), 0);
  EXPECT_FALSE(sim.pty().line_settings().ixon);
  ASSERT_NE(waypoints(), nullptr);
  ASSERT_EQ(waypoints()->size(), 3u);
  EXPECT_EQ((*waypoints())[0].id, "LAUNCH");
  EXPECT_EQ((*waypoints())[1].name, "LZ 1");
  EXPECT_EQ((*waypoints())[1].altitude, 600);
  // XON and XOFF inside a record reach the decoder (its check held); as
  // control characters they end the ID.
  EXPECT_EQ((*waypoints())[2].id, "TP");
  EXPECT_EQ(sim.acks(), 3);
  EXPECT_EQ(outcome.product_line, "XC Trainer");
}

TEST_F(TopnavJobTest, XcTrainerWaypointMisbehaviours) {
  struct Case {
    TopnavSimFault fault;
    std::string box;
  };
  const Case cases[] = {
      {TopnavSimFault::kBadChecksum, "E302 Format error 2"},
      {TopnavSimFault::kGarbage, "E302 Format error 2"},
      {TopnavSimFault::kCutLine, "E302 Format error 1"},
      {TopnavSimFault::kSilence, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    TopnavSim instrument;
    PortName = instrument.port_path();
    instrument.serve_acknowledged(
        {sim::xctrainer_record("A", 1, 1, 1), sim::xctrainer_record("B", 2, 2, 2)}, 9600, {},
        c.fault);
    EXPECT_EQ(run(JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_XC_TRAINER), -1);
    if (c.box.empty()) {
      EXPECT_TRUE(ui.has_status("Transfer aborted"));
    } else {
      EXPECT_TRUE(has_box(c.box));
    }
    EXPECT_EQ(waypoints(), nullptr);
  }
}

TEST_F(TopnavJobTest, TopNavigatorWaypointLines) {
  std::vector<Bytes> lines = {sim::bytes_of("; my turnpoints\r\n"),
                              sim::bytes_of("LAUNCH 01 TPT N 46 0 0 E 8 0 0 1500 m\r\n"),
                              sim::bytes_of("LZ____ 02 TPT S 1 2 3 W 4 5 6 -20 m\r\n")};
  sim.serve_acknowledged(lines, 9600, sim::bytes_of("@EOF\r\n"));
  ASSERT_EQ(run(JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_TOP_NAVIGATOR), 0);
  ASSERT_NE(waypoints(), nullptr);
  ASSERT_EQ(waypoints()->size(), 2u);
  EXPECT_EQ((*waypoints())[1].id, "LZ");
  EXPECT_EQ((*waypoints())[1].altitude, 0);
  EXPECT_EQ(sim.acks(), 3);
  EXPECT_EQ(outcome.product_line, "Top Navigator");

  TopnavSim silent;
  PortName = silent.port_path();
  silent.serve_acknowledged(lines, 9600, {}, TopnavSimFault::kSilence);
  EXPECT_EQ(run(JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_TOP_NAVIGATOR), -1);
  EXPECT_TRUE(has_box("E304 No data received"));
}

TEST_F(TopnavJobTest, UploadSendsOneRecordPerWaypoint) {
  WaypointArray list(2);
  list[0].id = "SUMMIT";
  list[0].altitude = 2100;
  list[0].position = {548801377, -95443718};
  list[1].id = "LZ";
  for (ProtocolType protocol : {PROTOCOL_XC_TRAINER, PROTOCOL_TOP_NAVIGATOR}) {
    TopnavSim instrument;
    PortName = instrument.port_path();
    ASSERT_EQ(run(JOB_UPLOAD_WAYPOINTS, protocol, list, 2), 0);
    const sim::LineSettings line = instrument.pty().line_settings();
    EXPECT_EQ(line.baud_rate, 9600u);
    EXPECT_EQ(line.ixon, protocol == PROTOCOL_XC_TRAINER);
    ASSERT_TRUE(instrument.pty().wait_received(62, 2000));
    const Bytes got = instrument.pty().received();
    Bytes expected = sim::xctrainer_record("SUMMIT", 2100, 276000, -48000);
    const Bytes second = sim::xctrainer_record("LZ", 0, 0, 0);
    expected.insert(expected.end(), second.begin(), second.end());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(ui.has_status("2 waypoints sent"));
    EXPECT_EQ(outcome.product_line, "TopNav");
  }
}

TEST_F(TopnavJobTest, UploadOnACutLineFails) {
  WaypointArray list(3);
  for (auto& waypoint : list) waypoint.id = "WP";
  sim.pty().hang_up();
  EXPECT_EQ(run(JOB_UPLOAD_WAYPOINTS, PROTOCOL_TOP_NAVIGATOR, list, 3), -1);
}

}  // namespace
}  // namespace kestrix
