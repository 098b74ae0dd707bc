// The airspace commands with a scripted person: reading and merging files,
// editing, creating, deleting, showing as waypoints, the exports, and the
// job starts and callbacks.
#include "commands/airspace_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/program_state.h"
#include "core/settings.h"
#include "formats/openair_reader.h"
#include "support/files.h"
#include "support/settings_env.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

using testing::read_whole_file;
using testing::RecordingMessageBoxes;
using testing::ScriptedFileDialogs;
using testing::write_whole_file;

class AirspaceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    AirspaceList.clear();
    CtrSegError = 10;
    airspace_command_hooks().show_airspaces = [this](WindowHandle) { ++airspace_views_; };
    airspace_command_hooks().show_waypoints = [this](WindowHandle) { ++waypoint_views_; };
  }
  void TearDown() override {
    airspace_command_hooks() = {};
    AirspaceList.clear();
    program_state_reset();
  }
  std::string file(const std::string& name, const std::string& text) const {
    const std::string path = folder_.file(name);
    write_whole_file(path, text);
    return path;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const AirspaceRecord& a : AirspaceList) out.push_back(a.name);
    return out;
  }
  void load(const std::string& text) {
    OpenAirParse parse;
    ASSERT_GE(openair_parse_text(text, parse), 0) << parse.error_text;
    AirspaceList = parse.airspaces;
  }

  testing::ScopedSettingsFolder settings_;
  testing::ScopedTempFolder folder_;
  RecordingMessageBoxes boxes_;
  ScriptedFileDialogs dialogs_;
  int airspace_views_ = 0;
  int waypoint_views_ = 0;
  std::string ctr_folder_;
};

constexpr const char* kThree =
    "AC C\nAN ZURICH\nAL GND\nAH FL100\nDP 47N 8E\nDP 47.1N 8E\nDP 47.1N 8.1E\n"
    "AC D\nAN ZURICH\nAL 1000m\nAH FL200\nV X=46N 7E\nDC 2km\n"
    "AC R\nAN Other\nAL GND\nAH 3000ft\nDP 45N 6E\nDP 45.1N 6E\nDP 45.1N 6.1E\n";

TEST_F(AirspaceCommandsTest, ReadFileKeepsOrReplacesAndFixesNames) {
  dialogs_.choose(file("first.txt", kThree));
  cmd_ctr_read_file(nullptr, ctr_folder_);
  // Equal names: asked once; the default answer (No) leaves them.
  EXPECT_EQ(names(), (std::vector<std::string>{"ZURICH", "ZURICH", "Other"}));
  EXPECT_EQ(boxes_.last().text, "Fix name by appending number ?");
  EXPECT_EQ(airspace_views_, 1);
  EXPECT_EQ(ctr_folder_, folder_.path());

  // Yes to keeping the list puts the new file first; Yes to the fix numbers.
  dialogs_.choose(file("second.txt", "AN ZURICH\nDP 1N 1E\nDP 1.1N 1E\n"));
  boxes_.answer_next(MSG_YES);
  boxes_.answer_next(MSG_YES);
  cmd_ctr_read_file(nullptr, ctr_folder_);
  EXPECT_EQ(names(), (std::vector<std::string>{"ZURICH", "ZURICH(1)", "ZURICH(2)", "Other"}));
  const std::vector<MessageBoxRequest> shown = boxes_.shown();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[shown.size() - 2].text, "Keep current CTR list ?");
  EXPECT_EQ(shown[shown.size() - 2].caption, "Read CTR file");
  EXPECT_EQ(shown.back().caption, "Equal CTR name(s)");

  // No replaces the list.
  dialogs_.choose(file("third.txt", "AN Alone\nDP 1N 1E\nDP 1.1N 1E\n"));
  boxes_.answer_next(MSG_NO);
  cmd_ctr_read_file(nullptr, ctr_folder_);
  EXPECT_EQ(names(), (std::vector<std::string>{"Alone"}));
  EXPECT_EQ(dialogs_.shown().back().title, "Read CTR");
  EXPECT_EQ(dialogs_.shown().back().extension, ".txt");
}

