// The Magellan jobs as the program starts them: through the access function
// table, on their worker threads, over the real serial code, against the
// simulated receiver.
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "device/job_runner.h"
#include "drivers/driver_frame.h"
#include "drivers/magellan/magellan_driver.h"
#include "sim/magellan_sim.h"
#include "support/files.h"
#include "support/job_outcome.h"
#include "support/temp_folder.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::MagellanSim;
using sim::MagellanSimFault;
using sim::MagellanSimScript;
using sim::MagellanSimStage;

// The job's callback fills this shared record from the worker thread. The tests read it only after
// run() has waited for that callback.
testing::JobOutcome& outcome = testing::job_outcome();

// The base script, which tests copy and change. Its three track points cover a time with a
// fraction, a point marked V (no fix), and a negative altitude in feet. The second waypoint ends
// in a comma and so has an empty name. The expected values below are worked out from these lines.
MagellanSimScript receiver() {
  MagellanSimScript script;
  script.track_bodies = {
      "PMGNTRK,4551.432,N,00611.103,E,01234,M,101512.50,A,,150619",
      "PMGNTRK,4551.500,N,00611.200,E,01240,M,101513,V,,150619",
      "PMGNTRK,4551.532,N,00611.303,E,-0012,F,101514,A,TRACK,150619",
  };
  script.waypoint_bodies = {
      "PMGNWPL,4551.432,N,00611.103,E,0950,M,LAUNCH,Take off",
      "PMGNWPL,3330.000,S,07015.000,W,0620,M,TP01,",
  };
  return script;
}

