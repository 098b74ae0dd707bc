#include "automation/cmdline_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "analysis/filters.h"
#include "automation/cmdline.h"
#include "automation/notify.h"
#include "core/settings.h"
#include "formats/igc_security.h"
#include "formats/mapsource.h"
#include "formats/ozi_track.h"
#include "platform/notify_socket.h"
#include "support/notify_receiver.h"
#include "support/settings_env.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::RecordingMessageBoxes;

using testing::read_whole_file;

TrackLog flight(uint32_t start, int points, uint32_t gap_at = 0, uint32_t gap = 0) {
  TrackLog track;
  for (int i = 0; i < points; ++i) {
    TrackPoint p;
    p.time.seconds = start + i * 2 + (gap_at && i >= static_cast<int>(gap_at) ? gap : 0);
    p.position = {int32_t(546000000 + i * 900), int32_t(72000000 + i * 700)};
    p.altitude_gnss = 15000 + i * 10;
    track.push_back(p);
  }
  track[0].flags = TRACK_POINT_SEGMENT_START;
  return track;
}

class CommandLineActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    CommandLine = std::make_unique<CommandLineSession>();
    // 2019-07-01 09:05:03 UTC
    CurrentTrack = flight(930906303, 50);
    TrackDownloadTime = 930910000;
    TrackGapTime = 3600;
  }
  void TearDown() override {
    program_state_reset();
    cmdline_action_hooks() = {};
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void hide() { CommandLine->show_mode = 0; }

  testing::ScopedTempFolder folder_;
  fs::path dir_ = folder_.dir();
  RecordingMessageBoxes boxes_;
};

TEST_F(CommandLineActionsTest, ExpandsDateAndTimePlaceholders) {
  struct Case {
    std::string name;
    std::string expanded;
  } cases[] = {
      {"/logs/$date-$time.kml", "/logs/20190701-090503.kml"},
      {"$time$time", "090503090503"},
      {"/logs/$DATE.kml", "/logs/$DATE.kml"},  // exact, lower case only
      {"$dat$date", "$dat20190701"},
      {"plain.kml", "plain.kml"},
  };
  for (const Case& c : cases) {
    CommandLine->file_name = c.name;
    cmdline_expand_date_time(*CommandLine, 930906303);
    EXPECT_EQ(CommandLine->file_name, c.expanded) << c.name;
  }
  CommandLine->file_name = std::string(255, 'a') + "$date";
  cmdline_expand_date_time(*CommandLine, 930906303);
  EXPECT_EQ(CommandLine->file_name.size(), 260u);
}

TEST_F(CommandLineActionsTest, TrackSaversWriteTheirFormats) {
  CommandLine->file_name = path("t-$date.plt");
  ASSERT_EQ(cmdline_save_plt(nullptr), 0);
  const std::string plt = read_whole_file(path("t-20190701.plt"));
  EXPECT_EQ(plt.rfind("OziExplorer Track Point File Version 2.1\r\n", 0), 0u);
  TrackLog back;
  int32_t s, u;
  EXPECT_EQ(ozi_read_track(nullptr, plt, back, s, u), 50);

  CommandLine->file_name = path("t.mps");
  ASSERT_EQ(cmdline_save_mps(nullptr), 0);
  EXPECT_EQ(mapsource_read_track(nullptr, read_whole_file(path("t.mps")), back, s, u), 50);
  EXPECT_EQ(boxes_.count(), 0u);
}

TEST_F(CommandLineActionsTest, ExistingFileRules) {
  const std::string target = path("t.plt");
  struct Case {
    const char* name;
    bool hidden;
    bool overwrite;
    int answer;  // to the overwrite question
    bool replaced;
    size_t boxes;
    int result;
  } cases[] = {
      // Nobody can be asked: the file stays and the save fails, silently.
      {"hidden, no OVERWRITE: untouched, silent, failed", true, false, MSG_OK, false, 0, -1},
      {"hidden, OVERWRITE: replaced", true, true, MSG_OK, true, 0, 0},
      {"shown, question answered Cancel", false, false, MSG_CANCEL, false, 1, 0},
      {"shown, question answered OK", false, false, MSG_OK, true, 1, 0},
      {"shown, OVERWRITE: no question", false, true, MSG_OK, true, 0, 0},
  };
  for (const Case& c : cases) {
    std::ofstream(target) << "old";
    CommandLine->show_mode = c.hidden ? 0 : 5;
    CommandLine->overwrite = c.overwrite;
    CommandLine->file_name = target;
    RecordingMessageBoxes boxes;
    boxes.answer_next(c.answer);
    EXPECT_EQ(cmdline_save_plt(nullptr), c.result) << c.name;
    EXPECT_EQ(read_whole_file(target) != "old", c.replaced) << c.name;
    EXPECT_EQ(boxes.count(), c.boxes) << c.name;
    if (c.boxes) {
      EXPECT_EQ(boxes.last().text, "File already exists, overwrite ?") << c.name;
    }
  }
}

