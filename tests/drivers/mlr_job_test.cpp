// The MLR family jobs through the access-function table, over the real
// serial code, against the simulated instrument that follows the baud
// switches: track logs, binary and listening waypoint downloads, the upload,
// the competition pre-read and the misbehaviours.
#include <gtest/gtest.h>

#include <any>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "drivers/mlr/mlr_driver.h"
#include "sim/mlr_sim.h"
#include "support/job_outcome.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::MlrSim;
using sim::MlrSimFault;
using sim::MlrSimScript;
using testing::JobOutcome;

JobOutcome& outcome = testing::job_outcome();

// Unlike the simulator, which each test makes with its own script, the timing and the settings are
// global and are put back in TearDown.
class MlrJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;  // one attempt
    // Short waits keep the failing cases quick. An empty MlrTiming in TearDown brings the default
    // values back.
    MlrTiming timing;
    timing.answer_ms = 600;
    timing.silence_ms = 1000;
    timing.before_switch_ms = 50;
    timing.before_stop_ms = 20;
    timing.between_sentences_ms = 10;
    mlr_set_timing(timing);
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& box : ui.boxes())
        std::cerr << "box: " << box.text << " / " << box.caption << "\n";
      for (const auto& line : ui.status_lines()) std::cerr << "status: " << line << "\n";
    }
    // The timing and settings below may only change once no worker can still be using them.
    EXPECT_TRUE(gps_job_wait_idle(5000));
    mlr_set_timing({});
    CompetitionMode = 0;
    program_state_reset();
  }
  // Runs one job against the given instrument and returns its result, or the start code if it did
  // not start. The protocol is chosen per call because the variants differ in baud rate and in how
  // they fetch waypoints.
  int run(MlrSim& instrument, JobKind kind, ProtocolType protocol, std::any data = {},
          int count = 0) {
    EXPECT_TRUE(gps_job_wait_idle(5000));
    // Set after the wait, so a job still ending cannot see the port change under it.
    PortName = instrument.port_path();
    outcome.reset();
    GpsDriverBusy = true;
    const int started = gps_job_start(nullptr, kind, protocol, 0, testing::record_job_outcome,
                                      std::move(data), count);
    if (started != 0) return started;
    EXPECT_TRUE(outcome.wait(std::chrono::seconds(20)));
    return outcome.result;
  }
  // The lines the instrument has read, once it has read `count` of them.
  std::vector<std::string> lines_after(const MlrSim& instrument, size_t count) {
    // The job can report before the instrument has read its last command, so this polls for up to
    // 2 seconds (200 times 10 ms). If too few lines came they are returned as they are, and the
    // caller's own check fails.
    for (int i = 0; i < 200 && instrument.lines().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return instrument.lines();
  }
  const TrackLog* track() const { return std::any_cast<TrackLog>(&outcome.data); }
  const WaypointArray* waypoints() const { return std::any_cast<WaypointArray>(&outcome.data); }
  bool has_box(const std::string& text) const {
    for (const auto& box : ui.boxes()) {
      if (box.text == text) return true;
    }
    return false;
  }
  test::UiRecorder ui;
};