// Each test gets its own simulator and box recorder, but the settings it touches are globals, so
// SetUp and TearDown have to leave them as other tests expect.
class MagellanJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    // The port and the command line are set after the reset, so nothing it clears can undo them.
    PortName = sim.port_path();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;  // one attempt
    // A shorter silence limit keeps the cases where the receiver stops from taking long. TearDown
    // puts 1000 back.
    MagellanSilenceMs = 300;
    sim.set_script(receiver());
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& box : ui.boxes())
        std::cerr << "box: " << box.text << " / " << box.caption << "\n";
      for (const auto& line : ui.status_lines()) std::cerr << "status: " << line << "\n";
      for (const auto& line : sim.lines()) std::cerr << "host: " << line << "\n";
    }
    // The worker has to be idle before the globals below are put back, because a job still running
    // could read them half changed.
    EXPECT_TRUE(gps_job_wait_idle(5000));
    MagellanSilenceMs = 1000;
    CompetitionMode = 0;
    driver_install_notify_hooks({});
    program_state_reset();
  }
  // Runs one job to its end and returns its result. If the job does not start, the start code
  // comes back at once, since no callback can then be expected. A callback that stays away for 20
  // seconds fails the test instead of hanging it.
  int run(JobKind kind, std::any data = {}, int count = 0) {
    // The callback can arrive before the worker has quite finished, so a second run in the same
    // test waits here first.
    EXPECT_TRUE(gps_job_wait_idle(5000));
    {
      std::lock_guard<std::mutex> lock(outcome.mutex);
      outcome.called = false;
      // 99 is neither 0 nor -1, so a job that never reports cannot pass for an expected result.
      // Clearing the data keeps a track from an earlier run from being taken for this one's.
      outcome.result = 99;
      outcome.data.reset();
    }
    GpsDriverBusy = true;
    int started = gps_job_start(nullptr, kind, PROTOCOL_MAGELLAN, 0, testing::record_job_outcome,
                                std::move(data), count);
    if (started != 0) return started;
    // The lock is held again when wait_for returns, so the result is read under the same mutex.
    // The predicate also covers a callback that came before the wait began.
    std::unique_lock<std::mutex> lock(outcome.mutex);
    EXPECT_TRUE(
        outcome.changed.wait_for(lock, std::chrono::seconds(20), [] { return outcome.called; }));
    return outcome.result;
  }
  // The pointer form of any_cast gives null when the data is empty or holds another type, so a
  // null here means that the job delivered no track.
  const TrackLog* track() const { return std::any_cast<TrackLog>(&outcome.data); }
  const WaypointArray* waypoints() const { return std::any_cast<WaypointArray>(&outcome.data); }
  bool has_box(const std::string& text) const {
    for (const auto& box : ui.boxes()) {
      if (box.text == text) return true;
    }
    return false;
  }
  // rfind with position 0 matches only at the start of a line, so callers can leave out the
  // parameters and the checksum.
  bool sent(const std::string& prefix) const {
    for (const std::string& line : sim.lines()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  MagellanSim sim;
  test::UiRecorder ui;
};

TEST_F(MagellanJobTest, TrackLogDownload) {
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  sim::LineSettings line = sim.pty().line_settings();
  EXPECT_EQ(line.baud_rate, 9600u);
  EXPECT_FALSE(line.ixon);
  EXPECT_FALSE(line.ixoff);
  const std::vector<std::string> lines = sim.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "$PMGNCMD,VERSION*28");
  EXPECT_EQ(lines[1], "$PMGNCMD,TRACK,2*23");
  EXPECT_FALSE(sent("$PMGNCMD,STOP"));  // the receiver ended the data itself
  ASSERT_NE(track(), nullptr);
  ASSERT_EQ(track()->size(), 2u);  // the point without a fix is passed over
  // Only the first kept point opens a segment. The point without a fix lay between the two, yet
  // dropping it does not start a new one.
  EXPECT_EQ((*track())[0].flags, uint32_t{TRACK_POINT_SEGMENT_START});
  EXPECT_EQ((*track())[1].flags, 0u);
  // Track altitudes are in decimetres: 1234 m gives 12340, and -12 ft is -3.6576 m, rounded to
  // -37.
  EXPECT_EQ((*track())[0].altitude_gnss, 12340);
  EXPECT_EQ((*track())[1].altitude_gnss, -37);                             // -12 ft
  EXPECT_EQ((*track())[1].time.seconds - (*track())[0].time.seconds, 1u);  // 12.50 rounds up
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_MAGELLAN);
  EXPECT_EQ(outcome.signature_state, 1);
  EXPECT_EQ(outcome.times_utc, 0);
  EXPECT_EQ(outcome.identity, "GPS 315, SW 3.14");
  EXPECT_EQ(outcome.product_line, "Magellan: 24");
  EXPECT_TRUE(ui.boxes().empty());
}