TEST_F(CommandLineActionsTest, NoPositions) {
  CurrentTrack.clear();
  CommandLine->file_name = path("t.kml");
  EXPECT_EQ(cmdline_save_mps(nullptr), -1);
  EXPECT_EQ(boxes_.last().text, "No positions");
  EXPECT_EQ(boxes_.last().caption, "Download track log");
  EXPECT_FALSE(fs::exists(path("t.kml")));
}

TEST_F(CommandLineActionsTest, CancelledSplitLogSavesNothing) {
  CurrentTrack = flight(930906303, 40, 20, 7200);  // two parts, two hours apart
  ScopedDialogHandler<SplitLogDialog> cancel(
      [](const SplitLogDialog&) -> SplitLogDialog::Answer { return std::nullopt; });
  CommandLine->file_name = path("t.plt");
  EXPECT_EQ(cmdline_save_plt(nullptr), 0);
  EXPECT_FALSE(fs::exists(path("t.plt")));
  EXPECT_EQ(boxes_.count(), 0u);
}

TEST_F(CommandLineActionsTest, IgcIntoAFolderTakesTheNextFlightNumber) {
  CommandLine->gps_type = CMD_GPS_GARMIN;
  CommandLine->file_name = dir_.string() + "/";
  CommandLine->pilot_name = "Jo\nHFGTYGLIDERTYPE:Fake";  // cannot add a header record
  TrackSignatureState = SIGNATURE_FROM_INSTRUMENT;
  ASSERT_EQ(cmdline_save_igc(nullptr), 0) << (boxes_.count() ? boxes_.last().text : "");
  CommandLine->file_name = dir_.string() + "/";
  ASSERT_EQ(cmdline_save_igc(nullptr), 0);
  const std::string first = read_whole_file(path("2019-07-01-xks-000-01.igc"));
  EXPECT_TRUE(fs::exists(path("2019-07-01-xks-000-02.igc")));
  EXPECT_EQ(igc_verify_text(first), IgcVerifyResult::kPassed);
  EXPECT_EQ(first.find("\nHFGTYGLIDERTYPE:Fake"), std::string::npos);
}

TEST_F(CommandLineActionsTest, IgcWithNoFreeFlightNumberKeepsAShownWindowOpen) {
  for (int n = 1; n <= 35; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "2019-07-01-xks-000-%02d.igc", n);
    std::ofstream(path(name)) << "x";
  }
  CommandLine->file_name = dir_.string() + "/";
  CommandLine->exit_when_done = 1;
  CommandLine->show_mode = 6;
  ViewMode shown = VIEW_PILOTS;
  cmdline_action_hooks().show_view = [&](ViewMode v) { shown = v; };
  EXPECT_EQ(cmdline_save_igc(nullptr), -1);
  EXPECT_EQ(boxes_.last().text, "No free flight number available");
  EXPECT_EQ(CommandLine->exit_when_done, 0);
  EXPECT_EQ(CommandLine->show_mode, 5);
  EXPECT_EQ(shown, VIEW_TRACK_LOG);
}

TEST_F(CommandLineActionsTest, InstrumentIgcTextIsSavedUnchanged) {
  CommandLine->gps_type = CMD_GPS_DSX;
  CommandLine->file_name = dir_.string() + "/";
  // A joined download of several flights keeps no instrument text: its track
  // goes through the IGC writer.
  ASSERT_EQ(cmdline_save_igc(nullptr), 0);
  EXPECT_TRUE(fs::exists(path("2019-07-01-xks-000-01.igc")));
  CurrentTrack.clear();
  EXPECT_EQ(cmdline_save_igc(nullptr), -1);
  EXPECT_EQ(boxes_.last().text, "No log stored");
  InstrumentIgcText = "AXDS123\r\nB0905034552000N00610000EA0100001000\r\nGABCDEF\r\n";
  InstrumentIgcFirstTime = 930906303;
  InstrumentIgcSerial = "123";
  ASSERT_EQ(cmdline_save_igc(nullptr), 0);
  EXPECT_EQ(read_whole_file(path("2019-07-01-xxx-123-01.igc")), InstrumentIgcText);
}

