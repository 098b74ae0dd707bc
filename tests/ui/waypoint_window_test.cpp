// The waypoint commands in the main window: download from and upload to the
// simulated Garmin receiver through the menu, the view of the list, opening
// and saving files through the file dialogs, deleting a selection.
#include <gtest/gtest.h>

#include <QAction>
#include <QItemSelectionModel>
#include <QTableView>

#include "core/menu_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "drivers/garmin/garmin_serial.h"
#include "formats/waypoint_files.h"
#include "sim/garmin_sim.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"
#include "ui/list_view.h"
#include "ui/main_window.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

constexpr int kReadGarminWaypoints = 40027;
constexpr int kSendToGarmin = 40021;

class WaypointWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    GarminSerialAnswerWindowMs = 400;
    GarminPowerOffAfterTransfer = 0;
  }
  void TearDown() override { GarminSerialAnswerWindowMs = 5000; }
  QAbstractItemModel* model() { return scope.window()->list->model(); }
  QString cell(int row, int column) {
    return model()->data(model()->index(row, column)).toString();
  }
  void select(std::initializer_list<int> rows) {
    QTableView* view = scope.window()->list;
    view->selectionModel()->clearSelection();
    for (int row : rows) {
      view->selectionModel()->select(model()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  bool job_done() {
    return uitest::pump_until([] { return !gps_job_published() && !GpsDriverBusy; }, 8000);
  }
  uitest::MainWindowScope scope;
};

TEST_F(WaypointWindow, DownloadShowsTheWaypointsAndUploadSendsTheSelection) {
  sim::GarminSimScript script;
  script.waypoints = {
      sim::garmin_sim_wpt_d108("TO1", "take off", 555000000, 95000000, 1520.5f, 18),
      sim::garmin_sim_wpt_d108("LZ", "landing", 554000000, 94000000, 400.0f, 16384),
      sim::garmin_sim_wpt_d108("MID", "", 554500000, 94500000, 800.0f, 18),
  };
  sim::GarminSim receiver(script);
  PortName = receiver.port_path();
  ASSERT_TRUE(scope.window()->actions.at(kReadGarminWaypoints)->isEnabled());
  main_window_proc_command(scope.window(), kReadGarminWaypoints);
  ASSERT_TRUE(job_done());
  uitest::pump_for(30);
  ASSERT_EQ(WaypointList.size(), 3u);
  EXPECT_EQ(CurrentViewMode, VIEW_WAYPOINTS);
  ASSERT_EQ(model()->rowCount(), 3);
  EXPECT_EQ(cell(0, 0), "TO1");
  EXPECT_EQ(cell(1, 0), "LZ");
  EXPECT_EQ(ExitCode, 0);

  receiver.clear_record();
  select({0, 2});
  main_window_proc_command(scope.window(), kSendToGarmin);
  ASSERT_TRUE(job_done());
  std::vector<std::string> sent;
  for (const auto& packet : receiver.host_data_packets()) {
    if (packet.id != 35 || packet.data.size() <= 48) continue;
    sent.emplace_back(reinterpret_cast<const char*>(packet.data.data() + 48));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"TO1", "MID"}));
  EXPECT_EQ(ExitCode, 0);
}

TEST_F(WaypointWindow, OpenSaveSortAndDelete) {
  testing::ScopedTempFolder folder;
  testing::ScriptedFileDialogs dialogs;
  testing::RecordingMessageBoxes boxes;
  dialogs.choose(std::string(KESTRIX_FIXTURES_DIR) + "/waypoints/waypoints.cup", 3);
  main_window_proc_command(scope.window(), MENU_OPEN_WAYPOINTS);
  uitest::pump_for(20);
  ASSERT_EQ(WaypointList.size(), 5u);
  EXPECT_EQ(model()->rowCount(), 5);
  EXPECT_EQ(cell(0, 0), "ACONCA");
  EXPECT_EQ(WptImportExt, 3u);
  ASSERT_FALSE(dialogs.shown().empty());
  EXPECT_EQ(dialogs.shown().back().title, "Read waypoints");
  EXPECT_EQ(dialogs.shown().back().filters.size(), 7u);
  EXPECT_EQ(dialogs.shown().back().filters.back().label, "All files (*.*)");

  // Saved with the "UTM" filter, a name without extension gets ".wpt".
  select({0, 2});
  dialogs.choose(folder.file("w"), 2);
  main_window_proc_command(scope.window(), MENU_SAVE_WAYPOINTS_AS);
  const std::string utm = testing::read_whole_file(folder.file("w.wpt"));
  EXPECT_TRUE(utm.starts_with("$FormatUTM\r\n")) << utm;
  EXPECT_EQ(WptExportExt, 2u);
  EXPECT_EQ(boxes.last().text, "File written");
  EXPECT_EQ(dialogs.shown().back().filters.size(), 18u);
  EXPECT_EQ(dialogs.shown().back().filters[10].label, "UTM files (*.*)");
  WaypointArray read;
  WaypointReadError error;
  EXPECT_EQ(waypoint_file_decode(utm, read, {}, error), 2) << error.text;
  // With the matching "(*.*)" filter the name stays as typed.
  dialogs.choose(folder.file("plain"), 11);
  main_window_proc_command(scope.window(), MENU_SAVE_WAYPOINTS_AS);
  EXPECT_TRUE(testing::read_whole_file(folder.file("plain")).starts_with("$FormatUTM"));

  main_window_proc_command(scope.window(), MENU_SORT_WAYPOINT_HEIGHTS);
  uitest::pump_for(20);
  EXPECT_EQ(cell(0, 0), "OPERA");  // 5 m

  select({0, 1});
  main_window_proc_command(scope.window(), MENU_DELETE_WAYPOINTS);
  uitest::pump_for(20);
  EXPECT_EQ(WaypointList.size(), 3u);
  EXPECT_EQ(model()->rowCount(), 3);
}

TEST_F(WaypointWindow, MenuItemsOfInstrumentsWithoutADriverAreDisabled) {
  for (int id : {40027, 40078, 40055, 40021, 40022, 40018}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(scope.window()->actions.count(id));
    const bool read = id == 40027 || id == 40078 || id == 40055;
    const int32_t protocol = id == 40027 || id == 40021   ? PROTOCOL_GARMIN_SERIAL
                             : id == 40078 || id == 40022 ? PROTOCOL_GARMIN_USB
                                                          : PROTOCOL_BRAUNIGER;
    EXPECT_EQ(
        scope.window()->actions.at(id)->isEnabled(),
        access_function(read ? JOB_DOWNLOAD_WAYPOINTS : JOB_UPLOAD_WAYPOINTS, protocol) != nullptr);
  }
}

}  // namespace
}  // namespace kestrix