// An independent host downloads the same track from the simulated receiver;
// our driver must read the same points (it rounds the times' fractions to
// whole seconds, the other keeps them).
TEST_F(MagellanJobTest, TrackAgreesWithAnIndependentHost) {
  // The shell returns a nonzero status when the program is not installed, and the test is then
  // skipped, not failed.
  if (std::system("gpsbabel -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gpsbabel";
  // Points with a fix, in metres: the other host keeps points without a
  // fix and reads every altitude as metres.
  MagellanSimScript script = receiver();
  script.track_bodies.clear();
  // West longitudes and negative altitudes bring the signs into the comparison. The counters keep
  // two or three digits throughout, so the field widths stay fixed: latitude minutes run from
  // 51.600 to 51.619, altitudes from -10 to -29 m and seconds from 10.75 to 29.75.
  for (int i = 0; i < 20; ++i) {
    script.track_bodies.push_back("PMGNTRK,4551." + std::to_string(600 + i) + ",N,00611." +
                                  std::to_string(300 + i) + ",W,-00" + std::to_string(10 + i) +
                                  ",M,1016" + std::to_string(10 + i) + ".75,A,,150619");
  }
  sim.set_script(script);
  const kestrix::testing::ScopedTempFolder temp;
  const std::string out = temp.file("track.csv");
  // The time limit keeps a stuck transfer from blocking the test. The call returns only when the
  // other host has ended, so the two hosts never share the port.
  const std::string command = "timeout 20 gpsbabel -t -i magellan -f " + sim.port_path() +
                              " -o unicsv -F " + out + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::istringstream csv(kestrix::testing::read_whole_file(out));
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  ASSERT_NE(track(), nullptr);
  std::string line;
  std::getline(csv, line);  // the header
  size_t n = 0;
  while (std::getline(csv, line)) {
    int no, year, month, day, hour, minute;
    double lat, lon, alt, second;
    // sscanf counts the fields it converted, so fewer than 10 means a line of another shape and
    // the values must not be used.
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%d/%d/%d,%d:%d:%lf", &no, &lat, &lon, &alt,
                          &year, &month, &day, &hour, &minute, &second),
              10)
        << line;
    // Checked before the index is used, as the other host may have more points than the driver.
    ASSERT_LT(n, track()->size());
    const TrackPoint& ours = (*track())[n++];
    GeoRad at;
    semicircles_to_radians(ours.position, at);
    // The tolerance of 1e-6 degrees lies above one semicircle step (about 8.4e-8) and below the
    // last digit of the minutes (0.001 minute is about 1.7e-5), so a wrong last digit still shows.
    EXPECT_NEAR(at.latitude / kRadiansPerDegree, lat, 1e-6) << line;
    EXPECT_NEAR(at.longitude / kRadiansPerDegree, lon, 1e-6) << line;
    EXPECT_NEAR(ours.altitude_gnss / 10.0, alt, 0.2) << line;
    // Their time is taken to the full minute and the rounded seconds are compared apart, so 10.75
    // has to match 11, and a value rounding to 60 would still work.
    const int64_t theirs = calendar_to_seconds(year, month, day, hour, minute, 0);
    EXPECT_EQ(int64_t{ours.time.seconds} - theirs, static_cast<int64_t>(std::lround(second)))
        << line;
  }
  // The loop only proves that their points are among ours. This catches extra points in our track.
  EXPECT_EQ(n, track()->size());
}

TEST_F(MagellanJobTest, OldFirmwareIsRefusedBeforeTheTrackIsAsked) {
  MagellanSimScript script = receiver();
  // 3.13 is the last version below the limit for model 24. The model is known from the version
  // answer, so the refusal has to come before any track request goes out.
  script.version_body = "PMGNVER,24,3.13,GPS 315";
  sim.set_script(script);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1);
  EXPECT_TRUE(has_box("E200 Model does not support time in track log"));
  EXPECT_FALSE(sent("$PMGNCMD,TRACK"));
}

// Every misbehaviour ends the job as a failure with its box (or none where
// the receiver simply stopped), never hangs, and leaves no track.
TEST_F(MagellanJobTest, MisbehavioursOfTheTrackTransfer) {
  // A row gives the fault, the box expected and whether the driver must tell the receiver to stop.
  // In the version stage no stop is expected. In the track stage a transfer that dries up is
  // stopped without a box, while a bad checksum gives a box and no stop.
  struct Case {
    MagellanSimStage stage;
    MagellanSimFault fault;
    int index;
    std::string box;  // empty: none
    bool stop_sent;
  };
  const Case cases[] = {
      {MagellanSimStage::kVersion, MagellanSimFault::kSilence, 1, "No valid response from GPS",
       false},
      {MagellanSimStage::kVersion, MagellanSimFault::kBadChecksum, 1, "No valid response from GPS",
       false},
      {MagellanSimStage::kTrack, MagellanSimFault::kSilence, 1, "", true},
      {MagellanSimStage::kTrack, MagellanSimFault::kGarbage, 1, "", true},
      {MagellanSimStage::kTrack, MagellanSimFault::kCutLine, 1, "", true},
      {MagellanSimStage::kTrack, MagellanSimFault::kBadChecksum, 1, "E206 Format error 3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    // All the cases share one simulator, so each also shows that a job can run after a failed one.
    // The record is cleared because sent() searches every line kept.
    sim.clear_record();
    // The boxes are not cleared between cases, so the new ones are counted from here.
    const size_t before = ui.boxes().size();
    sim.set_fault(c.stage, c.fault, c.index);
    EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1);
    EXPECT_EQ(track(), nullptr);
    const auto boxes = ui.boxes();
    if (c.box.empty()) {
      EXPECT_EQ(boxes.size(), before);
    } else {
      ASSERT_EQ(boxes.size(), before + 1);
      EXPECT_EQ(boxes.back().text, c.box);
    }
    if (c.stop_sent) {
      // The job may report before the simulator has read the stop line, so the check waits for it.
      EXPECT_TRUE(sim.wait_line("$PMGNCMD,STOP", 2000));
    } else {
      EXPECT_FALSE(sent("$PMGNCMD,STOP"));
    }
  }
}

