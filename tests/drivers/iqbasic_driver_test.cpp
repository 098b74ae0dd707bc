// The IQ Basic / Flytec 6015 driver through the real serial layer against
// the simulated instrument on a pseudo-terminal, step by step and as whole
// jobs through the access function table.
#include "drivers/iqbasic/iqbasic_driver.h"

#include <gtest/gtest.h>

#include <any>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/debug_buffer.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/timebase.h"
#include "drivers/driver_frame.h"
#include "drivers/track_list.h"
#include "sim/brauniger_sim.h"
#include "sim/iqbasic_sim.h"
#include "support/files.h"
#include "support/job_outcome.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::IqBasicSim;
using sim::IqBasicSimFault;
using sim::IqBasicSimRequest;
using sim::IqBasicSimScript;
using sim::IqBasicSimTrack;
using test::UiRecorder;

// Returns the file's whole content, so that a track can be compared byte for byte with what the
// driver kept.
std::string read_fixture(const std::string& name) {
  return testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/" + name);
}

// Looks for a box with exactly this text among those recorded so far and ignores the caption. A
// box from an earlier step of the same test counts too, which is why the table tests use a fresh
// recorder per case.
bool has_box(const UiRecorder& ui, const std::string& text) {
  for (const auto& box : ui.boxes()) {
    if (box.text == text) return true;
  }
  return false;
}

// Joins the recorded boxes into one line for failure messages, where it shows what the driver
// complained about instead.
std::string box_texts(const UiRecorder& ui) {
  std::string all;
  for (const auto& box : ui.boxes()) all += "[" + box.caption + ": " + box.text + "]";
  return all;
}

// A track of `points` fixes 4 s apart from `first_seconds` on 14.07.23.
IqBasicSimTrack track(uint32_t reference, int first_seconds, int points, bool signed_track = true) {
  IqBasicSimTrack t;
  t.reference = reference;
  char line[64];
  // The listed duration is points times 4 s, so 20 points give 00:01:20, although the last fix
  // comes 76 s after the first. Hours are fixed at 00, so this holds for less than 900 points.
  std::snprintf(line, sizeof line, "%u;23.07.14;%02d:%02d:%02d;x;00:%02d:%02d", reference,
                first_seconds / 3600, first_seconds / 60 % 60, first_seconds % 60,
                points * 4 / 60 % 60, points * 4 % 60);
  t.list_line = line;
  // The same day is written 23.07.14 in the list line and 140723 in the IGC text.
  t.igc = sim::brauniger_sim_igc("140723", first_seconds, points, signed_track);
  return t;
}

// Brings a job to the state a step needs. connected() reads the product data, listed() goes on to
// the track list and the selection, and the test then calls the step it is about. The settings are
// globals, so SetUp and TearDown put them back around each test.
class IqBasicDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    debug_buffer_clear();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->open_timeout_s = 2;  // one product request
    // The time without data after which a track transfer is taken as ended. The shorter value
    // keeps the tests quick.
    IqBasicTrackSilenceMs = 300;
  }
  void TearDown() override {
    // A global that program_state_reset() is not relied on to restore; without this line the value
    // of one test would carry over into later ones.
    IqBasicTrackSilenceMs = 2000;
    program_state_reset();
  }
  // Returns a job that has read the product data and is ready for further requests. A failure is
  // recorded but does not stop the test, and the job is returned all the same.
  std::unique_ptr<GpsJob> connected(IqBasicSim& instrument) {
    auto job = std::make_unique<GpsJob>();
    job->port_name = instrument.port_path();
    EXPECT_EQ(iqbasic_product_data(*job), 0) << box_texts(ui);
    return job;
  }
  // The slots are positions in the track list counted from 0, not the instrument's reference
  // numbers, and their order is the order in which the tracks are read.
  std::unique_ptr<GpsJob> listed(IqBasicSim& instrument, std::initializer_list<int> slots) {
    auto job = connected(instrument);
    EXPECT_EQ(iqbasic_read_track_list(*job), 0) << box_texts(ui);
    // -1 marks an unused place; 0 would select the first track.
    CommandLine->track_list.fill(-1);
    size_t i = 0;
    for (int slot : slots) CommandLine->track_list[i++] = slot;
    EXPECT_EQ(track_select_from_command_line(*job), 0);
    return job;
  }
  UiRecorder ui;
};

