// The CTR menu on the offscreen main window: reading a real OpenAir file into
// the airspace view, selecting, showing one as waypoints, exporting, and
// sending the selected airspaces to the simulated Garmin receiver.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

#include "commands/airspace_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "formats/airspace_geometry.h"
#include "formats/openair_reader.h"
#include "sim/garmin_sim.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"
#include "ui/airspace_menu.h"
#include "ui/list_view.h"
#include "ui/main_window.h"
#include "ui/menu_table.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

class AirspaceWindow : public ::testing::Test {
 protected:
  void SetUp() override { airspace_menu_connect(); }
  void TearDown() override {
    airspace_command_hooks() = {};
    dialog_handler_install<CtrEditRequest>(nullptr);
    dialog_handler_install<CtrSegmentErrorRequest>(nullptr);
    dialog_handler_install<CtrErrorNotificationRequest>(nullptr);
  }

  QAbstractItemModel* model() const { return scope.window()->list->model(); }
  QString cell(int row, int column) const {
    return model()->data(model()->index(row, column)).toString();
  }
  void select(std::initializer_list<int> rows) {
    QItemSelectionModel* selection = scope.window()->list->selectionModel();
    selection->clearSelection();
    for (int row : rows) {
      selection->select(model()->index(row, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  void command(int id) { main_window_proc_command(scope.window(), id); }
  // Reads the Slovenian airspace file through the menu's row.
  void read_file() {
    dialogs.choose(std::string(KESTRIX_FIXTURES_DIR) + "/openair/si_asp_230525.openair");
    QAction* row = scope.window()->actions[40100];
    ASSERT_NE(row, nullptr);
    row->trigger();
    uitest::pump_for(20);
  }

  uitest::MainWindowScope scope;
  testing::RecordingMessageBoxes boxes;
  testing::ScriptedFileDialogs dialogs;
  testing::ScopedTempFolder folder;
};

TEST_F(AirspaceWindow, TheMenuHoldsEveryRow) {
  int rows = 0;
  for (const MenuRow& item : menu_rows()) {
    if (item.menu != "&CTR") continue;
    ++rows;
    QAction* row = scope.window()->actions[item.id];
    ASSERT_NE(row, nullptr) << item.caption;
    EXPECT_EQ(row->text(), QString::fromUtf8(item.caption));
    EXPECT_NE(item.handler, nullptr) << item.caption;
    // A transfer row can be chosen exactly when its driver is built in.
    EXPECT_EQ(row->isEnabled(), item.job < 0 || access_function(item.job, item.arg1) != nullptr)
        << item.caption;
  }
  EXPECT_EQ(rows, 16);
  EXPECT_TRUE(scope.window()->actions[MENU_CTR_SEND_GARMIN]->isEnabled());
}

TEST_F(AirspaceWindow, ReadSelectShowAsWaypoints) {
  read_file();
  ASSERT_EQ(AirspaceList.size(), 58u);
  EXPECT_EQ(CurrentViewMode, VIEW_CTR);
  ASSERT_EQ(model()->rowCount(), 58);
  ASSERT_EQ(model()->columnCount(), 5);
  EXPECT_EQ(cell(0, 0).toStdString(), AirspaceList[0].name);
  EXPECT_EQ(cell(0, 1).toStdString(), AirspaceList[0].floor_text);
  EXPECT_EQ(cell(0, 2).toStdString(), AirspaceList[0].ceiling_text);
  EXPECT_EQ(cell(0, 3), "200");
  EXPECT_EQ(cell(0, 4).toInt(), static_cast<int>(AirspaceList[0].elements.size()));

  // Nothing selected, then the fourth airspace.
  command(40112);
  EXPECT_EQ(boxes.last().text, "No CTR selected");
  select({3});
  command(40112);
  EXPECT_EQ(CurrentViewMode, VIEW_WAYPOINTS);
  WaypointArray expected;
  ASSERT_EQ(ctr_to_polyline(AirspaceList[3], 3, expected), 0);
  ASSERT_EQ(WaypointList.size(), expected.size());
  EXPECT_EQ(model()->rowCount(), static_cast<int>(expected.size()));
  EXPECT_EQ(CurrentTrack.size(), expected.size());
  EXPECT_EQ(WaypointList.front().id,
            "CAD"
            "AAA");

  // The airspace commands want the airspace view.
  command(40149);
  EXPECT_EQ(boxes.last().text, "Incorrect view mode");
  EXPECT_EQ(boxes.last().caption, "Save CTR(s) in .gpx file");
}

TEST_F(AirspaceWindow, ExportAndDelete) {
  read_file();
  select({0, 2});
  const std::string gpx = folder.file("airspaces.gpx");
  dialogs.choose(gpx);
  command(40149);
  uitest::pump_for(20);
  const std::string text = testing::read_whole_file(gpx);
  EXPECT_NE(text.find("<trk>"), std::string::npos);
  EXPECT_NE(text.find("</gpx>"), std::string::npos);
  EXPECT_EQ(scope.window()->status_line->text().toStdString(), gpx + " written");

  const std::string name = AirspaceList[1].name;
  command(40111);
  EXPECT_EQ(AirspaceList.size(), 56u);
  EXPECT_EQ(AirspaceList[0].name, name);
  EXPECT_EQ(model()->rowCount(), 56);
}

TEST_F(AirspaceWindow, SendToTheGarminReceiver) {
  read_file();
  sim::GarminSimScript script;
  sim::GarminSim receiver(script);
  PortName = receiver.port_path();
  const size_t boxes_before = boxes.count();  // the equal-name question of the file
  select({1, 4});
  command(40106);
  ASSERT_TRUE(uitest::pump_until([] { return !gps_job_published() && !GpsDriverBusy; }, 15000));
  uitest::pump_for(30);
  std::vector<std::string> headers;
  size_t points = 0;
  for (const sim::GarminSimPacket& p : receiver.host_data_packets()) {
    if (p.id == 99) headers.emplace_back(p.data.begin() + 2, p.data.end() - 1);
    points += p.id == 34;
  }
  EXPECT_EQ(headers, (std::vector<std::string>{AirspaceList[1].name, AirspaceList[4].name}));
  WaypointArray first, second;
  ASSERT_EQ(ctr_to_polyline(AirspaceList[1], 1, first), 0);
  ASSERT_EQ(ctr_to_polyline(AirspaceList[4], 2, second), 0);
  EXPECT_EQ(points, first.size() + second.size());
  // The last airspace sent is the current track; the upload sets no exit code.
  EXPECT_EQ(CurrentTrack.size(), second.size());
  EXPECT_EQ(ExitCode, 0);
  EXPECT_EQ(boxes.count(), boxes_before);
}

// The Edit CTR dialog itself: a text that does not read keeps it open with
// the reader's box; a good one replaces the airspace with its warning distance.
TEST_F(AirspaceWindow, EditDialog) {
  read_file();
  select({2});
  int rounds = 0;
  std::function<void(QDialog*)> edit = [&](QDialog* dialog) {
    auto* text = dialog->findChild<QPlainTextEdit*>("openair_text");
    auto* distance = dialog->findChild<QLineEdit*>("warning_distance");
    auto* ok = dialog->findChild<QPushButton*>("ok");
    ASSERT_TRUE(text && distance && ok);
    EXPECT_EQ(distance->text(), "200");
    EXPECT_TRUE(text->toPlainText().startsWith("*Airspace category"));
    text->setPlainText("AN Edited\nXX junk\n");
    ok->click();
    ++rounds;
    EXPECT_TRUE(dialog->isVisible());
    text->setPlainText("AN Edited\nDP 46N 14E\nDP 46.1N 14E\nDP 46.1N 14.1E\n");
    distance->setText("350");
    ok->click();
  };
  uitest::when_shown<QDialog>(edit);
  command(MENU_CTR_EDIT);
  EXPECT_EQ(rounds, 1);
  EXPECT_EQ(boxes.last().text, "Unknown record type on line 2");
  ASSERT_EQ(AirspaceList.size(), 58u);
  EXPECT_EQ(AirspaceList[2].name, "Edited");
  EXPECT_EQ(AirspaceList[2].warning_distance, 350);
  EXPECT_EQ(cell(2, 0), "Edited");
  EXPECT_EQ(cell(2, 3), "350");
}

TEST_F(AirspaceWindow, SegmentErrorDialog) {
  uitest::when_shown<QDialog>([](QDialog* dialog) {
    auto* edit = dialog->findChild<QLineEdit*>("segment_error");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "10");
    edit->setText("25");
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  command(MENU_CTR_SEGMENT_ACCURACY);
  EXPECT_EQ(CtrSegError, 25u);
}

}  // namespace
}  // namespace kestrix