TEST_F(MagellanJobTest, AReceiverLeftInHandshakeModeGivesAFailedDownload) {
  MagellanSimScript script = receiver();
  // The driver has to end this like a transfer that fell silent: failure, no track, and a stop
  // command.
  script.handshake = true;
  sim.set_script(script);
  EXPECT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), -1);
  EXPECT_EQ(track(), nullptr);
  EXPECT_TRUE(sim.wait_line("$PMGNCMD,STOP", 2000));
}

TEST_F(MagellanJobTest, ASlowReceiverIsReadToTheEnd) {
  MagellanSimScript script = receiver();
  // A track sentence of 64 bytes then takes about 96 ms, so the driver must read on across many
  // small gaps without taking them for the 300 ms of silence.
  script.byte_delay_us = 1500;  // about 6 characters per 10 ms
  sim.set_script(script);
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  ASSERT_NE(track(), nullptr);
  EXPECT_EQ(track()->size(), 2u);
}

TEST_F(MagellanJobTest, CompetitionModeReadsThePilotIdsFirst) {
  // Static, so the hook below can use it without a capture. It outlives one run of the test, hence
  // the clear. The hook fills it during the job, and the test reads it after run() has returned.
  static std::vector<std::string> seen;
  seen.clear();
  DriverNotifyHooks hooks;
  hooks.pilot_id_from_waypoint = [](GpsJob& job, const std::string& id, const GeoRad&) {
    seen.push_back(id);
    // Set on the second waypoint only. Finding it in the outcome shows that a change the hook
    // makes to the job reaches the result.
    if (id == "TP01") job.comp_id = 1;
  };
  driver_install_notify_hooks(hooks);
  CompetitionMode = 1;
  ASSERT_EQ(run(JOB_DOWNLOAD_TRACK_LOG), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"LAUNCH", "TP01"}));
  EXPECT_EQ(outcome.comp_id, 1);
  const std::vector<std::string> lines = sim.lines();
  ASSERT_GE(lines.size(), 3u);
  // The order matters: version first, then the waypoints that may name the pilot, then the track.
  EXPECT_EQ(lines[1], "$PMGNCMD,WAYPOINT*71");
  EXPECT_EQ(lines[2], "$PMGNCMD,TRACK,2*23");
  ASSERT_NE(track(), nullptr);
}

TEST_F(MagellanJobTest, WaypointDownload) {
  ASSERT_EQ(run(JOB_DOWNLOAD_WAYPOINTS), 0);
  ASSERT_NE(waypoints(), nullptr);
  ASSERT_EQ(waypoints()->size(), 2u);
  EXPECT_EQ((*waypoints())[0].id, "LAUNCH");
  EXPECT_EQ((*waypoints())[0].name, "Take off");
  // Waypoint altitudes are whole metres, unlike the decimetres of track points.
  EXPECT_EQ((*waypoints())[0].altitude, 950);
  EXPECT_EQ((*waypoints())[1].name, "");

  // A receiver that holds none, and one whose waypoint breaks the checksum.
  MagellanSimScript script = receiver();
  script.waypoint_bodies.clear();
  sim.set_script(script);
  EXPECT_EQ(run(JOB_DOWNLOAD_WAYPOINTS), -1);
  // Has to be checked before the next run, which does put up a box.
  EXPECT_TRUE(ui.boxes().empty());  // nothing came: no box, but a failure
  sim.set_script(receiver());
  sim.set_fault(MagellanSimStage::kWaypoints, MagellanSimFault::kBadChecksum, 2);
  EXPECT_EQ(run(JOB_DOWNLOAD_WAYPOINTS), -1);
  EXPECT_TRUE(has_box("E305 Format error 3"));
  // A download that fails hands over no partial list.
  EXPECT_EQ(waypoints(), nullptr);
}