TEST_F(IqBasicDriverTest, ProductDataAt57600WithoutFlowControl) {
  IqBasicSimScript script;
  script.device_type = 0;
  IqBasicSim instrument(script);
  auto job = connected(instrument);
  // Taken when the first request arrived, so it shows the line as it was set before the driver
  // sent anything.
  const sim::LineSettings line = instrument.settings_at_first_request();
  EXPECT_EQ(line.baud_rate, 57600u);
  EXPECT_FALSE(line.ixon);
  EXPECT_FALSE(line.ixoff);
  EXPECT_TRUE(line.raw);
  EXPECT_EQ(job->instrument_model, "6015");
  EXPECT_EQ(job->instrument_identity, "6015");
  EXPECT_EQ(job->instrument_product_line, "6015, SW 1.1.05, S/N 1137");
  EXPECT_EQ(ui.product_lines().back(), "6015, SW 1.1.05, S/N 1137");
  EXPECT_EQ(instrument.host_lines(), (std::vector<std::string>{"RPA_00", "RPA_01", "RPA_02"}));
}

TEST_F(IqBasicDriverTest, ProductDataFaults) {
  // attempts goes into open_timeout_s, where 2 leaves time for one product request and 4 for
  // another, which the answer-on-retry case needs. A null box means that no message is checked.
  struct Case {
    IqBasicSimFault fault;
    IqBasicSimRequest request;
    int attempts;
    int result;
    const char* box;
  } cases[] = {
      {IqBasicSimFault::kAnswerOnlyRetry, IqBasicSimRequest::kSerial, 4, 0, nullptr},
      {IqBasicSimFault::kSlow, IqBasicSimRequest::kSerial, 2, 0, nullptr},
      {IqBasicSimFault::kSilence, IqBasicSimRequest::kSerial, 2, -1, "No valid response from GPS"},
      {IqBasicSimFault::kGarbage, IqBasicSimRequest::kSerial, 2, -1, "No valid response from GPS"},
      {IqBasicSimFault::kBadHex, IqBasicSimRequest::kSerial, 2, -1, "No valid response from GPS"},
      {IqBasicSimFault::kCutLine, IqBasicSimRequest::kSerial, 2, -1, "No valid response from GPS"},
      {IqBasicSimFault::kSilence, IqBasicSimRequest::kType, 2, -1, "Response timeout"},
      {IqBasicSimFault::kBadHex, IqBasicSimRequest::kType, 2, -1, "Device type format error"},
      {IqBasicSimFault::kGarbage, IqBasicSimRequest::kType, 2, -1, "Device type response error"},
      {IqBasicSimFault::kBadHex, IqBasicSimRequest::kSoftware, 2, -1,
       "Software version format error"},
      {IqBasicSimFault::kCutLine, IqBasicSimRequest::kSoftware, 2, -1, "Response timeout"},
  };
  // A failed serial request gives the same message whatever the fault. From the device type on,
  // the message tells what was wrong, and a line cut off before its end counts as a timeout.
  for (const Case& c : cases) {
    IqBasicSim instrument;
    instrument.set_fault(c.fault, c.request);
    CommandLine->open_timeout_s = c.attempts;
    // A new recorder per case, so that a box left by an earlier case cannot satisfy the check.
    UiRecorder recorder;
    GpsJob job;
    job.port_name = instrument.port_path();
    EXPECT_EQ(iqbasic_product_data(job), c.result) << static_cast<int>(c.fault);
    if (c.box) {
      EXPECT_TRUE(has_box(recorder, c.box)) << c.box << " " << box_texts(recorder);
    }
  }
}

// The second of three list lines does not parse. The good ones close up, so reference 300 moves
// from the third place to index 1 and the entry after it stays zero.
TEST_F(IqBasicDriverTest, TrackListSkipsLinesThatDoNotParse) {
  IqBasicSimScript script;
  script.tracks = {track(7, 36000, 10), track(9, 40000, 10)};
  script.tracks[1].list_line = "garbage line";
  script.tracks.push_back(track(300, 50000, 10));
  script.tracks[2].list_line = "300;12.06.21;10:15:00;x;01:30:00";
  IqBasicSim instrument(script);
  auto job = connected(instrument);
  ASSERT_EQ(iqbasic_read_track_list(*job), 0);
  EXPECT_TRUE(ui.has_status("2 tracks in track list found"));
  EXPECT_EQ(job->track_ref[0], 7u);
  EXPECT_EQ(job->track_ref[1], 300u);
  // 01:30:00 is 5400 s.
  EXPECT_EQ(job->track_duration[1], 5400u);
  EXPECT_EQ(job->track_start_time[2], 0u);
  // The list request carries two blanks where a track request has its two hex digits.
  EXPECT_EQ(instrument.host_lines().back(), "ACT_20_  ");

  // An instrument without tracks is a failure with its own message, not an empty success.
  IqBasicSim empty;
  auto other = connected(empty);
  EXPECT_EQ(iqbasic_read_track_list(*other), -1);
  EXPECT_TRUE(has_box(ui, "No tracks found"));
}

