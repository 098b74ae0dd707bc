// The two pilot dialogs in the window: what they show on opening, the live
// lookup by number, and what their OK takes.
#include "ui/competition_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest/QTest>

#include "commands/competition_commands.h"
#include "core/program_state.h"
#include "support/ui_fakes.h"
#include "ui/main_window.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

class CompetitionDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    competition_connect();
    CompetitionMode = 1;
    // Pilot{name, civl_id, comp_id}
    PilotList = {Pilot{"Zoe", 300, 3}, Pilot{"Ann", 100, 1}, Pilot{"Bob", 200, 2}};
  }
  void TearDown() override { program_state_reset(); }
  uitest::MainWindowScope scope;
  testing::RecordingMessageBoxes boxes;
};

TEST_F(CompetitionDialogs, TheLogDialogProposesThePilotTheInstrumentNamed) {
  CurrentCivlId = 200;
  CurrentCompId = -1;
  uitest::when_shown<CompLogDialogWindow>([](CompLogDialogWindow* dialog) {
    EXPECT_EQ(dialog->pilots->currentText(), "Bob (comp. 2, CIVL 200)");
    EXPECT_EQ(dialog->name->text(), "Bob");
    EXPECT_EQ(dialog->comp_id->text(), "2");
    // Typing another pilot's competition number brings that pilot.
    dialog->comp_id->clear();
    dialog->civl_id->clear();
    dialog->comp_id->setFocus();
    QTest::keyClicks(dialog->comp_id, "3");
    EXPECT_EQ(dialog->name->text(), "Zoe");
    EXPECT_EQ(dialog->civl_id->text(), "300");
    dialog->accept_pilot();
  });
  EXPECT_EQ(comp_log_dialog(scope.window()), 0);
  EXPECT_EQ(CurrentPilotName, "Zoe");
  EXPECT_EQ(CurrentCompId, 3);
  EXPECT_EQ(CurrentCivlId, 300);
}

TEST_F(CompetitionDialogs, TheSelectPilotDialogListsThePilotsSorted) {
  uitest::when_shown<PilotSelectDialogWindow>([](PilotSelectDialogWindow* dialog) {
    ASSERT_EQ(dialog->pilots->count(), 3);
    EXPECT_EQ(dialog->pilots->itemText(0), "Ann (comp. 1, CIVL 100)");
    EXPECT_EQ(dialog->civl_id->text(), "100");
    EXPECT_EQ(dialog->comp_id->text(), "1");
    dialog->pilots->setCurrentIndex(2);
    EXPECT_EQ(dialog->comp_id->text(), "3");
    dialog->nnn->setChecked(true);
    dialog->accept_ids();
  });
  EXPECT_EQ(pilot_select_dialog(scope.window()), 0);
  EXPECT_EQ(SelectedPilot.name, "Zoe");
  EXPECT_EQ(SelectedPilot.comp_id, 3);
  EXPECT_EQ(SelectedPilot.civl_id, 300);
  EXPECT_EQ(CompetitionNnnWaypoint, 1);
}

}  // namespace
}  // namespace kestrix
