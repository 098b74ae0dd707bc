// The Ascent jobs as the program starts them, over the real serial code at
// 128000 baud, against the simulated instrument.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "drivers/driver_frame.h"
#include "sim/ascent_sim.h"
#include "support/job_outcome.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::AscentSim;
using sim::AscentSimFlight;
using sim::AscentSimScript;
using sim::AscentSimStage;
using sim::Bytes;
using sim::Misbehaviour;

constexpr uint32_t kTen = 1058263200;  // 2023-07-14 10:00:00

// A binary log of `count` location records from hh:00:00.
Bytes binary_log(uint16_t flight, bool wide, int hour, int count) {
  Bytes log = AscentSim::log_header(flight);
  Bytes t = AscentSim::time_record(hour, 0, 0, 14, 7, 2023);
  log.insert(log.end(), t.begin(), t.end());
  for (int i = 0; i < count; ++i) {
    Bytes r = AscentSim::location_record(wide, false, false, 4612, static_cast<uint16_t>(i * 10),
                                         800, 0, static_cast<uint16_t>(i), 1000 + i, 1100);
    log.insert(log.end(), r.begin(), r.end());
  }
  return log;
}

AscentSimFlight flight(uint16_t number, int hour, Bytes log) {
  AscentSimFlight f;
  f.number = number;
  f.hour = hour;
  f.duration_minutes = 30;
  f.log = std::move(log);
  return f;
}

std::string b_record(int second) {
  char text[64];
  std::snprintf(text, sizeof text, "B1000%02d4612500N00800000WA0100001100\n", second);
  return text;
}

class AscentJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    PortName = sim.port_path();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;
    CommandLine->track_list[0] = 0;
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& box : ui.boxes())
        std::cerr << "box: " << box.text << " / " << box.caption << "\n";
      for (const auto& line : ui.status_lines()) std::cerr << "status: " << line << "\n";
    }
    EXPECT_TRUE(gps_job_wait_idle(5000));
    program_state_reset();
  }
  int run(JobKind kind) {
    EXPECT_TRUE(gps_job_wait_idle(5000));
    outcome.reset();
    GpsDriverBusy = true;
    if (gps_job_start(nullptr, kind, PROTOCOL_ASCENT, 0, testing::record_job_outcome, {}, 0) != 0) {
      GpsDriverBusy = false;
      return -99;
    }
    EXPECT_TRUE(outcome.wait(std::chrono::seconds(60)));
    return outcome.result;
  }
  const TrackLog* track() const { return std::any_cast<TrackLog>(&outcome.data); }
  bool has_box(const std::string& text) const {
    for (const auto& box : ui.boxes()) {
      if (box.text == text) return true;
    }
    return false;
  }
  AscentSim sim;
  test::UiRecorder ui;
  testing::JobOutcome& outcome = testing::job_outcome();
};

TEST_F(AscentJobTest, BinaryLogsAtTheLineSpeedJoined) {
  AscentSimScript script;
  script.firmware = 1300;
  // The older flight is long enough for several packets.
  script.flights.push_back(flight(11, 10, binary_log(11, true, 10, 60)));
  script.flights.push_back(flight(12, 11, binary_log(12, true, 11, 5)));
  script.stray_list_record = true;
  script.stray_log_packet = true;
  script.log_fillers = true;
  script.pilot_statuses = {1, 2, 0};
  sim.set_script(script);
  CommandLine->track_list[0] = 0;
  CommandLine->track_list[1] = 1;
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  sim::LineSettings line = sim.pty().line_settings();
  EXPECT_EQ(line.baud_rate, 128000u);
  EXPECT_FALSE(line.ixon);
  EXPECT_FALSE(line.ixoff);
  ASSERT_NE(track(), nullptr);
  ASSERT_EQ(track()->size(), 65u);
  EXPECT_EQ(track()->front().time.seconds, kTen);
  EXPECT_EQ(track()->front().altitude_pressure, 1000);
  EXPECT_EQ((*track())[60].time.seconds, kTen + 3600);
  // The pilot data were asked until the instrument said it was done.
  EXPECT_EQ(sim.commands({0x0E, 0x00}), 3);
  EXPECT_TRUE(ui.has_status("Waiting for block 1"));
  EXPECT_TRUE(ui.has_status("2 tracks in track list found"));
  EXPECT_TRUE(ui.has_status("65 points received"));
  testing::JobOutcome& o = outcome;
  EXPECT_EQ(o.track_source, TRACK_SOURCE_DIGIFLY);
  EXPECT_EQ(o.has_pressure_altitude, 1);
  EXPECT_EQ(o.times_utc, 1);
  EXPECT_EQ(o.model, "Ascent");
  EXPECT_EQ(o.product_line, "Ascent: 0A0B0C0D");
  EXPECT_FALSE(o.igc.valid);
}

