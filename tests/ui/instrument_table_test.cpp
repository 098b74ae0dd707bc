// The instrument table against what the program offers: every job a menu
// item, a button or a command-line type offers either has its cell of the
// access-function table filled, or is shown disabled and refused with exit
// code 1.
#include <gtest/gtest.h>
#include <QAction>
#include <QPushButton>

#include <set>
#include <string>
#include <vector>

#include "device/instruments.h"
#include "support/scoped_access_function.h"
#include "support/settings_env.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

void test_procedure(GpsJob& job) {
  gps_job_release(job);
}

TEST(InstrumentTable, RowsAreConsistent) {
  std::set<int> menu_ids, button_slots;
  std::set<int32_t> types;
  for (const Instrument& row : instruments()) {
    SCOPED_TRACE(row.menu_caption ? row.menu_caption : row.gps_name);
    if (row.menu_id != 0) {
      EXPECT_TRUE(menu_ids.insert(row.menu_id).second) << "menu id twice";
    }
    if (row.button_slot >= 0) {
      EXPECT_TRUE(button_slots.insert(row.button_slot).second) << "slot twice";
    }
    if (row.gps_type != kNoGpsType) {
      EXPECT_TRUE(types.insert(row.gps_type).second) << "GPS type twice";
      ASSERT_NE(row.gps_name, nullptr);
      EXPECT_EQ(instrument_by_gps_name(row.gps_name), &row);
    }
    // A menu item or a button downloads the track log.
    if (row.menu_caption || row.button_slot >= 0 || row.model_name) {
      EXPECT_NE(row.menu_id, 0);
      EXPECT_TRUE(row.offers(CMD_COLUMN_TRACK_LOG));
    }
    // Every job offered has a cell a driver can fill.
    for (int column = 0; column < kCommandLineColumnCount; ++column) {
      const auto c = static_cast<CommandLineColumn>(column);
      if (!row.offers(c)) continue;
      EXPECT_NE(access_function_name(instrument_job_kind(c), row.protocol), nullptr)
          << "column " << column;
    }
  }
  EXPECT_EQ(button_slots.size(), 8u);
  EXPECT_EQ(types.size(), static_cast<size_t>(CMD_GPS_FLYMASTEROLD) + 1);
}

// What the window shows: enabled exactly where the download can run.
TEST(InstrumentTable, MenuItemsAndButtonsAreEnabledWhereTheCellIsFilled) {
  auto check = [](KestrixMainWindow* window) {
    for (const Instrument& row : instruments()) {
      if (row.menu_caption == nullptr) continue;
      SCOPED_TRACE(row.menu_caption);
      const bool filled = access_function(JOB_DOWNLOAD_TRACK_LOG, row.protocol) != nullptr;
      ASSERT_TRUE(window->actions.count(row.menu_id));
      EXPECT_EQ(window->actions[row.menu_id]->isEnabled(), filled);
    }
    for (QPushButton* button : window->instrument_buttons) {
      const Instrument* row = instrument_by_menu_id(button->property("command_id").toInt());
      ASSERT_NE(row, nullptr);
      SCOPED_TRACE(row->menu_caption);
      EXPECT_EQ(button->isEnabled(),
                access_function(JOB_DOWNLOAD_TRACK_LOG, row->protocol) != nullptr);
    }
  };
  {
    uitest::MainWindowScope scope;
    EXPECT_TRUE(scope.window()->actions[40029]->isEnabled());  // the Garmin driver is built in
    check(scope.window());
  }
  // A driver that fills its cell gets its menu items and buttons.
  test::ScopedAccessFunction mlr(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MLR, &test_procedure);
  uitest::MainWindowScope scope;
  EXPECT_TRUE(scope.window()->actions[40004]->isEnabled());
  EXPECT_TRUE(scope.window()->actions[40137]->isEnabled());
  check(scope.window());
}

#ifdef KESTRIX_PROGRAM
// The command line: a type and action whose cell is empty ends the run with
// exit code 1 (the parse does not refuse it: the table offers the job). With
// every driver built no such cell is left; the job runner's tests empty one
// and see the start refused, and the command-line action tests see a refused
// start fail the run.
TEST(InstrumentTable, TheCommandLineRefusesAnEmptyCellWithExitCode1) {
  testing::ScopedTempFolder folder;
  const std::string config = folder.file("config");
  const std::string actions[kCommandLineColumnCount][2] = {
      {"/IGC_LOG=" + folder.path() + "/", ""},
      {"/KML_LOG=" + folder.file("track.kml"), ""},
      {"/FLIGHTLIST", "/NOTIFY=" + folder.file("list.txt")},
      {"/RD_WPT=" + folder.file("points.wpt"), ""},
      {"/WR_WPT=" + folder.file("points.wpt"), ""},
      {"/WR_CTR=" + folder.file("airspace.txt"), ""},
      {"/USERNAME=Pilot", ""},
  };
  for (const Instrument& row : instruments()) {
    if (row.gps_name == nullptr) continue;
    for (int column = 0; column < kCommandLineColumnCount; ++column) {
      const auto c = static_cast<CommandLineColumn>(column);
      if (!row.offers(c) || instrument_job_available(row.protocol, c)) continue;
      SCOPED_TRACE(std::string(row.gps_name) + " " + actions[column][0]);
      std::vector<std::string> arguments = {"/GPS=" + std::string(row.gps_name), "/COM=/dev/null",
                                            actions[column][0]};
      if (!actions[column][1].empty()) arguments.push_back(actions[column][1]);
      arguments.insert(arguments.end(), {"/WIN=0", "/EXIT"});
      EXPECT_EQ(uitest::run_program(arguments, config), 1);
    }
  }
}
#endif

}  // namespace
}  // namespace kestrix