TEST_F(AirspaceCommandsTest, ReadFileErrorsLeaveTheListAlone) {
  load("AN Kept\nDP 1N 1E\n");
  dialogs_.choose(file("bad.txt", "AN A\nDP 47N 8E\nXX junk\n"));
  cmd_ctr_read_file(nullptr, ctr_folder_);
  EXPECT_EQ(boxes_.last().text, "Unknown record type on line 3");
  EXPECT_EQ(boxes_.last().caption, "Parsing CTR buffer");
  dialogs_.choose(file("empty.txt", ""));
  cmd_ctr_read_file(nullptr, ctr_folder_);
  EXPECT_EQ(boxes_.last().text, "File is empty");
  EXPECT_EQ(boxes_.last().caption, "Reading CTR file");
  EXPECT_EQ(names(), (std::vector<std::string>{"Kept"}));
  EXPECT_EQ(airspace_views_, 0);

  GpsDriverBusy = true;
  cmd_ctr_read_file(nullptr, ctr_folder_);
  EXPECT_EQ(boxes_.last().text, "Busy GPS driver");
  GpsDriverBusy = false;
}

TEST_F(AirspaceCommandsTest, DyNotificationsUntilSkipped) {
  std::vector<std::string> asked;
  ScopedDialogHandler<CtrErrorNotificationRequest> dy([&](const CtrErrorNotificationRequest& r) {
    asked.push_back(r.text);
    return asked.size() == 2;  // the second one ticks "Skip further notifications"
  });
  AirspaceArray list;
  ASSERT_EQ(openair_read_buffer(nullptr,
                                "AN A\nDY\nAN B\nDY\nAN C\nDY\nAN D\nDP 1N 1E\nDP 1.1N 1E\n", list),
            1);
  EXPECT_EQ(asked, (std::vector<std::string>{"CTR at line 1:  DY record (not implemented)",
                                             "CTR at line 3:  DY record (not implemented)"}));
}

TEST_F(AirspaceCommandsTest, DeleteLeavesTheOthersInOrder) {
  std::string text;
  for (const char* name : {"A", "B", "C", "D", "E", "F"}) {
    text += std::string("AN ") + name + "\nDP 1N 1E\n";
  }
  load(text);
  cmd_ctr_delete(nullptr, {1, 2, 4});
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "D", "F"}));
  EXPECT_EQ(airspace_views_, 1);
  cmd_ctr_delete(nullptr, {});
  EXPECT_EQ(boxes_.last().text, "No CTR(s) selected");
  cmd_ctr_delete(nullptr, {7});
  EXPECT_EQ(boxes_.last().text, "Program error");
  EXPECT_EQ(boxes_.last().caption, "CTR list action");
  EXPECT_EQ(names().size(), 3u);
}

TEST_F(AirspaceCommandsTest, EditKeepsTheFirstAirspaceInPlace) {
  load(kThree);
  std::string shown;
  ScopedDialogHandler<CtrEditRequest> edit([&](const CtrEditRequest& r) {
    shown = r.text;
    EXPECT_EQ(r.warning_distance, 200);
    return ctr_edit_dialog_apply(nullptr, "350",
                                 "AN Edited\nDP 2N 2E\nDP 2.1N 2E\nAN Second\nDP 3N 3E\n");
  });
  cmd_ctr_edit(nullptr, {1});
  EXPECT_EQ(shown.rfind("*Airspace category\r\nAC D\r\n*Airspace name\r\nAN ZURICH\r\n", 0), 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{"ZURICH", "Edited", "Other"}));
  EXPECT_EQ(AirspaceList[1].warning_distance, 350);
  EXPECT_EQ(airspace_views_, 1);

  cmd_ctr_edit(nullptr, {});
  EXPECT_EQ(boxes_.last().text, "No CTR selected");
  AirspaceList.clear();
  cmd_ctr_edit(nullptr, {0});
  EXPECT_EQ(boxes_.last().text, "No CTR in list");
}