TEST_F(AscentJobTest, OlderFirmwareSendsNoPilotDataAndNoPressure) {
  AscentSimScript script;
  script.firmware = 1200;
  script.flights.push_back(flight(3, 10, binary_log(3, false, 10, 3)));
  sim.set_script(script);
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  EXPECT_EQ(sim.commands({0x0E}), 0);
  ASSERT_NE(track(), nullptr);
  ASSERT_EQ(track()->size(), 3u);
  EXPECT_EQ((*track())[2].time.seconds, kTen + 2);
  EXPECT_EQ(outcome.has_pressure_altitude, 0);
}

TEST_F(AscentJobTest, IgcBlocksKeepTheInstrumentsText) {
  AscentSimScript script;
  script.firmware = 1356;
  AscentSimFlight f = flight(5, 10, {});
  f.igc[0] = "LXXX first block\n";
  f.igc[1] = "AXAS042\nHFDTE140723\n";
  for (int s = 0; s < 20; ++s) f.igc[2] += b_record(s);  // more than one packet
  f.igc[3] = "G0102030405";
  f.igc[4] = "end\n";
  script.flights.push_back(f);
  sim.set_script(script);
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  ASSERT_NE(track(), nullptr);
  EXPECT_EQ(track()->size(), 20u);
  EXPECT_EQ(track()->front().time.seconds, kTen);
  testing::JobOutcome& o = outcome;
  ASSERT_TRUE(o.igc.valid);
  EXPECT_EQ(o.igc.text.rfind("AXAS042\r\nHFDTE140723\r\nB100000", 0), 0u);
  EXPECT_NE(o.igc.text.find("G0102030405\r\n"), std::string::npos);
  EXPECT_EQ(o.igc.text.find("LXXX"), std::string::npos);
  EXPECT_EQ(o.igc.maker, "XAS");
  EXPECT_EQ(o.igc.first_time, kTen);
  EXPECT_GT(sim.commands({0x03, 0x08, 0x00, 0x05, 0x03}), 1);

  // A block type that never came.
  AscentSimScript missing = script;
  missing.flights[0].igc[0] = "";
  sim.set_script(missing);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1);
  EXPECT_TRUE(has_box("Missing IGC data block"));
}

TEST_F(AscentJobTest, AFlightListAndAnEmptyOne) {
  AscentSimScript script;
  script.flights.push_back(flight(1, 9, binary_log(1, true, 9, 2)));
  script.flights.push_back(flight(2, 12, binary_log(2, true, 12, 2)));
  sim.set_script(script);
  ASSERT_EQ(run(JOB_DOWNLOAD_FLIGHT_LIST), 0);
  EXPECT_EQ(outcome.flight_list,
            "Flightlist:\n2023.07.14,12:00:00,0:30:00\n2023.07.14,09:00:00,0:30:00\n");
  sim.set_script(AscentSimScript{});
  EXPECT_EQ(run(JOB_DOWNLOAD_FLIGHT_LIST), -1);
  EXPECT_TRUE(has_box("No tracks in list"));
  // A list of one track: its only record is the last.
  AscentSimScript one;
  one.flights.push_back(flight(4, 9, binary_log(4, true, 9, 2)));
  sim.set_script(one);
  ASSERT_EQ(run(JOB_DOWNLOAD_FLIGHT_LIST), 0);
  EXPECT_EQ(outcome.flight_list, "Flightlist:\n2023.07.14,09:00:00,0:30:00\n");
}

TEST_F(AscentJobTest, ALastBlockFirstIsAnEmptyFlight) {
  AscentSimScript script;
  script.flights.push_back(flight(1, 9, binary_log(1, true, 9, 2)));
  script.log_last_block_first = true;
  sim.set_script(script);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1);
  EXPECT_TRUE(has_box("No track points received"));
  EXPECT_EQ(sim.commands({0x03, 0x03}), 1);
}

