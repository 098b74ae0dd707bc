// The DSX dialogs in the window: the pilot data from the Misc menu and the
// track choice of "Read DSX", against the simulated instrument.
#include "ui/dsx_dialogs.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "core/program_state.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "device/job_runner.h"
#include "sim/brauniger_sim.h"
#include "sim/dsx_sim.h"
#include "support/ui_fakes.h"
#include "ui/main_window.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

constexpr int kWriteDsxPilotData = 40153;
constexpr int kReadDsx = 40148;

class DsxDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CommandLine.reset();
    DsxDataMode = 0;
    PortName = instrument.port_path();
    dsx_dialogs_install();
  }
  void TearDown() override {
    EXPECT_TRUE(uitest::pump_until([] { return !gps_job_published(); }, 10000));
    dialog_handler_install<DsxTrackListRequest>(nullptr);
    dialog_handler_install<DsxPilotDialogRequest>(nullptr);
    DsxDataMode = 0;
  }
  sim::DsxSim instrument;
  uitest::MainWindowScope scope;
  testing::RecordingMessageBoxes boxes;
};

TEST_F(DsxDialogsTest, PilotDataFromTheMiscMenu) {
  auto& actions = scope.window()->actions;
  ASSERT_TRUE(actions.count(kWriteDsxPilotData));
  EXPECT_EQ(actions[kWriteDsxPilotData]->text(), "Write DSX pilot data");
  EXPECT_TRUE(actions[kWriteDsxPilotData]->isEnabled());
  std::vector<std::string> labels_free, labels_gliding;
  std::string shown_name;
  uitest::when_shown<DsxPilotDialogWindow>([&](DsxPilotDialogWindow* dialog) {
    for (QLabel* label : dialog->labels) labels_free.push_back(label->text().toStdString());
    shown_name = dialog->fields[0]->text().toStdString();
    dialog->gliding->setChecked(true);
    for (QLabel* label : dialog->labels) labels_gliding.push_back(label->text().toStdString());
    EXPECT_EQ(dialog->fields[1]->maxLength(), 6);
    dialog->fields[1]->setText("43");
    dialog->telephone->setText("  +41   79 ");
    dialog->accept();
  });
  main_window_proc_command(scope.window(), kWriteDsxPilotData);
  ASSERT_TRUE(uitest::pump_until([] { return !gps_job_published(); }, 15000));
  EXPECT_EQ(labels_free,
            (std::vector<std::string>{"Pilot name", "Comp. ID", "CIVLID", "Glider", "Sponsor"}));
  EXPECT_EQ(labels_gliding, (std::vector<std::string>{"Pilot name", "Comp. ID", "Comp. class",
                                                      "Call sign", "Aircraft type"}));
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_EQ(shown_name, "Jane Pilot");
  EXPECT_EQ(DsxDataMode, 1u);
  const auto writes = instrument.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].command, "H243");
  EXPECT_EQ(writes[1].command, "C1+41 79");
  EXPECT_FALSE(GpsDriverBusy);
}

TEST_F(DsxDialogsTest, BusyDriverRefusesTheWrite) {
  GpsDriverBusy = true;
  main_window_proc_command(scope.window(), kWriteDsxPilotData);
  GpsDriverBusy = false;
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Busy GPS driver");
  EXPECT_EQ(boxes.last().caption, "Set DSX pilot data");
  EXPECT_FALSE(gps_job_published());
}

TEST_F(DsxDialogsTest, ReadDsxChoosesFromItsOwnList) {
  sim::DsxSimScript script;
  for (int n : {5, 6}) {
    sim::DsxSimTrack t;
    t.number = n;
    t.records = 10 * n;
    t.igc = sim::brauniger_sim_igc("140723", 36000 + 3600 * n, 10 * n, true);
    script.tracks.push_back(t);
  }
  sim::DsxSim listing(script);
  PortName = listing.port_path();
  std::string title;
  std::vector<std::string> lines;
  uitest::when_shown<DsxTrackListDialogWindow>([&](DsxTrackListDialogWindow* dialog) {
    title = dialog->windowTitle().toStdString();
    for (int i = 0; i < dialog->tracks->count(); ++i) {
      lines.push_back(dialog->tracks->itemText(i).toStdString());
    }
    EXPECT_EQ(dialog->tracks->currentIndex(), 0);
    dialog->tracks->setCurrentIndex(1);
    dialog->accept();
  });
  main_window_proc_command(scope.window(), kReadDsx);
  ASSERT_TRUE(
      uitest::pump_until([] { return !gps_job_published() && !CurrentTrack.empty(); }, 20000));
  EXPECT_EQ(title, "Track List (" + listing.port_path() + ", DSX)");
  EXPECT_EQ(lines, (std::vector<std::string>{"006       60", "005       50"}));
  EXPECT_EQ(CurrentTrack.size(), 50u);
  EXPECT_EQ(listing.commands()[3], "F005");
}

}  // namespace
}  // namespace kestrix