TEST_F(CommandLineActionsTest, FinishReportsAndSaves) {
  test::ScopedNotifyFolder folder;
  test::NotifyReceiver receiver("Scorer");
  CommandLine->notify_class = "Scorer";
  CommandLine->notify_window = notify_window_exists("Scorer");
  CommandLine->action = CMD_ACTION_OZI_LOG;
  CommandLine->file_name = path("t.plt");
  CommandLine->exit_when_done = 1;
  EXPECT_EQ(cmdline_finish(nullptr, true), 1);
  EXPECT_TRUE(fs::exists(path("t.plt")));
  auto message = receiver.receive();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "Transfer completed");

  // A failed job saves nothing, reports the error and, without EXIT, drops the record.
  CommandLine->file_name = path("u.plt");
  CommandLine->exit_when_done = 0;
  EXPECT_EQ(cmdline_finish(nullptr, false), 0);
  EXPECT_FALSE(fs::exists(path("u.plt")));
  message = receiver.receive();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "Transfer completed (error)");
  EXPECT_FALSE(CommandLine);
}

TEST_F(CommandLineActionsTest, AFailedSaveFailsTheRun) {
  test::ScopedNotifyFolder folder;
  test::NotifyReceiver receiver("Scorer");
  CommandLine->notify_class = "Scorer";
  CommandLine->notify_window = notify_window_exists("Scorer");
  CommandLine->action = CMD_ACTION_KML_LOG;
  CommandLine->show_mode = 0;
  CommandLine->exit_when_done = 1;
  CommandLine->file_name = path("t.kml");
  std::ofstream(path("t.kml")) << "old";
  EXPECT_EQ(cmdline_finish(nullptr, true), 1);
  EXPECT_EQ(read_whole_file(path("t.kml")), "old");
  EXPECT_EQ(ExitCode, 1);
  auto message = receiver.receive();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "Transfer completed (error)");
}

TEST_F(CommandLineActionsTest, FlightListGoesToTheWindowOrToTheFile) {
  FlightListText = "Flightlist:\r\n19.07.01,09:05:03,1:02:03\r\n";
  test::ScopedNotifyFolder folder;
  test::NotifyReceiver receiver("Scorer");
  CommandLine->action = CMD_ACTION_FLIGHTLIST;
  CommandLine->notify_class = "Scorer";
  CommandLine->notify_window = notify_window_exists("Scorer");
  CommandLine->exit_when_done = 1;
  EXPECT_EQ(cmdline_finish(nullptr, true), 1);
  const auto messages = receiver.drain();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Flightlist:\n19.07.01,09:05:03,1:02:03\n");
  EXPECT_EQ(messages[1].text, "Transfer completed");

  CommandLine->notify_window = false;
  CommandLine->notify_file = path("list.txt");
  FlightListText = "Flightlist:\n19.07.01,09:05:03,1:02:03\n";
  EXPECT_EQ(cmdline_deliver_flight_list(nullptr), 0);
  EXPECT_EQ(read_whole_file(path("list.txt")), "Flightlist:\r\n19.07.01,09:05:03,1:02:03\r\n");
  EXPECT_EQ(cmdline_deliver_flight_list(nullptr), -1);
  EXPECT_EQ(boxes_.last().text, "File open error, possibly already existing");
  CommandLine->overwrite = 1;
  EXPECT_EQ(cmdline_deliver_flight_list(nullptr), 0);
}

