#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "analysis/filters.h"
#include "commands/igc_save_commands.h"
#include "commands/track_file_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"
#include "ui/list_view.h"
#include "ui/main_window.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

int igc_open_filter() {
  int at = 0;
  for (const TrackFormat* row : track_formats_opened()) {
    if (row->read == nullptr) continue;
    ++at;
    if (row->extension == ".igc") return at;
  }
  return 0;
}

// The keys reach Open log and Save log in IGC format through the menu; the
// list shows what was opened, and the instrument's text is saved unchanged.
TEST(TrackFileWindow, CtrlOOpensAndCtrlISavesTheSameFile) {
  uitest::MainWindowScope scope;
  KestrixMainWindow* window = scope.window();
  testing::ScopedTempFolder folder;
  testing::RecordingMessageBoxes boxes;
  testing::ScriptedFileDialogs dialogs;
  const std::string original =
      testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/igc/example.igc");
  const std::string opened = folder.file("opened.igc");
  testing::write_whole_file(opened, original);
  std::vector<IgcSaveDialog> shown;
  ScopedDialogHandler<IgcSaveDialog> igc([&](const IgcSaveDialog& d) {
    shown.push_back(d);
    return d.save(IgcSaveButton::kInstrument, {}, false) == 0 ? 0 : -1;
  });
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));

  dialogs.choose(opened, igc_open_filter());
  boxes.answer_next(MSG_NO);  // a reversal question, if the file asks one
  QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
  ASSERT_FALSE(CurrentTrack.empty());
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].title, "Read track log");
  uitest::pump_until([&] { return window->list->model()->rowCount() > 0; });
  EXPECT_EQ(static_cast<size_t>(window->list->model()->rowCount()), CurrentTrack.size());
  EXPECT_TRUE(
      uitest::pump_until([&] { return window->product_line->text().toStdString() == opened; }));

  const std::string saved = folder.file("saved.igc");
  dialogs.choose(saved);
  QTest::keyClick(window, Qt::Key_I, Qt::ControlModifier);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].instrument);
  EXPECT_EQ(testing::read_whole_file(saved), original);
  EXPECT_EQ(TrackSaved, 1);
  const std::string written = std::to_string(original.size()) + " bytes written";
  EXPECT_TRUE(
      uitest::pump_until([&] { return window->status_line->text().toStdString() == written; }));
}

// Ctrl+C in the list is the program's copy of the selected points.
TEST(TrackFileWindow, CtrlCInTheListCopiesTheSelectedPoints) {
  uitest::MainWindowScope scope;
  std::vector<std::string> copied;
  ScopedDialogHandler<ClipboardRequest> clipboard([&](const ClipboardRequest& r) {
    copied.push_back(r.text);
    return true;
  });
  TrackLog track(3);
  for (size_t i = 0; i < track.size(); ++i) track[i].time.seconds = 994075200 + 10 * i;
  CurrentTrack = track;
  list_show_track_log(scope.window(), true);
  listview_select_item(ListDescriptors[VIEW_TRACK_LOG], 1);
  scope.window()->show();
  QTableView* list = scope.window()->list;
  list->setFocus();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0], track_clipboard_text(TrackLog{track[1]}, false));
}

// A selection across a gap or a second recorded segment asks the Split Log
// question in a real dialog; the chosen parts are what the command gets, and
// Cancel is "No position(s) selected".
TEST(TrackFileWindow, SplitLogDialogChoosesThePartsOfTheSelection) {
  struct Case {
    const char* name;
    bool segment;                // the second part starts a recorded segment (no time gap)
    std::vector<int> pick_rows;  // the dialog's lines to select, newest first; empty: Cancel
    size_t first, kept;          // the points the command gets
  };
  const Case cases[] = {
      {"gap, newest part preselected", false, {0}, 3, 3},
      {"gap, both parts", false, {0, 1}, 0, 6},
      {"second segment, older part", true, {1}, 0, 3},
      {"gap, cancelled", false, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uitest::MainWindowScope scope;
    testing::RecordingMessageBoxes boxes;
    std::vector<std::string> copied;
    ScopedDialogHandler<ClipboardRequest> clipboard([&](const ClipboardRequest& r) {
      copied.push_back(r.text);
      return true;
    });
    TrackLog track(6);
    for (size_t i = 0; i < track.size(); ++i) {
      track[i].time.seconds = 994075200 + 10 * static_cast<uint32_t>(i);
      if (i >= 3 && !c.segment) track[i].time.seconds += TrackGapTime + 60;
    }
    if (c.segment) track[3].flags |= TRACK_POINT_SEGMENT_START;
    CurrentTrack = track;
    list_show_track_log(scope.window(), true);
    list_select_all();
    scope.window()->show();
    QStringList lines;
    bool preselected = false;
    uitest::when_shown<QDialog>([&](QDialog* dialog) {
      auto* parts = dialog->findChild<QListWidget*>("parts");
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      if (parts == nullptr || buttons == nullptr) return dialog->reject();
      for (int row = 0; row < parts->count(); ++row) lines << parts->item(row)->text();
      preselected =
          parts->count() == 2 && parts->item(0)->isSelected() && !parts->item(1)->isSelected();
      if (c.pick_rows.empty()) return buttons->button(QDialogButtonBox::Cancel)->click();
      // OK with nothing selected leaves the dialog open.
      parts->clearSelection();
      buttons->button(QDialogButtonBox::Ok)->click();
      EXPECT_TRUE(dialog->isVisible());
      for (int row : c.pick_rows) parts->item(row)->setSelected(true);
      buttons->button(QDialogButtonBox::Ok)->click();
    });
    QTableView* list = scope.window()->list;
    list->setFocus();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(preselected);
    EXPECT_EQ(lines[0].toStdString(), split_log_line(track.data(), SplitPartTable[1]));
    EXPECT_EQ(lines[1].toStdString(), split_log_line(track.data(), SplitPartTable[0]));
    if (c.kept == 0) {
      EXPECT_TRUE(copied.empty());
      ASSERT_EQ(boxes.shown().size(), 1u);
      EXPECT_EQ(boxes.shown()[0].text, "No position(s) selected");
      continue;
    }
    EXPECT_TRUE(boxes.shown().empty());
    ASSERT_EQ(copied.size(), 1u);
    const TrackLog expected(track.begin() + static_cast<std::ptrdiff_t>(c.first),
                            track.begin() + static_cast<std::ptrdiff_t>(c.first + c.kept));
    EXPECT_EQ(copied[0], track_clipboard_text(expected, false));
  }
}

// The instrument's texts are shown as plain text, never as markup.
TEST(TrackFileWindow, TheInstrumentDialogShowsPlainText) {
  uitest::MainWindowScope scope;
  IgcSaveDialog request;
  request.owner = scope.window();
  request.instrument = true;
  request.header.texts.pilot = "<b>Ann</b>";
  QTimer::singleShot(0, [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() != "igc_save_instrument") continue;
      bool found = false;
      for (QLabel* label : widget->findChildren<QLabel*>()) {
        if (label->text() == "<b>Ann</b>") {
          found = true;
          EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
      }
      EXPECT_TRUE(found);
      static_cast<QDialog*>(widget)->reject();
    }
  });
  EXPECT_EQ(ui_ask(request), -1);
}

}  // namespace
}  // namespace kestrix
