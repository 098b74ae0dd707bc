/*
 * Checks the menu table against the window built from it. The table is the single source: each row
 * gives an action its caption, its enabled state and its check mark, and the instrument buttons
 * refer to the same rows by command id. Commands are sent by id or by triggering the action, and
 * the result is read from the shared settings, the debug buffer or the recorded boxes. Those
 * settings are globals, so the order of the steps within a test matters.
 */
#include "ui/menu_table.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <map>
#include <set>

#include "core/debug_buffer.h"
#include "core/settings.h"
#include "drivers/garmin/garmin_serial.h"
#include "drivers/garmin/garmin_usb.h"
#include "support/ui_fakes.h"
#include "ui/main_window.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

// Splits a row's shortcuts at each semicolon: "Ctrl+C;Ctrl+X" gives two keys, and an empty text
// gives none. The text must not be null, since it is read without a check.
std::vector<std::string> keys_of(const MenuRow& row) {
  std::vector<std::string> keys;
  std::string key;
  for (const char* c = row.key; *c; ++c) {
    if (*c == ';') {
      keys.push_back(key);
      key.clear();
    } else {
      key += *c;
    }
  }
  if (!key.empty()) keys.push_back(key);
  return keys;
}

TEST(MenuTable, EveryRowIsOneCommandWithItsOwnKeys) {
  std::set<int> ids;
  std::map<std::string, int> keys;
  for (const MenuRow& row : menu_rows()) {
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    ASSERT_NE(row.caption, nullptr) << row.id;
    // Compares addresses, so the lookup has to return the row of the table itself and not a copy
    // or another row with the same id.
    EXPECT_EQ(menu_row(row.id), &row);
    // A command that is not built is never offered.
    if (row.handler == nullptr) {
      EXPECT_FALSE(menu_row_enabled(row)) << row.caption;
    }
    for (const std::string& key : keys_of(row)) {
      // emplace keeps the first owner of a key, so on a clash the message can name both commands.
      EXPECT_TRUE(keys.emplace(key, row.id).second)
          << key << " on " << row.id << " and " << keys[key];
    }
  }
  // The whole menu and the three accelerators of their own.
  EXPECT_EQ(ids.size(), 163u);
  for (const char* key : {"Ctrl+O", "Ctrl+I", "Ctrl+S", "Ctrl+V", "Ctrl+C", "Ctrl+Alt+F", "Ctrl+A",
                          "Ctrl+G", "Ctrl+1", "Ctrl+Shift+C"}) {
    // Uses count() because keys[key] would add the missing key with id 0.
    EXPECT_TRUE(keys.count(key)) << key;
  }
  EXPECT_EQ(keys["Ctrl+O"], 40117);
  EXPECT_EQ(keys["Ctrl+I"], 40043);
  EXPECT_EQ(keys["Ctrl+Alt+C"], 40130);
  // What exists is connected.
  for (int id : {40115, 40043, 40116, 40117, 40073, 40019, 40042, 40029, 40144, 40079, 40080, 40083,
                 40223, 40014, 40197, 40194}) {
    ASSERT_NE(menu_row(id), nullptr) << id;
    EXPECT_NE(menu_row(id)->handler, nullptr) << id;
  }
}

TEST(MenuTable, TheWindowShowsTheRowsAndTheButtonsTriggerThem) {
  uitest::MainWindowScope scope;
  KestrixMainWindow* window = scope.window();
  std::vector<std::string> titles;
  for (QAction* action : window->menuBar()->actions())
    titles.push_back(action->text().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"&File", "&Edit", "&Logs", "&Read Wpts",
                                              "&Write Wpts", "&CTR", "&Misc", "&View", "&Help"}));
  for (const MenuRow& row : menu_rows()) {
    // at() throws if a row has no action, so a row left out of the window fails the test here.
    QAction* action = window->actions.at(row.id);
    EXPECT_EQ(action->text().toStdString(), row.caption);
    EXPECT_EQ(action->isEnabled(), menu_row_enabled(row)) << row.id;
    EXPECT_EQ(action->isCheckable(), row.checked != nullptr) << row.id;
  }
  // A submenu of Misc.
  QMenu* misc = window->menuBar()->actions()[6]->menu();
  // Without this flag the test would pass when the submenu is missing, as the loop would then
  // check nothing.
  bool garmin = false;
  for (QAction* action : misc->actions()) {
    if (action->menu() && action->text() == "&Garmin") {
      garmin = true;
      // The size is asserted first because the next line takes the third entry.
      ASSERT_EQ(action->menu()->actions().size(), 4);
      EXPECT_EQ(action->menu()->actions()[2]->property("command_id").toInt(), 40144);
    }
  }
  EXPECT_TRUE(garmin);
  ASSERT_FALSE(window->instrument_buttons.empty());
  for (QPushButton* button : window->instrument_buttons) {
    const int id = button->property("command_id").toInt();
    ASSERT_NE(menu_row(id), nullptr) << id;
    // A button must be enabled exactly when its menu item is, so neither offers what the other
    // refuses.
    EXPECT_EQ(button->isEnabled(), window->actions.at(id)->isEnabled()) << id;
  }
}

