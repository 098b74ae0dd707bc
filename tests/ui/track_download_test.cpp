// A track download through the real job runner with a scripted instrument
// procedure in the Garmin cell: what the completion installs, what it drops,
// and what the person sees.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTableView>
#include <atomic>
#include <chrono>
#include <thread>

#include "commands/track_download_commands.h"
#include "core/messages.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "drivers/driver_frame.h"
#include "support/scoped_access_function.h"
#include "support/ui_fakes.h"
#include "ui/list_model.h"
#include "ui/list_view.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

using uitest::MainWindowScope;
using uitest::pump_until;

// What the scripted instrument delivers.
struct Script {
  TrackLog points;
  int result = 0;
  int32_t track_source = TRACK_SOURCE_GARMIN;
  bool wait_for_abort = false;  // hold the result until Abort, then deliver it anyway
  bool with_igc_text = false;
  bool with_top_navigator_log = false;
  bool ask_while_running = false;  // asks a question until aborted
  int ignore_abort_ms = 0;         // goes on this long whatever is asked
};
Script script;
std::atomic<bool> procedure_running{false};

TrackLog straight_track(int count, uint32_t first = 1000000000) {
  TrackLog track;
  for (int i = 0; i < count; ++i) {
    TrackPoint point;
    point.time.seconds = first + static_cast<uint32_t>(i);
    point.position.latitude = 560000000 + i * 1000;
    point.position.longitude = 80000000;
    point.altitude_gnss = 10000 + i;
    track.push_back(point);
  }
  track_mark_first_segment(track);
  return track;
}

void scripted_download(GpsJob& job) {
  procedure_running = true;
  gps_job_show_product(job, "Scripted receiver");
  gps_job_show_status(job, "Track position 1");
  if (script.wait_for_abort || script.ask_while_running) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!job.abort_requested && std::chrono::steady_clock::now() < deadline) {
      if (script.ask_while_running) msg_ok_cancel(job.owner_window, "Go on ?", "Scripted");
      gps_job_show_status(job, "still here");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (script.ignore_abort_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(script.ignore_abort_ms));
    gps_job_show_status(job, "late");
  }
  job.data = script.points;
  job.count = static_cast<int32_t>(script.points.size());
  if (script.with_igc_text) {
    job.instrument_igc.valid = true;
    job.instrument_igc.text = "AXXX001\r\nB...\r\n";
    job.instrument_igc.maker = "XXX";
    job.instrument_igc.serial = "001";
  }
  if (script.with_top_navigator_log) job.top_navigator_log = {1, 2, 3};
  driver_set_instrument(job, "Model", "Identity text", "Product line");
  TrackResultWords words;
  words.track_source = script.track_source;
  words.signature_state = SIGNATURE_FROM_INSTRUMENT;
  procedure_running = false;
  driver_finish(job, script.result, words);
}

class TrackDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    script = Script{};
    script.points = straight_track(25);
  }
  // Starts the Garmin download as the menu does and waits for its end.
  void download() {
    main_window_proc_command(scope.window(), 40029);
    ASSERT_TRUE(pump_until([] { return !gps_job_published() && !GpsDriverBusy; }));
    uitest::pump_for(20);
  }
  MainWindowScope scope;
  test::ScopedAccessFunction cell{JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL,
                                  &scripted_download};
};

TEST_F(TrackDownload, InstallsTheTrackAndShowsItInTheTrackView) {
  download();
  ASSERT_EQ(CurrentTrack.size(), 25u);
  EXPECT_EQ(TrackSignatureState, SIGNATURE_FROM_INSTRUMENT);
  EXPECT_EQ(TrackProtocol, PROTOCOL_GARMIN_SERIAL);
  EXPECT_EQ(InstrumentModel, "Model");
  EXPECT_EQ(InstrumentIdentity, "Identity text");
  EXPECT_EQ(TrackSaved, 0);
  EXPECT_EQ(CurrentViewMode, VIEW_TRACK_LOG);
  QTableView* list = scope.window()->list;
  ASSERT_NE(list->model(), nullptr);
  EXPECT_EQ(list->model()->rowCount(), 25);
  EXPECT_EQ(list->model()->data(list->model()->index(0, 6)).toString(), "START");
  EXPECT_EQ(list->model()->data(list->model()->index(24, 4)).toString(), "1002");
  EXPECT_EQ(scope.window()->product_line->text(), "Scripted receiver");
  EXPECT_EQ(ExitCode, 0);
}