TEST_F(AscentJobTest, MisbehavioursEndWithTheirBox) {
  struct Case {
    AscentSimStage stage;
    Misbehaviour fault;
    int nth;
    std::string box;
  } cases[] = {
      {AscentSimStage::kProduct, Misbehaviour::kSilence, 1, "No valid response from GPS"},
      {AscentSimStage::kProduct, Misbehaviour::kCutLine, 1, "No valid response from GPS"},
      {AscentSimStage::kPilot, Misbehaviour::kSilence, 1, "E510 Missing response"},
      {AscentSimStage::kPilot, Misbehaviour::kBadChecksum, 1, "E510 Bad response"},
      {AscentSimStage::kList, Misbehaviour::kSilence, 1, "Timeout waiting for data"},
      {AscentSimStage::kList, Misbehaviour::kGarbage, 1, "Data error (bad message ID)"},
      {AscentSimStage::kList, Misbehaviour::kCutLine, 1, "Timeout waiting for data"},
      {AscentSimStage::kTrack, Misbehaviour::kSilence, 2, "Timeout waiting for data"},
      {AscentSimStage::kTrack, Misbehaviour::kCutLine, 1, "Timeout waiting for data"},
      {AscentSimStage::kTrack, Misbehaviour::kGarbage, 2, "Data error (bad message ID)"},
  };
  for (const Case& c : cases) {
    AscentSim faulty;
    AscentSimScript script;
    script.flights.push_back(flight(1, 9, binary_log(1, true, 9, 40)));
    faulty.set_script(script);
    faulty.set_fault(c.stage, c.fault, c.nth);
    PortName = faulty.port_path();
    const size_t boxes = ui.boxes().size();
    EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1) << c.box;
    ASSERT_GT(ui.boxes().size(), boxes) << c.box;
    EXPECT_EQ(ui.boxes().back().text, c.box);
    EXPECT_EQ(track(), nullptr);
  }
}

TEST_F(AscentJobTest, ATruncatedRecordIsAFormatError) {
  AscentSimScript script;
  Bytes log = binary_log(1, true, 9, 3);
  log.resize(log.size() - 4);
  script.flights.push_back(flight(1, 9, log));
  sim.set_script(script);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1);
  EXPECT_TRUE(has_box("Truncated location record"));
}

TEST_F(AscentJobTest, PilotDataWithoutProgressIsBounded) {
  AscentSimScript script;
  script.flights.push_back(flight(1, 9, binary_log(1, true, 9, 3)));
  script.pilot_statuses = {1};
  sim.set_script(script);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1);
  EXPECT_TRUE(has_box("E510 Bad response"));
}

TEST_F(AscentJobTest, EraseCountsTheSectorsDown) {
  AscentSimScript script;
  script.sectors = 3;
  sim.set_script(script);
  ASSERT_EQ(run(JOB_ERASE_TRACK_LOG), 0);
  EXPECT_EQ(sim.commands({0x03, 0x02}), 3);
  EXPECT_EQ(sim.sectors(), 0);
  EXPECT_TRUE(ui.has_status("3 non-empty sectors left"));
  EXPECT_TRUE(ui.has_status("Tracklog data erased"));
  // Nothing left: nothing is sent.
  ASSERT_EQ(run(JOB_ERASE_TRACK_LOG), 0);
  EXPECT_EQ(sim.commands({0x03, 0x02}), 3);
  // An instrument that never erases is given up.
  script.erase_stuck = true;
  sim.set_script(script);
  EXPECT_EQ(run(JOB_ERASE_TRACK_LOG), -1);
  EXPECT_TRUE(has_box("Tracklog data not erased (3 non-empty sectors left)"));
  EXPECT_EQ(sim.commands({0x03, 0x02}), 3 + 50);
}

TEST_F(AscentJobTest, ASlowInstrumentStillServes) {
  AscentSimScript script;
  script.flights.push_back(flight(1, 9, binary_log(1, true, 9, 30)));
  script.byte_delay_us = 100;
  sim.set_script(script);
  sim.set_fault(AscentSimStage::kProduct, Misbehaviour::kAnswerOnlyRetry, 1);
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  ASSERT_NE(track(), nullptr);
  EXPECT_EQ(track()->size(), 30u);
}

}  // namespace
}  // namespace kestrix