TEST_F(AirspaceCommandsTest, EditDialogChecks) {
  struct Case {
    const char* distance;
    const char* text;
    const char* message;
  } cases[] = {
      {"", "AN A\nDP 1N 1E\n", "Missing warning distance input"},
      {"12x", "AN A\nDP 1N 1E\n", "Bad warning distance format"},
      {"-5", "AN A\nDP 1N 1E\n", "Bad warning distance format"},
      {"100", "", "Missing text"},
      // The unchanged template has no outline.
      {"200", kNewCtrTemplate, "No segments in airspace (line 9)"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ctr_edit_dialog_apply(nullptr, c.distance, c.text).has_value()) << c.message;
    EXPECT_EQ(boxes_.last().text, c.message);
  }
  // A text without airspace keeps the dialog open without a box.
  const size_t before = boxes_.count();
  EXPECT_FALSE(ctr_edit_dialog_apply(nullptr, "100", "* nothing\n").has_value());
  EXPECT_EQ(boxes_.count(), before);
}

TEST_F(AirspaceCommandsTest, NewGoesToTheHead) {
  load(kThree);
  ScopedDialogHandler<CtrEditRequest> edit([&](const CtrEditRequest& r) {
    EXPECT_EQ(r.text, kNewCtrTemplate);
    return ctr_edit_dialog_apply(nullptr, "200", r.text + "DP 5N 5E\n");
  });
  cmd_ctr_new(nullptr);
  ASSERT_EQ(AirspaceList.size(), 4u);
  EXPECT_EQ(AirspaceList[0].name, "Put airspace name here");
  EXPECT_EQ(AirspaceList[0].class_text, "");
}

TEST_F(AirspaceCommandsTest, ShowAsWaypointsReplacesWaypointsAndTrack) {
  load(kThree);
  WaypointList.resize(3);
  cmd_ctr_show_as_waypoints(nullptr, {1, 2});
  // The 2 km circle at 10 m: int(sqrt(200) x 2.22 + 0.5) = 31 chords.
  ASSERT_EQ(WaypointList.size(), 32u);
  EXPECT_EQ(WaypointList[0].id, "CABAAA");
  EXPECT_EQ(CurrentTrack.size(), 32u);
  EXPECT_EQ(waypoint_views_, 1);
  cmd_ctr_show_as_waypoints(nullptr, {});
  EXPECT_EQ(boxes_.last().text, "No CTR selected");
  EXPECT_EQ(boxes_.last().caption, "Show CTR");
}

TEST_F(AirspaceCommandsTest, Exports) {
  load(kThree);
  const std::string gpx = folder_.file("out.gpx");
  dialogs_.choose(gpx);
  cmd_ctr_write_gpx(nullptr, {0, 2}, ctr_folder_);
  const std::string written = read_whole_file(gpx);
  EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);
  EXPECT_NE(written.find("<name>Other</name>"), std::string::npos);
  EXPECT_EQ(written.find("<name>ZURICH</name>\r\n", written.find("<name>ZURICH</name>") + 1),
            std::string::npos);
  EXPECT_EQ(dialogs_.shown().back().extension, ".gpx");
  // The last airspace written is the current track.
  EXPECT_EQ(CurrentTrack.size(), 4u);

  const std::string script = folder_.file("map.txt");
  dialogs_.choose(script);
  cmd_ctr_write_google_api(nullptr, {0, 1, 2}, ctr_folder_);
  const std::string map = read_whole_file(script);
  // The 1000 m floor first.
  EXPECT_LT(map.find("// ZURICH FL200 - 1000 m"), map.find("// ZURICH FL100 - GND"));

  const std::string openair = folder_.file("out.txt");
  dialogs_.choose(openair);
  cmd_ctr_write_openair(nullptr, 0, {1}, ctr_folder_);
  EXPECT_EQ(read_whole_file(openair),
            "AC D\r\nAN ZURICH\r\nAL 1000 m\r\nAH FL200\r\nV X=46:00:00 N  7:00:00 E\r\n"
            "DC 1.0798\r\n");
  const std::string polygons = folder_.file("polygons.txt");
  dialogs_.choose(polygons);
  cmd_ctr_write_openair(nullptr, 1, {1}, ctr_folder_);
  EXPECT_NE(read_whole_file(polygons).find("DP 46:00:00 N  7:01:33 E\r\n"), std::string::npos);
  EXPECT_EQ(CurrentTrack.size(), 32u);

  const size_t files = dialogs_.shown().size();
  cmd_ctr_write_gpx(nullptr, {}, ctr_folder_);
  EXPECT_EQ(boxes_.last().text, "No CTR(s) selected");
  cmd_ctr_write_openair(nullptr, 0, {}, ctr_folder_);
  EXPECT_EQ(boxes_.last().caption, "Write CTR");
  EXPECT_EQ(dialogs_.shown().size(), files);
}