TEST_F(CommandLineActionsTest, OpensTrackFiles) {
  std::ofstream(path("f.plt"), std::ios::binary) << ozi_track_text(CurrentTrack, TimeStamp{});
  CurrentTrack.clear();
  std::vector<std::string> lines;
  ScopedNoticeHandler<StatusLineNotice> status(
      [&](const StatusLineNotice& n) { lines.push_back(n.text); });
  TrackSignatureState = SIGNATURE_FROM_INSTRUMENT;
  CurrentCompId = 5;
  ASSERT_EQ(cmdline_open_track_file(nullptr, path("f.plt")), 0);
  EXPECT_EQ(CurrentTrack.size(), 50u);
  EXPECT_EQ(TrackSignatureState, SIGNATURE_NONE);
  EXPECT_EQ(CurrentCompId, -1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "50 positions read (Signature ignored)");
  EXPECT_EQ(TrackHasPressureAltitude, 0);

  // A CSV file's header says whether it carries pressure altitudes.
  std::ofstream(path("f.csv"), std::ios::binary)
      << "Date/time,Latitude,Longitude,H-GPS,H-Baro\n2023-05-08T11:01:00Z,45,6,100,90\n";
  ASSERT_EQ(cmdline_open_track_file(nullptr, path("f.csv")), 0);
  EXPECT_EQ(TrackHasPressureAltitude, 1);
  std::ofstream(path("g.csv"), std::ios::binary)
      << "Date/time,Latitude,Longitude\n2023-05-08T11:01:00Z,45,6\n";
  ASSERT_EQ(cmdline_open_track_file(nullptr, path("g.csv")), 0);
  EXPECT_EQ(TrackHasPressureAltitude, 0);

  struct Case {
    std::string file;
    const char* message;
  } cases[] = {
      {path("a.IGC"), "Unsupported track log file extension"},
      {path("noext"), "Missing track log file extension"},
      {path("missing.plt"), "Error opening file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmdline_open_track_file(nullptr, c.file), -1) << c.file;
    const auto box = boxes_.last();
    EXPECT_TRUE(box.text == c.message || box.caption == c.message) << c.file;
  }
}

TEST_F(CommandLineActionsTest, StartActionUsesTheInstrumentTable) {
  test::ScopedNotifyFolder folder;
  test::NotifyReceiver receiver("Scorer");
  CommandLine->notify_class = "Scorer";
  CommandLine->notify_window = notify_window_exists("Scorer");
  CommandLine->action = CMD_ACTION_IGC_LOG;
  CommandLine->port_name = "/dev/ttyFAKE";
  int32_t started_protocol = -1;
  cmdline_action_hooks().start_track_download = [&](int32_t protocol, int32_t) {
    started_protocol = protocol;
    return 0;
  };
  EXPECT_EQ(cmdline_start_action(nullptr), 0);
  EXPECT_EQ(started_protocol, PROTOCOL_GARMIN_SERIAL);
  EXPECT_EQ(PortName, "/dev/ttyFAKE");
  auto message = receiver.receive();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "Transfer started");

  // A job that does not start ends the run with EXIT, and keeps it open without.
  cmdline_action_hooks().start_track_download = [](int32_t, int32_t) { return -1; };
  EXPECT_EQ(cmdline_start_action(nullptr), 0);
  CommandLine->exit_when_done = 1;
  EXPECT_EQ(cmdline_start_action(nullptr), -1);

  // An action this version cannot carry out fails the run.
  CommandLine->action = CMD_ACTION_WR_WPT;
  ExitCode = 0;
  EXPECT_EQ(cmdline_start_action(nullptr), -1);
  EXPECT_EQ(ExitCode, 1);
  ExitCode = 0;

  // No action: the record goes, and EXIT ends the program at once.
  CommandLine->action = CMD_ACTION_NONE;
  EXPECT_EQ(cmdline_start_action(nullptr), -1);
  EXPECT_FALSE(CommandLine);
}

}  // namespace
}  // namespace kestrix

namespace kestrix {
namespace {

TEST_F(CommandLineActionsTest, KmlSaverWritesTheServiceKml) {
  CommandLine->file_name = path("t-$date.kml");
  ASSERT_EQ(cmdline_save_kml(nullptr), 0) << (boxes_.count() ? boxes_.last().text : "");
  const std::string kml = read_whole_file(path("t-20190701.kml"));
  EXPECT_NE(kml.find("<Document>"), std::string::npos);
  EXPECT_EQ(std::system(("xmllint --noout " + path("t-20190701.kml")).c_str()), 0);
}

TEST_F(CommandLineActionsTest, Igc2KmlConvertsInsideTheParse) {
  const std::string sample = std::string(KESTRIX_TEST_DATA_DIR) + "/../../samples/free-flight.igc";
  fs::copy_file(sample, path("flight.igc"));
  CommandLine.reset();
  cmdline_actions_install();
  EXPECT_EQ(cmdline_parse("/IGC2KML=" + path("flight") + " /WIN=0"), -1);
  EXPECT_EQ(ExitCode, 0);
  const std::string kml = read_whole_file(path("flight.kml"));
  ASSERT_FALSE(kml.empty());
  EXPECT_EQ(std::system(("xmllint --noout " + path("flight.kml")).c_str()), 0);
  // The contest distances are in it: a free flight of about 66 km.
  EXPECT_NE(kml.find("type=\"distance_5_point\""), std::string::npos);
  cmdline_hooks() = {};
}

}  // namespace
}  // namespace kestrix
