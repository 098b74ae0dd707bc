// The DSX driver through the real serial layer against the simulated
// instrument on a pseudo-terminal, as whole jobs through the access
// function table.
#include "drivers/dsx/dsx_driver.h"

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_buffer.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "drivers/driver_frame.h"
#include "sim/brauniger_sim.h"
#include "sim/dsx_sim.h"
#include "support/job_outcome.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::DsxSim;
using sim::DsxSimFault;
using sim::DsxSimRequest;
using sim::DsxSimScript;
using sim::DsxSimTrack;
using test::UiRecorder;

// Compares the whole text of a box exactly and ignores its caption, so an expected text must match
// word for word.
bool has_box(const UiRecorder& ui, const std::string& text) {
  for (const auto& box : ui.boxes()) {
    if (box.text == text) return true;
  }
  return false;
}

// Serves the failure messages: when an expectation does not hold, the boxes the driver raised
// usually tell why.
std::string box_texts(const UiRecorder& ui) {
  std::string all;
  for (const auto& box : ui.boxes()) all += "[" + box.caption + ": " + box.text + "]";
  return all;
}

// The record count is set to the number of points, so the list entry and the track text agree.
// With signed_track false the text carries no G record.
DsxSimTrack track(int number, int first_seconds, int points, bool signed_track = true) {
  DsxSimTrack t;
  t.number = number;
  t.records = points;
  t.igc = sim::brauniger_sim_igc("140723", first_seconds, points, signed_track);
  return t;
}

// One outcome shared by all tests in this file, not a fixture member. It holds the values of the
// last job until download() resets it.
testing::JobOutcome& outcome = testing::job_outcome();

class DsxDriverTest : public ::testing::Test {
 protected:
  // The driver's settings are globals, so every test begins from a reset program state and ends by
  // putting back what it changed.
  void SetUp() override {
    program_state_reset();
    gps_job_runner_init();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;  // one wake-up
    // Shorter waits keep the silent cases quick. TearDown sets both back to 10000 and 2000.
    DsxTrackFirstByteMs = 2000;
    DsxTrackSilenceMs = 400;
  }
  void TearDown() override {
    // A job still running could read the globals restored below, so the runner has to be idle
    // first.
    EXPECT_TRUE(gps_job_wait_idle(10000));
    DsxTrackFirstByteMs = 10000;
    DsxTrackSilenceMs = 2000;
    program_state_reset();
  }
  // Runs one download to its end and returns the driver's result. 99 means the job did not start,
  // a value no test expects. EXPECT is used throughout because ASSERT macros need a function
  // returning void.
  int download(DsxSim& instrument) {
    EXPECT_TRUE(gps_job_wait_idle(10000));
    // Must come before the start, or wait() could return on the outcome of an earlier download.
    outcome.reset();
    PortName = instrument.port_path();
    // The caller marks the driver busy before starting a job; write_settings() checks that the
    // flag is clear again at the end.
    GpsDriverBusy = true;
    const int started = gps_job_start(nullptr, JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_DSX, 0,
                                      testing::record_job_outcome, {}, 0);
    EXPECT_EQ(started, 0);
    if (started != 0) return 99;
    EXPECT_TRUE(outcome.wait());
    return outcome.result;
  }
  // The settings write as the menu starts it: no callback; the job's end.
  void write_settings(DsxSim& instrument) {
    EXPECT_TRUE(gps_job_wait_idle(10000));
    PortName = instrument.port_path();
    GpsDriverBusy = true;
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_EQ(gps_job_start(nullptr, JOB_WRITE_SETTINGS, PROTOCOL_DSX, 0, nullptr, {}, 0), 0);
    // With no callback, the idle runner is the sign that the job has ended.
    EXPECT_TRUE(gps_job_wait_idle(20000));
    EXPECT_FALSE(GpsDriverBusy);
  }
  UiRecorder ui;
};