TEST_F(AirspaceCommandsTest, UploadChecksBeforeTheJob) {
  load(kThree);
  EXPECT_EQ(cmd_ctr_upload(nullptr, PROTOCOL_GARMIN_SERIAL, {}), -1);
  EXPECT_EQ(boxes_.last().text, "No CTR(s) selected");
  EXPECT_EQ(boxes_.last().caption, "Upload CTR");
  AirspaceList[2].elements.resize(101);
  EXPECT_EQ(cmd_ctr_upload(nullptr, PROTOCOL_BRAUNIGER, {0, 2}), -1);
  EXPECT_EQ(boxes_.last().text, "CTR(s) contains > 100 segments");
  EXPECT_FALSE(GpsDriverBusy);
}

TEST_F(AirspaceCommandsTest, DownloadCallbackTakesTheListOnlyForTheCurrentJob) {
  load("AN Old\nDP 1N 1E\n");
  ExitCode = 7;
  AirspaceArray received(2);
  received[0].name = "New";
  received[1].name = "Newer";
  for (int result : {-1, 0}) {
    GpsJob job;
    ASSERT_TRUE(gps_job_publish_external(&job));
    GpsDriverBusy = true;
    job.result = result;
    job.data = received;
    ctr_download_done(job);
    gps_job_unpublish_external(&job);
    EXPECT_FALSE(GpsDriverBusy);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"New", "Newer"}));
  EXPECT_EQ(airspace_views_, 1);

  // After Abort the result is dropped.
  GpsJob late;
  ASSERT_TRUE(gps_job_publish_external(&late));
  GpsDriverBusy = true;
  gps_job_abort_button(nullptr);
  late.data = AirspaceArray(5);
  ctr_download_done(late);
  gps_job_unpublish_external(&late);
  EXPECT_EQ(AirspaceList.size(), 2u);
  // Neither callback sets the exit code.
  GpsJob upload;
  ASSERT_TRUE(gps_job_publish_external(&upload));
  GpsDriverBusy = true;
  upload.result = -1;
  ctr_upload_done(upload);
  gps_job_unpublish_external(&upload);
  EXPECT_FALSE(GpsDriverBusy);
  EXPECT_EQ(ExitCode, 7);
}

TEST_F(AirspaceCommandsTest, SegmentErrorDialogChecks) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {{"", "Missing input"}, {"x1", "Bad input"}, {"0", "Use 1m or greater"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(ctr_segment_error_apply(nullptr, c.text).has_value());
    EXPECT_EQ(boxes_.last().text, c.message);
    EXPECT_EQ(boxes_.last().caption, "Set segment error");
  }
  EXPECT_EQ(ctr_segment_error_apply(nullptr, "25"), 25u);
  ScopedDialogHandler<CtrSegmentErrorRequest> dialog([](const CtrSegmentErrorRequest& r) {
    EXPECT_EQ(r.error, 10u);
    return std::optional<uint32_t>(40);
  });
  cmd_ctr_segment_accuracy(nullptr);
  EXPECT_EQ(CtrSegError, 40u);
}

}  // namespace
}  // namespace kestrix
