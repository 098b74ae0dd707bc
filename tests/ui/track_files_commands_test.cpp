// Dialog 169 and the animation command through the menu.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <filesystem>

#include "core/menu_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"
#include "ui/list_view.h"
#include "ui/main_window.h"
#include "ui/menu_connect.h"
#include "ui/track_files_dialogs.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

void press(QDialog* dialog, QDialogButtonBox::StandardButton which) {
  dialog->findChild<QDialogButtonBox*>()->button(which)->click();
}

TEST(CsvParametersDialog, ShowsTheSettingsAndStoresOnlyGoodInput) {
  uitest::MainWindowScope scope;
  testing::RecordingMessageBoxes boxes;
  CsvAbsTime = 1;
  CsvBearing = 15;
  CsvSpeed = 0;
  uitest::when_shown<QDialog>([&](QDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Set additional csv parameters");
    EXPECT_TRUE(dialog->findChild<QCheckBox*>("abs_time")->isChecked());
    EXPECT_FALSE(dialog->findChild<QCheckBox*>("gradians")->isChecked());
    EXPECT_EQ(dialog->findChild<QLineEdit*>("bearing")->text(), "15");
    EXPECT_EQ(dialog->findChild<QLineEdit*>("speed")->text(), "");
    dialog->findChild<QLineEdit*>("speed")->setText("fast");
    dialog->findChild<QCheckBox*>("gradians")->setChecked(true);
    press(dialog, QDialogButtonBox::Ok);
    // The dialog stays open after the box.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(boxes.last().text, "Bad speed input");
    EXPECT_EQ(boxes.last().caption, "Check csv parameters");
    EXPECT_EQ(Csv400deg, 0u);
    dialog->findChild<QLineEdit*>("speed")->setText(" 30 ");
    dialog->findChild<QLineEdit*>("bearing")->setText("");
    press(dialog, QDialogButtonBox::Ok);
  });
  EXPECT_EQ(cmd_csv_parameters(scope.window()), 1);
  EXPECT_EQ(CsvSpeed, 30u);
  EXPECT_EQ(CsvBearing, 0u);
  EXPECT_EQ(Csv400deg, 1u);

  uitest::when_shown<QDialog>([](QDialog* dialog) {
    dialog->findChild<QLineEdit*>("vario")->setText("5");
    press(dialog, QDialogButtonBox::Cancel);
  });
  EXPECT_EQ(cmd_csv_parameters(scope.window()), 0);
  EXPECT_EQ(CsvVario, 0u);
  CsvAbsTime = CsvSpeed = Csv400deg = 0;
}

TrackLog track_of(int points) {
  TrackLog track(static_cast<size_t>(points));
  for (int i = 0; i < points; ++i) {
    track[i].time.seconds = static_cast<uint32_t>(calendar_to_seconds(2023, 5, 8, 11, 1, i));
    track[i].position = {546000000 + i * 1000, 72000000};
    track[i].altitude_gnss = 10000;
  }
  track[0].flags = TRACK_POINT_SEGMENT_START;
  return track;
}

TEST(AnimationCommand, WritesTheSelectedPointsAndAsksBeforeReplacing) {
  uitest::MainWindowScope scope;
  menu_commands_connect();
  const testing::ScopedTempFolder folder;
  TrackLogFolder = folder.path();
  testing::RecordingMessageBoxes boxes;
  testing::ScriptedFileDialogs dialogs;
  CurrentTrack = track_of(20);
  TrackTimesUtc = 1;
  list_show_track_log(scope.window(), true);
  ListViewDescriptor& view = ListDescriptors[VIEW_TRACK_LOG];
  listview_select_item(view, 3);
  main_window_proc_command(scope.window(), MENU_SAVE_ANIMATION);
  EXPECT_EQ(boxes.last().text, "Less than 2 positions selected");
  EXPECT_EQ(boxes.last().caption, "Save track animation file");

  for (int i = 4; i < 8; ++i) listview_select_item(view, i);
  const std::string path = folder.file("flight.kml");
  dialogs.choose(folder.file("flight"));
  main_window_proc_command(scope.window(), MENU_SAVE_ANIMATION);
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].title, "Save kml animation track");
  EXPECT_EQ(dialogs.shown()[0].type_description, "GoogleEarth files");
  EXPECT_EQ(dialogs.shown()[0].folder, folder.path() + "/2023-05-08_11-01");
  std::string text = testing::read_whole_file(path);
  size_t whens = 0;
  for (size_t at = text.find("<when>"); at != std::string::npos; at = text.find("<when>", at + 1)) {
    ++whens;
  }
  EXPECT_EQ(whens, 5u);
  EXPECT_NE(text.find("<when>2023-05-08T11:01:03Z</when>"), std::string::npos);

  // An existing file: No keeps it, Yes replaces it.
  testing::write_whole_file(path, "old");
  dialogs.choose(path);
  boxes.answer_next(MSG_NO);
  main_window_proc_command(scope.window(), MENU_SAVE_ANIMATION);
  EXPECT_EQ(boxes.last().text, "File already exists, delete ?");
  EXPECT_EQ(testing::read_whole_file(path), "old");
  dialogs.choose(path);
  boxes.answer_next(MSG_YES);
  main_window_proc_command(scope.window(), MENU_SAVE_ANIMATION);
  EXPECT_NE(testing::read_whole_file(path).find("<gx:Track>"), std::string::npos);
  TrackTimesUtc = 0;
}

}  // namespace
}  // namespace kestrix