TEST_F(TrackDownload, AbortDropsALateResult) {
  script.wait_for_abort = true;
  int competition_successes = 0;
  CompetitionMode = 1;
  main_window_hooks().comp_track_done = [&](int success) { competition_successes += success; };
  main_window_proc_command(scope.window(), 40029);
  ASSERT_TRUE(pump_until([] { return procedure_running.load(); }));
  main_window_proc_command(scope.window(), kAbortButtonId);
  EXPECT_FALSE(GpsDriverBusy);  // cleared at once by the button
  ASSERT_TRUE(pump_until([] { return !gps_job_published(); }));
  uitest::pump_for(30);
  EXPECT_TRUE(CurrentTrack.empty());
  EXPECT_EQ(competition_successes, 0);
  EXPECT_EQ(scope.window()->list->model()->rowCount(), 0);
  // The job has ended: the Status line no longer says it is being aborted.
  EXPECT_TRUE(pump_until([&] {
    return scope.window()->status_line->text() == QLatin1String(kTransferAborted);
  })) << scope.window()->status_line->text().toStdString();
}

TEST_F(TrackDownload, AFailedDownloadSetsTheExitCodeAndInstallsNothing) {
  script.result = -1;
  download();
  EXPECT_TRUE(CurrentTrack.empty());
  EXPECT_EQ(ExitCode, 1);
  EXPECT_FALSE(GpsDriverBusy);
}

TEST_F(TrackDownload, ASilentInstrumentGivesAnEmptyTrackThatCountsAsSuccess) {
  CurrentTrack = straight_track(3);
  TrackSaved = 1;
  script.points.clear();
  CompetitionMode = 1;
  std::vector<int> outcomes;
  main_window_hooks().comp_track_done = [&](int success) { outcomes.push_back(success); };
  download();
  EXPECT_TRUE(CurrentTrack.empty());
  EXPECT_EQ(outcomes, std::vector<int>{1});
}

TEST_F(TrackDownload, WithACommandLineTheJobMessageCarriesTheOutcome) {
  CommandLine = std::make_unique<CommandLineSession>();
  std::vector<int> outcomes;
  main_window_hooks().cmdline_finish = [&](int success) {
    outcomes.push_back(success);
    return 0;
  };
  download();
  script.result = -1;
  download();
  EXPECT_EQ(outcomes, (std::vector<int>{1, 0}));
}

TEST_F(TrackDownload, AnUnsavedTrackIsDroppedOnlyAfterTheQuestion) {
  testing::RecordingMessageBoxes boxes;
  CurrentTrack = straight_track(3);
  TrackSaved = 0;
  boxes.answer_next(MSG_CANCEL);
  EXPECT_EQ(cmd_track_download(scope.window(), PROTOCOL_GARMIN_SERIAL, 0), -1);
  EXPECT_EQ(CurrentTrack.size(), 3u);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Continue without saving current track log ?");
  EXPECT_EQ(boxes.last().caption, "Unsaved track log");
  boxes.answer_next(MSG_OK);
  download();
  EXPECT_EQ(CurrentTrack.size(), 25u);
}

TEST_F(TrackDownload, ASecondStartWhileBusyIsRefused) {
  testing::RecordingMessageBoxes boxes;
  GpsDriverBusy = true;
  EXPECT_EQ(cmd_track_download(scope.window(), PROTOCOL_GARMIN_SERIAL, 0), -1);
  EXPECT_EQ(boxes.last().text, "Busy GPS driver");
  EXPECT_EQ(boxes.last().caption, "Download track log");
  GpsDriverBusy = false;
}