TEST_F(MlrJobTest, TrackLogAt38400WithTheSwitchBack) {
  MlrSim instrument;
  ASSERT_EQ(run(instrument, JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MLR), 0);
  EXPECT_EQ(lines_after(instrument, 4),
            (std::vector<std::string>{"$PMLR,26,01,01,0339", "$PMLR,06,00,02A9",
                                      "$PMLR,24,02,0101,0399", "$PMLR,06,00,02A9"}));
  // The last stop is read at 4800 as well, so the line is back at its base rate when the job ends.
  EXPECT_EQ(instrument.line_rates(), (std::vector<uint32_t>{4800, 4800, 4800, 4800}));
  EXPECT_FALSE(instrument.pty().line_settings().ixon);
  ASSERT_NE(track(), nullptr);
  ASSERT_EQ(track()->size(), 60u);
  EXPECT_EQ((*track())[0].time.seconds, 1373000000u - 315100800u);  // SP24 2.72: not corrected
  // Only the first of the 60 points opens a segment.
  EXPECT_EQ((*track())[0].flags, 1u);
  EXPECT_EQ((*track())[1].flags, 0u);
  // In decimetres, so 1559 m.
  EXPECT_EQ((*track())[59].altitude_gnss, 15590);
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_MLR);
  EXPECT_EQ(outcome.times_utc, 1);
  EXPECT_EQ(outcome.signature_state, 1);
  EXPECT_EQ(outcome.model, "MLR");
  EXPECT_EQ(outcome.identity, "MLR SP24XC");
  EXPECT_EQ(outcome.product_line, "MLR: 123456");
  EXPECT_TRUE(ui.has_status("60 points received"));
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(MlrJobTest, Sp24TimesAndThe38400Variant) {
  MlrSimScript script;
  script.fields[0] = "SP24XC";
  // One step below the 2.72 of the test above. The first point's time is then expected 14 seconds
  // earlier than there.
  script.fields[3] = "2.71";
  MlrSim sp24(script);
  ASSERT_EQ(run(sp24, JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MLR_38400), 0);
  // Identified at 38400; no switch on this variant.
  lines_after(sp24, 4);
  // The stop commands also go out at 38400, so this variant never leaves the rate it starts with.
  EXPECT_EQ(sp24.line_rates(), (std::vector<uint32_t>{38400, 38400, 38400, 38400}));
  ASSERT_NE(track(), nullptr);
  EXPECT_EQ((*track())[0].time.seconds, 1373000000u - 315100800u - 14);
}

