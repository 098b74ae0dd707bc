// The Flymaster submenu: its items, the three dialogs' OK checks and what the
// commands start.
#include "commands/flymaster_commands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <mutex>

#include "core/menu_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "drivers/flymaster/flymaster_protocol.h"
#include "support/scoped_access_function.h"
#include "support/ui_fakes.h"
#include "ui/flymaster_dialogs.h"
#include "ui/main_window.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

std::mutex started_mutex;
std::vector<FlymasterSettingsRecord> started;

void record_settings_write(GpsJob& job) {
  {
    std::lock_guard<std::mutex> lock(started_mutex);
    started.push_back(flymaster_settings());
  }
  gps_job_release(job, /*clear_busy=*/true);
}

class FlymasterCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(started_mutex);
    started.clear();
  }
  std::vector<FlymasterSettingsRecord> writes() {
    EXPECT_TRUE(gps_job_wait_idle(3000));
    std::lock_guard<std::mutex> lock(started_mutex);
    return started;
  }
  uitest::MainWindowScope scope;
  testing::RecordingMessageBoxes boxes;
  test::ScopedAccessFunction cell{JOB_WRITE_SETTINGS, PROTOCOL_FLYMASTER, &record_settings_write};
};

TEST_F(FlymasterCommandsTest, TheSubmenuAndThePowerOffMark) {
  auto& actions = scope.window()->actions;
  for (int id : {MENU_FLYMASTER_IDS_WRITE, MENU_FLYMASTER_NAME_WRITE, MENU_FLYMASTER_ALTITUDE_ALARM,
                 MENU_FLYMASTER_POWER_OFF}) {
    ASSERT_TRUE(actions.count(id)) << id;
  }
  EXPECT_EQ(actions[MENU_FLYMASTER_IDS_WRITE]->text(), "Write Flymaster IDs");
  EXPECT_EQ(actions[MENU_FLYMASTER_POWER_OFF]->text(), "Pwr off after log read");
  ASSERT_EQ(FlymasterPwrOff, 0u);
  main_window_proc_command(scope.window(), MENU_FLYMASTER_POWER_OFF);
  EXPECT_EQ(FlymasterPwrOff, 1u);
  EXPECT_TRUE(actions[MENU_FLYMASTER_POWER_OFF]->isChecked());
  main_window_proc_command(scope.window(), MENU_FLYMASTER_POWER_OFF);
  EXPECT_EQ(FlymasterPwrOff, 0u);
  EXPECT_FALSE(actions[MENU_FLYMASTER_POWER_OFF]->isChecked());
}

TEST_F(FlymasterCommandsTest, DialogChecks) {
  struct Case {
    FlymasterNameFields fields;
    std::string error;
  };
  const Case cases[] = {
      {{"  Ann   Smith ", "12", "Brand", "Model"}, ""},
      {{"A*n", "12", "", ""}, "Pilot name contains '*'"},
      {{"Ann", "1*", "", ""}, "Comp. number contains '*'"},
      {{"Ann", "", "B*", ""}, "Glider brand contains '*'"},
      {{"Ann", "", "", "M*"}, "Glider model contains '*'"},
  };
  for (Case c : cases) EXPECT_EQ(flymaster_name_dialog_read(c.fields), c.error);
  FlymasterNameFields collapsed{"  Ann   Smith ", "", "", ""};
  flymaster_name_dialog_read(collapsed);
  EXPECT_EQ(collapsed.pilot_name, "Ann Smith");

  struct Alarm {
    std::string text;
    std::string error;
    int altitude;
  };
  for (const Alarm& a : {Alarm{"", "Missing input", 0}, Alarm{"12a", "Bad input format", 0},
                         Alarm{"-5", "Bad input format", 0}, Alarm{"11001", "Altitude too high", 0},
                         Alarm{"11000", "", 11000}, Alarm{" 0 ", "", 0}}) {
    int altitude = -1;
    EXPECT_EQ(flymaster_alarm_dialog_read(a.text, altitude), a.error) << a.text;
    if (a.error.empty()) {
      EXPECT_EQ(altitude, a.altitude);
    }
  }
  EXPECT_EQ(flymaster_ids_dialog_read({"A*", "1", "2"}), "Pilot name contains '*'");
  EXPECT_EQ(flymaster_ids_dialog_read({"Ann", "1*", "2"}), "");
}

TEST_F(FlymasterCommandsTest, TheNameDialogStaysOpenOnAStar) {
  FlymasterNameDialogWindow dialog(scope.window());
  dialog.pilot_name->setText("Ann*");
  dialog.flymaster_name_dialog_read();
  EXPECT_EQ(dialog.result(), 0);  // not accepted
  ASSERT_GE(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Pilot name contains '*'");
  EXPECT_EQ(boxes.last().caption, "Set Flymaster data");
  dialog.pilot_name->setText("Ann  Pilot");
  dialog.glider_model->setText("Wing");
  dialog.flymaster_name_dialog_read();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.fields().pilot_name, "Ann Pilot");
  // The edits hold no more than the instrument takes.
  EXPECT_EQ(dialog.pilot_name->maxLength(), 14);
  EXPECT_EQ(dialog.comp_number->maxLength(), 7);
}

TEST_F(FlymasterCommandsTest, CommandsStartTheWriteWithTheirMode) {
  ScopedDialogHandler<FlymasterAlarmDialog> alarm([](const FlymasterAlarmDialog&) { return 2500; });
  ScopedDialogHandler<FlymasterNameDialog> name([](const FlymasterNameDialog&) {
    return std::optional<FlymasterNameFields>({"Ann", "7", "Brand", "Model"});
  });
  ScopedDialogHandler<FlymasterIdsDialog> ids([](const FlymasterIdsDialog&) {
    return std::optional<FlymasterIdsFields>({"Bob", "12", "345"});
  });
  ASSERT_EQ(cmd_flymaster_altitude_alarm(scope.window()), 0);
  ASSERT_TRUE(gps_job_wait_idle(3000));
  ASSERT_EQ(cmd_flymaster_name_write(scope.window()), 0);
  ASSERT_TRUE(gps_job_wait_idle(3000));
  ASSERT_EQ(cmd_flymaster_ids_write(scope.window()), 0);
  std::vector<FlymasterSettingsRecord> got = writes();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].mode, FLYMASTER_SETTINGS_ALTITUDE_ALARM);
  EXPECT_EQ(got[0].altitude_alarm, 2500);
  EXPECT_EQ(got[1].mode, FLYMASTER_SETTINGS_PILOT_DATA);
  EXPECT_EQ(got[1].glider_brand, "Brand");
  EXPECT_EQ(got[2].mode, FLYMASTER_SETTINGS_IDS);
  EXPECT_EQ(got[2].pilot_name, "Bob");
  EXPECT_EQ(got[2].civl_id, "345");
  EXPECT_FALSE(GpsDriverBusy);
}

TEST_F(FlymasterCommandsTest, BusyOrCancelledStartsNothing) {
  ScopedDialogHandler<FlymasterAlarmDialog> alarm([](const FlymasterAlarmDialog&) { return 0; });
  EXPECT_EQ(cmd_flymaster_altitude_alarm(scope.window()), -1);  // 0 counts as Cancel
  GpsDriverBusy = true;
  EXPECT_EQ(cmd_flymaster_ids_write(scope.window()), -1);
  ASSERT_GE(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Busy GPS driver");
  EXPECT_EQ(boxes.last().caption, "Set Flymaster IDs");
  GpsDriverBusy = false;
  EXPECT_TRUE(writes().empty());
}

}  // namespace
}  // namespace kestrix