// A single track keeps the text exactly as the instrument sent it, because a changed byte would
// break its signature. The points are decoded from it as well, and result 1 reports that it is
// signed.
TEST_F(IqBasicDriverTest, OneTrackIsTheInstrumentsOwnText) {
  IqBasicSimScript script;
  IqBasicSimTrack real;
  real.reference = 44;
  real.list_line = "44;23.10.04;14:30:07;x;00:27:05";
  real.igc = read_fixture("igc/0237.igc");
  script.tracks = {track(3, 36000, 10), real};
  IqBasicSim instrument(script);
  auto job = listed(instrument, {1});
  ASSERT_EQ(iqbasic_read_track(*job), 1) << box_texts(ui);
  // Slot 1 holds reference 44, which is 2C in hex.
  EXPECT_EQ(instrument.host_lines().back(), "ACT_21_2C");
  const TrackLog* points = std::any_cast<TrackLog>(&job->data);
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(points->size(), 194u);
  ASSERT_TRUE(job->instrument_igc.valid);
  EXPECT_EQ(job->instrument_igc.text, real.igc);
  EXPECT_EQ(job->instrument_igc.maker, "FLY");
  EXPECT_EQ(job->instrument_igc.serial, "01w");
  SystemTime first;
  // The first fix carries the start time given in the list line, 14:30:07, compared below as
  // seconds of the day.
  timestamp_to_systemtime(TimeStamp{job->instrument_igc.first_time, 0}, first);
  EXPECT_EQ(first.year, 2023);
  EXPECT_EQ(first.hour * 3600 + first.minute * 60 + first.second, 14 * 3600 + 30 * 60 + 7);
}

TEST_F(IqBasicDriverTest, TracksJoinedWithinAnHour) {
  // 20 fixes from 10:00:00 end at 10:01:16; the next starts 3600 s later.
  IqBasicSimScript script;
  // The last fix of the first track is at 36000 + 19 * 4 = 36076. The second track starts exactly
  // 3600 s after it, the third 3601 s, one on each side of the limit.
  script.tracks = {track(1, 36000, 20), track(2, 36076 + 3600, 20), track(3, 36076 + 3601, 20)};
  IqBasicSim instrument(script);
  auto job = listed(instrument, {0, 1});
  ASSERT_EQ(iqbasic_read_track(*job), 1) << box_texts(ui);
  const TrackLog* points = std::any_cast<TrackLog>(&job->data);
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(points->size(), 40u);
  // Point 20 is the first of the second track. It has no segment start, so the two tracks read as
  // one.
  EXPECT_EQ((*points)[20].flags & TRACK_POINT_SEGMENT_START, 0u);
  EXPECT_FALSE(job->instrument_igc.valid);  // a joined download goes through the writer

  IqBasicSim again(script);
  // Slots 0 and 2 leave a gap of 3601 s, one second too many.
  auto other = listed(again, {0, 2});
  EXPECT_EQ(iqbasic_read_track(*other), -1);
  EXPECT_TRUE(has_box(ui, "Time gap between tracks greater than 3600 s")) << box_texts(ui);
  // The first track was good, but a refused join keeps none of its points.
  EXPECT_FALSE(other->data.has_value());
}

// A track request has two hex digits, so 255 is the highest reference it can carry and 300 does
// not fit. The selection starts with reference 44, which could be requested, yet nothing is sent:
// the whole selection is checked first.
TEST_F(IqBasicDriverTest, ReferenceAboveTheRequestIsRefusedBeforeAnyRequest) {
  IqBasicSimScript script;
  script.tracks = {track(300, 36000, 10), track(44, 40000, 10)};
  IqBasicSim instrument(script);
  auto job = listed(instrument, {1, 0});
  EXPECT_EQ(iqbasic_read_track(*job), -1);
  // The number is the place in the list counted from 1: reference 300 is in slot 0, though it was
  // selected second.
  EXPECT_TRUE(has_box(ui, "Track 1 cannot be requested")) << box_texts(ui);
  for (const std::string& line : instrument.host_lines()) {
    EXPECT_NE(line.rfind("ACT_21_", 0), 0u) << line;
  }
}