// Which raw instrument texts stay with the track, by the family that delivered it.
TEST_F(TrackDownload, RawTextsAreKeptOnlyForTheFamiliesThatDeliverThem) {
  struct Case {
    int32_t source;
    bool keeps_igc;
    bool keeps_log;
  };
  const Case cases[] = {{0, false, false}, {1, false, false}, {2, false, false},  {3, false, true},
                        {4, false, false}, {5, true, false},  {6, false, false},  {7, false, false},
                        {8, true, false},  {9, true, false},  {10, false, false}, {11, true, false},
                        {12, true, false}, {13, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    script.track_source = c.source;
    script.with_igc_text = true;
    script.with_top_navigator_log = true;
    TrackSaved = 1;
    download();
    EXPECT_EQ(!InstrumentIgcText.empty(), c.keeps_igc);
    EXPECT_EQ(!TopNavigatorLog.empty(), c.keeps_log);
    if (c.keeps_igc) {
      EXPECT_EQ(InstrumentIgcSerial, "001");
    }
  }
}

TEST_F(TrackDownload, AJoinedDownloadDropsAnOlderIgcText) {
  // A Flymaster flight's text, then a Flymaster download that delivered no
  // text of its own (several tracks were joined): the old text must not be
  // saved with the new track.
  script.track_source = TRACK_SOURCE_FLYMASTER;
  script.with_igc_text = true;
  download();
  ASSERT_FALSE(InstrumentIgcText.empty());
  TrackSaved = 1;
  script.with_igc_text = false;
  download();
  EXPECT_TRUE(InstrumentIgcText.empty());
}

TEST_F(TrackDownload, TheDownloadFiltersRunOnlyWhenAskedFor) {
  testing::RecordingMessageBoxes boxes;
  // Two points go back in time.
  script.points = straight_track(30);
  script.points[10].time.seconds -= 5;
  script.points[20].time.seconds -= 5;
  struct Case {
    uint32_t download_filter;
    uint32_t timestamp_filter;
    size_t expected_points;
    bool warned;
  };
  const Case cases[] = {{0, 1, 30, false}, {1, 0, 30, false}, {1, 1, 28, true}};
  LogFilter = 0;
  VarioFilter = 0;
  for (const Case& c : cases) {
    DownloadFilter = c.download_filter;
    TimestampFilter = c.timestamp_filter;
    size_t boxes_before = boxes.count();
    TrackSaved = 1;
    download();
    EXPECT_EQ(CurrentTrack.size(), c.expected_points);
    EXPECT_EQ(boxes.count() > boxes_before, c.warned);
    if (c.warned) {
      EXPECT_EQ(boxes.last().text, "2 points removed by filter(s)");
      EXPECT_EQ(boxes.last().caption, "Analyze track");
      EXPECT_EQ(boxes.last().kind, MSG_KIND_WARNING);
    }
  }
}

TEST_F(TrackDownload, EraseOnAnInstrumentWithoutEraseAsksAndDoesNothing) {
  testing::RecordingMessageBoxes boxes;
  boxes.answer_next(MSG_OK);
  cmd_track_erase(scope.window(), PROTOCOL_GARMIN_SERIAL, 0);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Are you sure ?");
  EXPECT_EQ(boxes.last().caption, "Erase Track Log(s)");
  EXPECT_FALSE(GpsDriverBusy);
  EXPECT_FALSE(gps_job_published());
}

// Exit while the worker is still talking to the person: the exit waits with
// events flowing, the worker's question comes back, the job ends before the
// lists are freed (run under AddressSanitizer).
TEST_F(TrackDownload, ExitWhileAJobRunsWaitsForTheWorkerBeforeFreeing) {
  script.ask_while_running = true;
  testing::RecordingMessageBoxes boxes;
  CurrentTrack = straight_track(5);
  TrackSaved = 1;
  main_window_proc_command(scope.window(), 40029);
  ASSERT_TRUE(pump_until([] { return procedure_running.load(); }));
  ASSERT_TRUE(pump_until([&] { return boxes.count() > 0; }));
  auto start = std::chrono::steady_clock::now();
  app_exit(scope.window());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_FALSE(gps_job_published());
  EXPECT_TRUE(CurrentTrack.empty());
  EXPECT_EQ(ProgramExiting, 1);
  EXPECT_FALSE(GpsDriverBusy);
}

// A worker that does not stop within the exit's wait keeps the lists it may
// still read; its late lines and result go nowhere.
TEST_F(TrackDownload, ExitLeavesTheListsToAWorkerThatDoesNotStop) {
  script.ignore_abort_ms = 2400;
  main_window_proc_command(scope.window(), 40029);
  ASSERT_TRUE(pump_until([] { return procedure_running.load(); }));
  Waypoint waypoint;
  waypoint.id = "KEPT";
  WaypointList = {waypoint};
  CommandLine = std::make_unique<CommandLineSession>();
  app_exit(scope.window());
  EXPECT_TRUE(gps_job_published());
  EXPECT_EQ(WaypointList.size(), 1u);
  EXPECT_TRUE(CommandLine != nullptr);
  gui_bridge_uninstall();  // as the program does once its loop has ended
  ASSERT_TRUE(gps_job_wait_idle(3000));
  EXPECT_TRUE(CurrentTrack.empty());
  gui_bridge_install();
}

TEST_F(TrackDownload, TheFlightListReachesTheProgramOnTheGuiThread) {
  test::ScopedAccessFunction flights{JOB_DOWNLOAD_FLIGHT_LIST, PROTOCOL_FLYMASTER, [](GpsJob& job) {
                                       job.flight_list_text = "Flightlist:\n";
                                       driver_finish(job, 0);
                                     }};
  ASSERT_EQ(flightlist_download_start(scope.window(), PROTOCOL_FLYMASTER, 1), 0);
  ASSERT_TRUE(pump_until([] { return !gps_job_published() && !GpsDriverBusy; }));
  uitest::pump_for(20);
  EXPECT_EQ(FlightListText, "Flightlist:\n");
}

}  // namespace
}  // namespace kestrix