TEST(MenuTable, CheckMarksFollowTheSettings) {
  uitest::MainWindowScope scope;
  KestrixMainWindow* window = scope.window();
  // On first, then off: the toggles below count on starting with all these settings at 0.
  for (uint32_t on : {1u, 0u}) {
    UseFaiMaxDistanceRules = LogFilter = VarioFilter = TimestampFilter = DownloadFilter =
        FlymasterPwrOff = on;
    GarminPowerOffAfterTransfer = static_cast<int>(on);
    GarminUsbCheckWaypoints = static_cast<int>(on);
    // The settings were written directly, without a command, so the marks have to be refreshed by
    // hand.
    main_window_refresh_checks();
    for (const MenuRow& row : menu_rows()) {
      // Rows without a check mark have no setting to follow.
      if (row.checked == nullptr) continue;
      EXPECT_EQ(window->actions.at(row.id)->isChecked(), on != 0) << row.id;
    }
  }
  // The toggles change the setting and the mark together.
  main_window_proc_command(window, 40088);
  EXPECT_EQ(LogFilter, 1u);
  EXPECT_TRUE(window->actions.at(40088)->isChecked());
  window->actions.at(40144)->trigger();
  EXPECT_EQ(GarminPowerOffAfterTransfer.load(), 1);
  EXPECT_TRUE(window->actions.at(40144)->isChecked());
  window->actions.at(40144)->trigger();
  EXPECT_EQ(GarminPowerOffAfterTransfer.load(), 0);
  EXPECT_FALSE(window->actions.at(40144)->isChecked());
  window->actions.at(40142)->trigger();
  EXPECT_EQ(GarminUsbCheckWaypoints.load(), 1);
  EXPECT_TRUE(window->actions.at(40142)->isChecked());
  window->actions.at(40142)->trigger();
  EXPECT_EQ(GarminUsbCheckWaypoints.load(), 0);
  EXPECT_FALSE(window->actions.at(40142)->isChecked());
  // Leaves this global switched on for the tests that follow.
  GarminUsbCheckWaypoints = 1;
}

TEST(MenuTable, ACommandThatIsNotBuiltDoesNothingAndTheDebugItemsWorkInEveryView) {
  uitest::MainWindowScope scope;
  testing::RecordingMessageBoxes boxes;
  // Any item whose command is not built yet.
  const MenuRow* not_built = nullptr;
  for (const MenuRow& row : menu_rows()) {
    // Both a handler and a job make a row do something, so it must have neither. Rows outside the
    // menus are passed over.
    if (row.handler == nullptr && row.job == kNoMenuJob && !row.menu.empty()) {
      not_built = &row;
      break;
    }
  }
  // If each row has its command there is nothing to send, and the count below is still 0.
  if (not_built != nullptr) main_window_proc_command(scope.window(), not_built->id);
  EXPECT_EQ(boxes.count(), 0u);
  // Leaves the track-log view on purpose: a debug item guarded by view would refuse here.
  CurrentViewMode = VIEW_WAYPOINTS;
  debug_buffer_append("traffic", 7);
  ASSERT_GT(debug_buffer_length(), 0u);
  // Empties the buffer, which the next command then has to report as empty.
  main_window_proc_command(scope.window(), 40080);
  EXPECT_EQ(debug_buffer_length(), 0u);
  main_window_proc_command(scope.window(), 40079);
  EXPECT_EQ(boxes.last().text, "Buffer is empty");
}

// The loop-gap item opens its dialog; a bad number keeps it open.
TEST(MenuTable, TheLoopGapItemSetsTheGap) {
  uitest::MainWindowScope scope;
  testing::RecordingMessageBoxes boxes;
  LoopFlightGap = 800;
  // Fills in and confirms whichever dialog is visible at that moment; hidden ones are passed over.
  auto type_and_ok = [](const char* text) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      dialog->findChild<QLineEdit*>()->setText(text);
      dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }
  };
  // Queued before the command, which does not return until the dialog closes; the timer fires in
  // the dialog's own event loop. The second entry is queued from the first, so it finds the dialog
  // still open after "x" was refused.
  QTimer::singleShot(0, [&] {
    type_and_ok("x");
    QTimer::singleShot(0, [&] { type_and_ok("500"); });
  });
  main_window_proc_command(scope.window(), 40151);
  EXPECT_EQ(LoopFlightGap, 500u);
  // One box for "x" and none for "500".
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Bad input");
}

}  // namespace
}  // namespace kestrix