TEST_F(IqBasicDriverTest, TrackFaults) {
  const std::string good = sim::brauniger_sim_igc("140723", 36000, 10, true);
  // The limit includes the CR: L, 79 times x and the CR make 81 and pass; one x more is too long.
  const std::string line81 = "L" + std::string(79, 'x') + "\r\n";  // 81 with its CR
  const std::string line82 = "L" + std::string(80, 'x') + "\r\n";
  // Result 1 is a signed track, 0 a track without G-records, which is accepted with a message, and
  // -1 a failure. An empty box means that the message is not checked.
  struct Case {
    std::string igc;
    IqBasicSimFault fault;
    int result;
    std::string box;
  } cases[] = {
      {line81 + good, IqBasicSimFault::kNone, 1, ""},
      {line82 + good, IqBasicSimFault::kNone, -1, "Too long sentence"},
      {"\x01" + good, IqBasicSimFault::kNone, -1, "Bad record type (01)"},
      {"HFDTE1407 23\r\n" + good, IqBasicSimFault::kNone, -1, "HFDTE sentence error: 1407 23"},
      {good + "B1000\r\n", IqBasicSimFault::kNone, -1, "Format error 24 in IGC sentence"},
      {sim::brauniger_sim_igc("140723", 36000, 10, false), IqBasicSimFault::kNone, 0,
       "No G-records found"},
      {"AFLY01X\r\nHFDTE140723\r\n", IqBasicSimFault::kNone, -1, "No points detected"},
      {good.substr(good.find("HFDTE")), IqBasicSimFault::kNone, -1, "Bad or missing A-record"},
      {good, IqBasicSimFault::kCutLine, -1, "Track log transfer cut off"},
      {good, IqBasicSimFault::kGarbage, -1, ""},
      {good, IqBasicSimFault::kSilence, -1, "No points detected"},
      {good, IqBasicSimFault::kSlow, 1, ""},
  };
  // The list line stays good and the fault is tied to the track request, so listed() succeeds and
  // what goes wrong belongs to iqbasic_read_track().
  for (const Case& c : cases) {
    IqBasicSimScript script;
    script.tracks = {track(5, 36000, 10)};
    script.tracks[0].igc = c.igc;
    IqBasicSim instrument(script);
    instrument.set_fault(c.fault, IqBasicSimRequest::kTrack);
    UiRecorder recorder;
    auto job = listed(instrument, {0});
    EXPECT_EQ(iqbasic_read_track(*job), c.result) << c.box << box_texts(recorder);
    if (!c.box.empty()) {
      EXPECT_TRUE(has_box(recorder, c.box)) << c.box << " " << box_texts(recorder);
    }
    // A failed track leaves neither points nor text behind. Result 0 is left out because it is no
    // failure.
    if (c.result < 0) {
      EXPECT_FALSE(job->data.has_value());
      EXPECT_FALSE(job->instrument_igc.valid);
    }
  }
}

TEST_F(IqBasicDriverTest, WaypointDownload) {
  IqBasicSimScript script;
  // The altitude may be missing, degrees need no leading zeros, and minutes may have any of the
  // shown numbers of decimals.
  script.waypoint_lines = {"Top;N 46'12.345;E 007'30.5;2100", "Landing;S 5'3.5;W 10'0"};
  IqBasicSim instrument(script);
  auto job = connected(instrument);
  ASSERT_EQ(iqbasic_read_waypoints(*job, 0), 0) << box_texts(ui);
  const WaypointArray* list = std::any_cast<WaypointArray>(&job->data);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  // The id is made from the name in capitals, while the name keeps its spelling, as "Landing"
  // shows.
  EXPECT_EQ((*list)[0].id, "TOP");
  EXPECT_EQ((*list)[1].name, "Landing");
  EXPECT_TRUE(ui.has_status("2 waypoints received"));

  // The list may also just stop; a line that does not parse ends it.
  script.waypoint_end.clear();
  script.waypoint_lines.push_back("Top;N 90'00.0;E 0'0");
  IqBasicSim broken(script);
  auto other = connected(broken);
  EXPECT_EQ(iqbasic_read_waypoints(*other, 0), -1);
  EXPECT_TRUE(has_box(ui, "Waypoint string parse error 4")) << box_texts(ui);

  IqBasicSimScript none;
  IqBasicSim empty(none);
  auto third = connected(empty);
  EXPECT_EQ(iqbasic_read_waypoints(*third, 0), -1);
  // A list without waypoints fails and leaves the job without data, rather than with an empty
  // array.
  EXPECT_FALSE(third->data.has_value());
}