TEST_F(DsxDriverTest, SessionAtTwoRatesAndTheLastEntryByDefault) {
  DsxSimScript script;
  script.tracks = {track(7, 36000, 12), track(12, 40000, 30)};
  // Extra text after the record count must not disturb the parsing of the entry.
  script.tracks[1].list_tail = " 14.07.23 11:06";
  DsxSim instrument(script);
  ASSERT_EQ(download(instrument), 1) << box_texts(ui);
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_DSX);
  EXPECT_EQ(outcome.signature_state, 1);
  // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
  // payload fails the next line cleanly.
  const TrackLog* points = std::any_cast<TrackLog>(&outcome.data);
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(points->size(), 30u);
  ASSERT_TRUE(outcome.igc.valid);
  // The text is kept up to and including the CR of the end line; what follows that CR is not part
  // of it.
  EXPECT_EQ(outcome.igc.text, script.tracks[1].igc + "ZZZZ\r");
  EXPECT_EQ(outcome.igc.maker, "FLY");
  EXPECT_EQ(instrument.commands(), (std::vector<std::string>{"V1", "V4", "FL", "F012", "V0"}));
  // V4 still goes out at 9600 and FL is the first command at 38400, so the rate changes between
  // these two and stays there until the closing V0.
  EXPECT_EQ(instrument.command_rates(), (std::vector<uint32_t>{9600, 9600, 38400, 38400, 38400}));
  EXPECT_TRUE(instrument.wrong_rate_commands().empty());
  EXPECT_TRUE(ui.has_status("2 tracks in track list found"));
}

TEST_F(DsxDriverTest, TrackNumbersAndTheDialog) {
  DsxSimScript script;
  script.tracks = {track(7, 36000, 12), track(8, 38000, 14), track(9, 40000, 16)};
  DsxSim instrument(script);
  // TRACK=1 is the second line: the entry before the last.
  CommandLine->track_list[0] = 1;
  ASSERT_EQ(download(instrument), 1);
  // V1, V4 and FL come first in every session, so index 3 is the track request.
  EXPECT_EQ(instrument.commands()[3], "F008");
  // Counting starts at the last entry: 0 is track 9, 1 is track 8 and 2 is track 7. With three
  // tracks, 3 is past the end.
  CommandLine->track_list[0] = 3;
  EXPECT_EQ(download(instrument), -1);
  EXPECT_TRUE(has_box(ui, "No track chosen"));

  // Without a command line the dialog lists the last entry first.
  CommandLine.reset();
  std::vector<std::string> shown;
  std::string title;
  {
    // The handler applies only inside this block. It answers 2, the third line shown, which is
    // track 7 and must lead to F007.
    ScopedDialogHandler<DsxTrackListRequest> dialog([&](const DsxTrackListRequest& request) {
      shown = request.lines;
      title = request.title;
      return 2;
    });
    ASSERT_EQ(download(instrument), 1);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"009       16", "008       14", "007       12"}));
  EXPECT_EQ(title, "Track List (" + instrument.port_path() + ", DSX)");
  EXPECT_EQ(instrument.commands().back(), "V0");
  EXPECT_EQ(instrument.commands()[instrument.commands().size() - 2], "F007");
  // Cancel: nothing is requested, the session is closed.
  const size_t before = instrument.commands().size();
  {
    ScopedDialogHandler<DsxTrackListRequest> dialog([](const DsxTrackListRequest&) { return -1; });
    EXPECT_EQ(download(instrument), -1);
  }
  // The simulator's command log runs on across sessions, so only the part added since the count
  // was taken is compared.
  const std::vector<std::string> after = instrument.commands();
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<long>(before), after.end()),
            (std::vector<std::string>{"V1", "V4", "FL", "V0"}));
}

TEST_F(DsxDriverTest, CompetitionModeHasNoPilotIds) {
  CompetitionMode = 1;
  DsxSimScript script;
  script.tracks = {track(1, 36000, 12)};
  DsxSim instrument(script);
  EXPECT_EQ(download(instrument), 1);
  // Set back before the last check. The expectations here do not leave the test early, so this
  // line is always reached.
  CompetitionMode = 0;
  EXPECT_EQ(outcome.comp_id, -1);
}