TEST_F(MlrJobTest, Misbehaviours) {
  struct Case {
    MlrSimFault fault;
    std::string box;
  };
  // Silence and a line cut short both end in the same timeout, since neither brings the rest of
  // the data. An instrument that never answers fails earlier, before any track is asked for.
  const Case cases[] = {
      {MlrSimFault::kSilence, "E210 Track log data timeout"},
      {MlrSimFault::kCutLine, "E210 Track log data timeout"},
      {MlrSimFault::kBadChecksum, "E208 Format error 2"},
      {MlrSimFault::kSkipRecord, "E206 Bad track point sequence"},
      {MlrSimFault::kSecondStart, "E203 Bad sentence type sequence"},
      {MlrSimFault::kNoAnswer, "No valid response from GPS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    MlrSimScript script;
    script.fault = c.fault;
    // A new instrument for each case starts with an empty record, so the line counts below hold
    // for that case alone.
    MlrSim instrument(script);
    EXPECT_EQ(run(instrument, JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MLR), -1);
    EXPECT_TRUE(has_box(c.box));
    EXPECT_EQ(track(), nullptr);
    // The instrument is stopped at its base rate whatever happened.
    const auto lines = lines_after(instrument, c.fault == MlrSimFault::kNoAnswer ? 2 : 4);
    // Guards the calls to back(), which are not allowed on an empty list.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "$PMLR,06,00,02A9");
    EXPECT_EQ(instrument.line_rates().back(), 4800u);
  }
}

TEST_F(MlrJobTest, GarbageAndASlowInstrumentStillGiveTheLog) {
  for (MlrSimFault fault : {MlrSimFault::kGarbage, MlrSimFault::kSlow}) {
    MlrSimScript script;
    script.fault = fault;
    MlrSim instrument(script);
    ASSERT_EQ(run(instrument, JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MLR), 0);
    ASSERT_NE(track(), nullptr);
    // The full 60 points: noise must not cost a record, and slow data must not be taken for a
    // timeout.
    EXPECT_EQ(track()->size(), 60u);
  }
}

TEST_F(MlrJobTest, BinaryWaypoints) {
  MlrSim instrument;
  ASSERT_EQ(run(instrument, JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_MLR_FAST), 0);
  ASSERT_NE(waypoints(), nullptr);
  ASSERT_EQ(waypoints()->size(), 3u);
  EXPECT_EQ((*waypoints())[1].id, "LZ");
  EXPECT_EQ((*waypoints())[1].altitude, 901);
  // The waypoint request differs from the track request in its 0301. No wait is needed, as the
  // instrument must have read the request to answer it.
  EXPECT_EQ(instrument.lines()[2], "$PMLR,24,02,0301,039B");
}

TEST_F(MlrJobTest, ListeningWaypointsEndAfterOneRound) {
  MlrSim instrument;
  // Has to be set before the job starts. The instrument then offers its waypoints as text
  // sentences and the driver listens.
  instrument.set_listening(true);
  ASSERT_EQ(run(instrument, JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_MLR), 0);
  ASSERT_NE(waypoints(), nullptr);
  // Exactly three, so nothing that comes after the first round is added to the list.
  ASSERT_EQ(waypoints()->size(), 3u);
  EXPECT_EQ((*waypoints())[0].id, "LAUNCH");
  EXPECT_EQ((*waypoints())[0].name, "Top of the hill");
  EXPECT_TRUE(ui.has_status("Waypoints read (3)"));

  MlrSimScript script;
  script.fault = MlrSimFault::kSilence;
  // A listening job has no request that could go unanswered, so only the timeout can end it when
  // nothing comes.
  MlrSim silent(script);
  silent.set_listening(true);
  EXPECT_EQ(run(silent, JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_MLR), -1);
  EXPECT_TRUE(has_box("E310 Waypoint data timeout"));
}

TEST_F(MlrJobTest, UploadSendsOneSentencePerWaypoint) {
  WaypointArray list(2);
  list[0].id = "ABC";
  list[0].name = "Summit";
  // The conversion returns an optional. Both values are in range, so reading it directly is
  // allowed here.
  list[0].position = {*degrees_to_semicircles(45.5, true), *degrees_to_semicircles(-7.25, false)};
  list[1].id = "LZ";
  MlrSim instrument;
  ASSERT_EQ(run(instrument, JOB_UPLOAD_WAYPOINTS, PROTOCOL_MLR, list, 2), 0);
  std::vector<std::string> sent;
  for (const std::string& line : lines_after(instrument, 4)) {
    // The record holds lines without their ends, so they are added again to compare with the whole
    // sentence.
    if (line.rfind("$GPWPL", 0) == 0) sent.push_back(line + "\r\n");
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], mlr_gpwpl_sentence(list[0]));
  // 45.5 degrees is written 4530.000 and -7.25 is 00715.000 with W. The id is filled with blanks
  // to six characters before the 0.
  EXPECT_EQ(sent[0].substr(0, 37), "$GPWPL,4530.000,N,00715.000,W,ABC   0");
}

TEST_F(MlrJobTest, CompetitionModeReadsTheWaypointsFirstExceptOnDigifly) {
  CompetitionMode = 1;
  MlrSim mlr;
  ASSERT_EQ(run(mlr, JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MLR), 0);
  const std::vector<std::string> lines = lines_after(mlr, 6);
  ASSERT_GE(lines.size(), 6u);
  // The waypoint request comes before the track request, with one line between them, so the pilot
  // is looked for first.
  EXPECT_EQ(lines[2], "$PMLR,24,02,0301,039B");
  EXPECT_EQ(lines[4], "$PMLR,24,02,0101,0399");
  ASSERT_NE(track(), nullptr);
  EXPECT_EQ(track()->size(), 60u);

  MlrSimScript script;
  // The name alone marks the instrument as a Digifly. Its third line is already the track request,
  // so the waypoints were not asked for, although competition mode is still on.
  script.fields[0] = "DGIFLY AIR";
  MlrSim digifly(script);
  ASSERT_EQ(run(digifly, JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MLR), 0);
  EXPECT_EQ(digifly.lines()[2], "$PMLR,24,02,0101,0399");
  EXPECT_EQ(outcome.model, "Digifly");
}

}  // namespace
}  // namespace kestrix