TEST_F(IqBasicDriverTest, WaypointUploadCountsRepliesOtherThanDone) {
  IqBasicSimScript script;
  // The accepted reply has a leading blank, so the second one counts as an error although it reads
  // "Done". With " Memory full" that makes two errors, and the fourth waypoint brings the accepted
  // ones to 2 of 4.
  script.store_replies = {" Done", "Done", " Memory full"};
  IqBasicSim instrument(script);
  auto job = connected(instrument);
  WaypointArray list(4);
  for (size_t i = 0; i < list.size(); ++i) {
    // The semicolon separates the fields of a stored line, so the driver must replace it; it
    // arrives as a blank in "WP 0".
    list[i].name = "WP;" + std::to_string(i);
    list[i].altitude = 100;
    // 5 degrees and 3.5 minutes south, sent as S  05'03.500. The conversion returns an optional,
    // which has a value for a latitude in range.
    list[i].position.latitude = *degrees_to_semicircles(-(5 + 3.5 / 60), true);
  }
  job->data = list;
  EXPECT_EQ(iqbasic_upload_waypoints(*job), -1);
  EXPECT_TRUE(has_box(ui, "2 of 4 waypoints ok. First error was \"Done\"")) << box_texts(ui);
  const std::vector<std::string> stored = instrument.stored_waypoints();
  ASSERT_EQ(stored.size(), 4u);  // the replies do not stop the upload
  EXPECT_EQ(stored[0], "WP 0            ;S  05'03.500;E 000'00.000;   100;   400");
  EXPECT_TRUE(ui.has_status("Waypoint 4 sent"));

  IqBasicSim fine;
  auto other = connected(fine);
  other->data = list;
  EXPECT_EQ(iqbasic_upload_waypoints(*other), 0);

  IqBasicSim silent;
  // The instrument falls silent after two waypoints. Unlike a wrong reply, a missing one ends the
  // upload, so two of the four are stored.
  silent.set_fault(IqBasicSimFault::kSilence, IqBasicSimRequest::kStore, 2);
  auto third = connected(silent);
  third->data = list;
  EXPECT_EQ(iqbasic_upload_waypoints(*third), -1);
  EXPECT_TRUE(has_box(ui, "Missing response"));
  EXPECT_EQ(silent.stored_waypoints().size(), 2u);
}

// ---- Whole jobs ---------------------------------------------------------------------------

testing::JobOutcome& outcome = testing::job_outcome();

// Runs whole jobs through the job runner on top of the step tests' settings. The port comes from
// the global PortName here, since the runner makes the job itself.
class IqBasicJobTest : public IqBasicDriverTest {
 protected:
  void SetUp() override {
    // The base resets the program state first, so the runner starts from that state.
    IqBasicDriverTest::SetUp();
    gps_job_runner_init();
  }
  void TearDown() override {
    // The idle wait comes before the base's reset, so no job is running while the globals change.
    EXPECT_TRUE(gps_job_wait_idle(5000));
    IqBasicDriverTest::TearDown();
  }
  // Starts a job and waits for its outcome, which the test then reads from the shared object.
  // Waiting for idle before the reset keeps a late job from writing into the new outcome. 99 says
  // that the job did not start, a value no test expects.
  int run(IqBasicSim& instrument, JobKind kind, std::any data = {}) {
    EXPECT_TRUE(gps_job_wait_idle(5000));
    outcome.reset();
    PortName = instrument.port_path();
    GpsDriverBusy = true;
    const int started = gps_job_start(nullptr, kind, PROTOCOL_IQ_BASIC, 0,
                                      testing::record_job_outcome, std::move(data), 0);
    EXPECT_EQ(started, 0);
    if (started != 0) return 99;
    EXPECT_TRUE(outcome.wait());
    return outcome.result;
  }
};