TEST_F(DsxDriverTest, Faults) {
  // Result 1 is a signed track, 0 an unsigned one and -1 a failure. A null box means that no box
  // text is checked for that case.
  struct Case {
    DsxSimFault fault;
    DsxSimRequest request;
    int result;
    const char* box;
  } cases[] = {
      {DsxSimFault::kSilence, DsxSimRequest::kWake, -1, "No valid response from GPS"},
      {DsxSimFault::kGarbage, DsxSimRequest::kWake, -1, "No valid response from GPS"},
      {DsxSimFault::kCutLine, DsxSimRequest::kWake, -1, "No valid response from GPS"},
      {DsxSimFault::kGarbage, DsxSimRequest::kTrackList, -1, "E505 Format error 1"},
      {DsxSimFault::kCutLine, DsxSimRequest::kTrack, -1, "E208 Track log transfer cut off"},
      {DsxSimFault::kGarbage, DsxSimRequest::kTrack, -1, nullptr},
      {DsxSimFault::kSilence, DsxSimRequest::kTrack, -1, nullptr},
      {DsxSimFault::kSlow, DsxSimRequest::kTrack, 1, nullptr},
      {DsxSimFault::kNoEndLine, DsxSimRequest::kTrack, 1,
       "Track log end (ZZZZ) not received: the track may be incomplete"},
  };
  for (const Case& c : cases) {
    DsxSimScript script;
    script.tracks = {track(1, 36000, 120)};
    DsxSim instrument(script);
    instrument.set_fault(c.fault, c.request);
    // A new recorder for each case, so a box from an earlier fault cannot satisfy this one.
    UiRecorder recorder;
    EXPECT_EQ(download(instrument), c.result) << static_cast<int>(c.fault) << box_texts(recorder);
    if (c.box) {
      EXPECT_TRUE(has_box(recorder, c.box)) << c.box << " " << box_texts(recorder);
    }
    // A failed transfer must hand over neither points nor IGC text, even if part of the track had
    // already arrived.
    if (c.result < 0) {
      EXPECT_FALSE(outcome.data.has_value());
      EXPECT_FALSE(outcome.igc.valid);
    }
    // The session is closed whenever it was opened.
    const std::vector<std::string> commands = instrument.commands();
    // When the wake-up fails there is at most one command in the log and no session to close.
    if (commands.size() > 1) {
      EXPECT_EQ(commands.back(), "V0");
    }
  }
  // A track without G record: signature state 0 and the warning.
  DsxSimScript unsigned_script;
  unsigned_script.tracks = {track(1, 36000, 12, false)};
  DsxSim instrument(unsigned_script);
  UiRecorder recorder;  // the loop's recorders are gone
  EXPECT_EQ(download(instrument), 0);
  EXPECT_EQ(outcome.signature_state, 0);
  EXPECT_TRUE(has_box(recorder, "No G-records found"));
  // Two-digit track numbers in the list: format error 1.
  DsxSimScript bad_list;
  // Replaces the generated list. The blank after "01" stands where the third digit is due.
  bad_list.list_text = "01 recs n.000012\r\n";
  DsxSim listing(bad_list);
  EXPECT_EQ(download(listing), -1);
  EXPECT_TRUE(has_box(recorder, "E505 Format error 1"));
}

