// The OLC statistics dialog, offscreen: the worker's results reach the
// dialog, Halt leaves Save inert, and Exit joins the worker.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <string>

#include "commands/olc_commands.h"
#include "core/program_state.h"
#include "support/files.h"
#include "support/ui_fakes.h"
#include "ui/olc_statistics_dialog.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

// Opens the statistics window through cmd_olc_statistics and operates it from timer callbacks
// while the command is still running, since the worker delivers its results later. Input travels
// through globals: the view mode and the IGC text are set before the command, and each test clears
// the text at its end. The when_shown handler must also be registered beforehand; it starts a poll
// that finally clicks Exit, after which the command returns.
const std::string kFixture = std::string(KESTRIX_FIXTURES_DIR) + "/igc/2008-05-12-CGP-XDFE-01.igc";

// Runs `act` on the dialog every 20 ms until it returns true.
void poll_dialog(OlcStatisticsWindow* dialog, std::function<bool(OlcStatisticsWindow*)> act) {
  // The dialog owns the timer, so polling cannot outlive the window.
  auto* timer = new QTimer(dialog);
  timer->setInterval(20);
  // Captured by value, because this function returns long before the first tick.
  QObject::connect(timer, &QTimer::timeout, [timer, dialog, act] {
    if (act(dialog)) timer->stop();
  });
  timer->start();
}

TEST(OlcStatisticsDialog, ShowsTheBestResultAndEndsOnExit) {
  uitest::MainWindowScope scope;
  olc_statistics_dialog_install();
  CurrentViewMode = VIEW_TRACK_LOG;
  InstrumentIgcText = testing::read_whole_file(kFixture);
  std::string final_text, free_distance, progress;
  uitest::when_shown<OlcStatisticsWindow>([&](OlcStatisticsWindow* dialog) {
    EXPECT_EQ(dialog->glider_class->count(), 5);
    EXPECT_EQ(dialog->region->count(), 38);
    EXPECT_EQ(dialog->flight_number->text().toStdString(), "1");
    poll_dialog(dialog, [&](OlcStatisticsWindow* d) {
      // An empty result means the worker has not delivered yet; the next tick looks again.
      if (d->final_result->text().isEmpty()) return false;
      final_text = d->final_result->text().toStdString();
      free_distance = d->sections[OLC_SECTION_FREE_DISTANCE]->toPlainText().toStdString();
      progress = d->progress->text().toStdString();
      // Clicked only after the texts are copied out, as the widgets are not available once the
      // command has returned.
      d->exit_button->click();
      return true;
    });
  });
  EXPECT_EQ(cmd_olc_statistics(scope.window(), 1), 1);
  EXPECT_EQ(final_text.rfind("Best result is ", 0), 0u) << final_text;
  EXPECT_NE(free_distance.find("Sum  "), std::string::npos);
  InstrumentIgcText.clear();
}

TEST(OlcStatisticsDialog, HaltLeavesTheSaveButtonsInert) {
  uitest::MainWindowScope scope;
  olc_statistics_dialog_install();
  CurrentViewMode = VIEW_TRACK_LOG;
  InstrumentIgcText = testing::read_whole_file(kFixture);
  testing::ScriptedFileDialogs dialogs;
  std::string status;
  uitest::when_shown<OlcStatisticsWindow>([&](OlcStatisticsWindow* dialog) {
    dialog->halt_button->click();
    poll_dialog(dialog, [&](OlcStatisticsWindow* d) {
      const std::string text = d->status->text().toStdString();
      // Either text counts as halted; until one appears, the poll goes on.
      if (text.find("aborted") == std::string::npos && text != "Computation halted") {
        return false;
      }
      status = text;
      // Both save buttons are tried after the halt and before Exit; no file dialog may have been
      // recorded afterwards.
      d->save_olc_button->click();
      d->save_igc_button->click();
      d->exit_button->click();
      return true;
    });
  });
  EXPECT_EQ(cmd_olc_statistics(scope.window(), 1), 1);
  EXPECT_FALSE(status.empty());
  EXPECT_TRUE(dialogs.shown().empty());
  InstrumentIgcText.clear();
}

TEST(OlcStatisticsDialog, FailedOpeningShowsItsBoxAndNoDialog) {
  uitest::MainWindowScope scope;
  olc_statistics_dialog_install();
  CurrentViewMode = VIEW_TRACK_LOG;
  testing::RecordingMessageBoxes boxes;
  // A lone A record without any fixes makes the opening fail, so the command returns 0 and no
  // dialog handler is registered.
  InstrumentIgcText = "AXXX001\r\n";
  EXPECT_EQ(cmd_olc_statistics(scope.window(), 1), 0);
  EXPECT_EQ(boxes.last().caption, "Initialize OLC statistics");
  InstrumentIgcText.clear();
}

}  // namespace
}  // namespace kestrix