TEST_F(IqBasicJobTest, TrackJobWithTheCompetitionCheck) {
  // Static, so the hook can reach it without a capture and it exists for as long as the hook may
  // be called. It keeps its content between repeated runs, hence the clear.
  static std::vector<std::string> seen;
  seen.clear();
  DriverNotifyHooks hooks;
  // Stands in for the pilot check: it notes the name of each waypoint it is given and sets the id
  // on the job, from where it must reach the outcome.
  hooks.pilot_id_from_waypoint = [](GpsJob& job, const std::string& text, const GeoRad&) {
    seen.push_back(text);
    if (text == "CIVLID 1234") job.civl_id = 1234;
  };
  driver_install_notify_hooks(hooks);
  // Makes the track job read the waypoints as well.
  CompetitionMode = 1;
  IqBasicSimScript script;
  script.tracks = {track(1, 36000, 20)};
  script.waypoint_lines = {"CIVLID 1234;N 46'0;E 7'0", "Home;N 46'1;E 7'1;500"};
  IqBasicSim instrument(script);
  CommandLine->track_list.fill(-1);
  CommandLine->track_list[0] = 0;
  const int result = run(instrument, JOB_DOWNLOAD_TRACK_LOG);
  // The hooks and the mode are global, so they are put back before the checks; a failing ASSERT
  // below would leave the test and skip this.
  driver_install_notify_hooks({});
  CompetitionMode = 0;
  EXPECT_EQ(result, 1);
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_IQ_BASIC);
  EXPECT_EQ(outcome.signature_state, 1);
  EXPECT_EQ(outcome.has_pressure_altitude, 1);
  EXPECT_EQ(outcome.civl_id, 1234);
  EXPECT_EQ(seen, (std::vector<std::string>{"CIVLID 1234", "Home"}));
  const std::vector<std::string> lines = instrument.host_lines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[3], "ACT_31_00");  // before the track list
  EXPECT_EQ(lines[4], "ACT_20_  ");
  EXPECT_EQ(lines[5], "ACT_21_01");
}

// No track numbers are given and the run is hidden, so the job would need a selection dialog that
// nobody could answer. It must fail instead of waiting for one.
TEST_F(IqBasicJobTest, HiddenRunWithoutTrackNumbersFailsWithoutAsking) {
  IqBasicSimScript script;
  script.tracks = {track(1, 36000, 20)};
  IqBasicSim instrument(script);
  CommandLine->show_mode = 0;
  ui_set_nobody_present(true);
  const int result = run(instrument, JOB_DOWNLOAD_TRACK_LOG);
  // Put back before the checks, because later tests share the setting.
  ui_set_nobody_present(false);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(outcome.signature_state, 0);
  EXPECT_FALSE(outcome.data.has_value());
}

TEST_F(IqBasicJobTest, FlightListJob) {
  IqBasicSimScript script;
  script.tracks = {track(1, 36000, 20), track(2, 40000, 30)};
  IqBasicSim instrument(script);
  ASSERT_EQ(run(instrument, JOB_DOWNLOAD_FLIGHT_LIST), 0);
  EXPECT_EQ(outcome.track_source, TRACK_SOURCE_IQ_BASIC);
  // The times come from the track list: 40000 s is 11:06:40, and 30 points of 4 s last 0:02:00. No
  // track is selected or read for this.
  EXPECT_EQ(outcome.flight_list,
            "Flightlist:\n2023.07.14,10:00:00,0:01:20\n2023.07.14,11:06:40,0:02:00\n");
}

TEST_F(IqBasicJobTest, AbortDuringTheTrack) {
  IqBasicSimScript script;
  script.tracks = {track(1, 36000, 20)};
  IqBasicSim instrument(script);
  instrument.set_fault(IqBasicSimFault::kSilence, IqBasicSimRequest::kTrack);
  // Far longer than the 5 s allowed below, so a job that ends in time was ended by the abort and
  // not by the silence.
  IqBasicTrackSilenceMs = 20000;
  CommandLine->track_list.fill(-1);
  CommandLine->track_list[0] = 0;
  // run() blocks this thread until the job is over, so the abort has to come from another one.
  std::thread aborter([&] {
    // The status shows that the job has reached the track. If it does not come, the lambda returns
    // without aborting, and the checks on the time and the message fail.
    ASSERT_TRUE(ui.wait_status("Requesting track log 1", 5000));
    // Gives the driver time to get into the wait for data, which is where the abort is to be
    // noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    gps_job_abort(nullptr);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(instrument, JOB_DOWNLOAD_TRACK_LOG), -1);
  // Joined before the locals it refers to go away; a thread destroyed while joinable would end the
  // program. For the same reason the check above is an EXPECT, which does not leave the test.
  aborter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(ui.has_status("Transfer aborted"));
}

}  // namespace
}  // namespace kestrix