// Converts degrees to semicircles, where 180 degrees is 2^31: -33.5 becomes -399670568. Exactly
// +180 would not fit in int32_t, so callers must stay below it.
Waypoint waypoint_at(double lat, double lon, int altitude, std::string id, std::string name) {
  Waypoint w;
  w.position.latitude = static_cast<int32_t>(std::lround(lat / 180.0 * 2147483648.0));
  w.position.longitude = static_cast<int32_t>(std::lround(lon / 180.0 * 2147483648.0));
  w.altitude = altitude;
  w.id = std::move(id);
  w.name = std::move(name);
  return w;
}

TEST_F(MagellanJobTest, WaypointUploadIsReadBackByAnIndependentReader) {
  // The second waypoint holds what would break a sentence: a negative altitude, and a name with a
  // comma, a line end and a whole command.
  WaypointArray list{waypoint_at(-33.5, -70.25, 620, "TP01", "Turn"),
                     waypoint_at(45.857, 6.185, -10, "LOW", "Below, sea\r\n$PMGNCMD,STOP")};
  ASSERT_EQ(run(JOB_UPLOAD_WAYPOINTS, std::any(list), 2), 0);
  // The closing command follows the waypoints on the line, so once it has been read they are all
  // in the record.
  EXPECT_TRUE(sim.wait_line("$PMGNCMD,END*3D", 2000));
  std::vector<std::string> uploaded;
  for (const std::string& line : sim.lines()) {
    if (line.rfind("$PMGNWPL", 0) == 0) uploaded.push_back(line);
  }
  ASSERT_EQ(uploaded.size(), 2u);
  EXPECT_EQ(uploaded[0].substr(0, uploaded[0].find('*')),
            "$PMGNWPL,3330.000,S,07015.000,W,0620,M,TP01,Turn");
  // 45.857 degrees is 45 degrees and 51.420 minutes. The altitude -10 is sent as 0000, and the
  // name loses its comma, line end and dollar sign but keeps its blank.
  EXPECT_EQ(uploaded[1].substr(0, uploaded[1].find('*')),
            "$PMGNWPL,4551.420,N,00611.100,E,0000,M,LOW,Below seaPMGNCMDSTOP");
  EXPECT_FALSE(sent("$PMGNCMD,STOP"));

  // Returns without marking a skip, because the checks above have already counted.
  if (std::system("gpsbabel -V >/dev/null 2>&1") != 0) return;
  const kestrix::testing::ScopedTempFolder temp;
  std::string file_text;
  // The recorded lines come without their line ends, which the file needs again.
  for (const std::string& line : uploaded) file_text += line + "\r\n";
  const std::string in = temp.file("upload.txt"), out = temp.file("upload.csv");
  kestrix::testing::write_whole_file(in, file_text);
  const std::string command =
      "gpsbabel -i magellan -f " + in + " -o unicsv -F " + out + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string csv = kestrix::testing::read_whole_file(out);
  EXPECT_NE(csv.find("-33.500000,-70.250000,\"TP01\",620.0"), std::string::npos) << csv;
  EXPECT_NE(csv.find("45.857000,6.185000,\"LOW\",0.0"), std::string::npos) << csv;
}

}  // namespace
}  // namespace kestrix