TEST_F(DsxDriverTest, PilotDataWritesOnlyWhatChanged) {
  DsxSimScript script;
  // The double blank in the first field and the overlong fifth do not survive the trip through the
  // dialog unaltered. Neither may count as a change.
  script.fields = {"Jane  Pilot", "42", "12345", "Glider One", "A sponsor name too long"};
  DsxSim instrument(script);
  std::array<std::string, 5> shown_read;
  {
    ScopedDialogHandler<DsxPilotDialogRequest> dialog([&](const DsxPilotDialogRequest& request) {
      shown_read = request.read;
      DsxPilotEdit edit;
      // Fills every field with what an untouched dialog would return; the test then alters fields
      // 2 and 4 on top of that.
      for (int field = 1; field <= 5; ++field) {
        edit.edited[static_cast<size_t>(field - 1)] = dsx_pilot_value_edited(
            dsx_pilot_value_shown(field, request.read[static_cast<size_t>(field - 1)]));
      }
      edit.edited[1] = "43";
      // If the CR were sent as it is, it would end the command early and V0 would follow as a
      // command of its own. It has to arrive as a blank within one H4 write.
      edit.edited[3] = "Glider\rV0";
      return std::optional<DsxPilotEdit>(edit);
    });
    write_settings(instrument);
  }
  EXPECT_EQ(shown_read[0], "Jane  Pilot");
  const std::vector<sim::DsxSim::Write> writes = instrument.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].command, "H243");
  EXPECT_EQ(writes[1].command, "H4Glider V0");
  // The driver pauses about a second between two writes; 950 leaves some tolerance for the timing.
  EXPECT_GE(writes[1].gap_ms, 950);
  EXPECT_EQ(instrument.commands().back(), "V0");
  EXPECT_TRUE(ui.has_status("Data sent"));
  EXPECT_EQ(dsx_pilot_data().edited[1], "43");

  // Only the telephone number: just "C1...".
  DsxSim phone(script);
  {
    ScopedDialogHandler<DsxPilotDialogRequest> dialog([&](const DsxPilotDialogRequest& request) {
      DsxPilotEdit edit;
      for (int field = 1; field <= 5; ++field) {
        edit.edited[static_cast<size_t>(field - 1)] = dsx_pilot_value_edited(
            dsx_pilot_value_shown(field, request.read[static_cast<size_t>(field - 1)]));
      }
      edit.telephone = "+41 79 000";
      return std::optional<DsxPilotEdit>(edit);
    });
    write_settings(phone);
  }
  ASSERT_EQ(phone.writes().size(), 1u);
  EXPECT_EQ(phone.writes()[0].command, "C1+41 79 000");

  // Cancel, or a hidden run without anybody: nothing is written.
  DsxSim cancelled(script);
  // No dialog handler is registered at this point, which has the same effect as Cancel. The
  // session is still closed with V0.
  write_settings(cancelled);
  EXPECT_TRUE(cancelled.writes().empty());
  EXPECT_EQ(cancelled.commands().back(), "V0");

  // A field that never answers: the box, nothing written.
  DsxSim silent(script);
  // Only field 3 stays silent, so the failure comes in the middle of reading the fields.
  silent.set_fault(DsxSimFault::kSilence, DsxSimRequest::kField, 3);
  UiRecorder recorder;
  write_settings(silent);
  EXPECT_TRUE(has_box(recorder, "Response timeout")) << box_texts(recorder);
  EXPECT_TRUE(silent.writes().empty());
}

TEST_F(DsxDriverTest, AbortWhileTheTrackIsAwaited) {
  DsxSimScript script;
  script.tracks = {track(1, 36000, 12)};
  DsxSim instrument(script);
  instrument.set_fault(DsxSimFault::kSilence, DsxSimRequest::kTrack);
  // Far longer than the 8 seconds allowed below, so a quick end can only come from the abort and
  // not from the timeout.
  DsxTrackFirstByteMs = 20000;
  // download() blocks this thread until the job ends, so the abort has to come from another one.
  std::thread aborter([&] {
    ASSERT_TRUE(ui.wait_status("Requesting track log", 8000));
    // Gives the driver time to get from the status message into waiting for the first byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    gps_job_abort(nullptr);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(download(instrument), -1);
  // The thread uses locals and the fixture by reference, so it must be finished before the test
  // returns.
  aborter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_TRUE(ui.has_status("Transfer aborted"));
  EXPECT_EQ(instrument.commands().back(), "V0");
}

}  // namespace
}  // namespace kestrix
