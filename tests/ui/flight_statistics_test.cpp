// The flight statistics dialog, offscreen: the point selection and filters,
// the facts of a flight, the texts, Save before and after the optimiser,
// Halt, and Exit while a long optimisation runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "analysis/flight_analysis.h"
#include "commands/flight_statistics_commands.h"
#include "commands/logbook_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "support/settings_env.h"
#include "support/ui_fakes.h"
#include "ui/flight_statistics_dialog.h"
#include "ui_test_env.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace kestrix {
namespace {

using testing::RecordingMessageBoxes;
using testing::ScopedSettingsFolder;
using testing::ScopedTempFolder;

QApplication& app() {
  static int argc = 1;
  static char name[] = "kestrix_ui_tests";
  static char* argv[] = {name, nullptr};
  // No display in CI: the offscreen platform, unless the run chose one.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

constexpr uint32_t kStart = 1000000000;  // 2021-09-08 01:46:40 UTC

TrackPoint fix_at(double north_m, double east_m, uint32_t time, int32_t altitude_dm = 10000) {
  TrackPoint p;
  p.position.latitude = *degrees_to_semicircles(46.0 + north_m / 111132.0, true);
  p.position.longitude = *degrees_to_semicircles(8.0 + east_m / 77200.0, false);
  p.time.seconds = time;
  p.altitude_gnss = altitude_dm;
  return p;
}

// `count` points a second apart flying north at 10 m/s.
std::vector<TrackPoint> straight(int count) {
  std::vector<TrackPoint> track;
  for (int i = 0; i < count; ++i) track.push_back(fix_at(i * 10.0, 0, kStart + i));
  return track;
}

// A long wandering flight: thermalling circles drifting around a large loop,
// so that the triangle search has a great deal to do.
std::vector<TrackPoint> wandering(int count) {
  std::vector<TrackPoint> track;
  for (int i = 0; i < count; ++i) {
    const double loop = 2 * kPi * i / count;
    const double circle = 2 * kPi * i / 37.0;
    const double north = 20000 * std::sin(loop) + 150 * std::sin(circle);
    const double east = 25000 * (1 - std::cos(loop)) + 150 * std::cos(circle) + 3 * (i % 7);
    track.push_back(fix_at(north, east, kStart + 4 * i, 10000 + (i % 50) * 10));
  }
  return track;
}

struct Fixture : ::testing::Test {
  ScopedSettingsFolder settings;
  RecordingMessageBoxes boxes;
  Fixture() {
    app();
    settings_reset_to_defaults();
    program_state_reset();
  }
  ~Fixture() override {
    program_state_reset();
    settings_reset_to_defaults();
  }
};

// Serves events until `done` holds or the time runs out.
template <class Done>
bool serve_until(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  QApplication::processEvents();
  return true;
}

using FlightStatisticsSteps = Fixture;

TEST_F(FlightStatisticsSteps, SelectionNeedsTenPointsBeforeAndAfterTheFilters) {
  struct Case {
    int count;
    uint32_t vario_filter;
    int spikes;  // points made to climb at 50 m/s
    int result;
    const char* last_box;  // nullptr: none
  };
  const Case cases[] = {
      {0, 0, 0, -1, "No position(s) selected"},
      {9, 0, 0, -1, "Too few positions selected"},
      {10, 0, 0, 0, nullptr},
      {30, 20, 3, 0, "3 positions have been removed due to vario filtering"},
      {11, 20, 2, -1, "Too few positions selected"},
  };
  for (const Case& c : cases) {
    VarioFilter = c.vario_filter;
    LogFilter = 0;
    std::vector<TrackPoint> track = straight(c.count);
    for (int s = 0; s < c.spikes; ++s) track[static_cast<size_t>(3 + 3 * s)].altitude_gnss += 500;
    std::vector<TrackPoint> points;
    const size_t before = boxes.count();
    EXPECT_EQ(flight_statistics_select_points(nullptr, track, points), c.result) << c.count;
    if (c.last_box) {
      ASSERT_GT(boxes.count(), before) << c.count;
      EXPECT_EQ(boxes.last().text, c.last_box);
      EXPECT_EQ(boxes.last().caption, kStatisticsInitCaption);
    } else {
      EXPECT_EQ(boxes.count(), before) << c.count;
    }
    if (c.result == 0) {
      EXPECT_EQ(points.size(), static_cast<size_t>(c.count - c.spikes));
    }
  }
}

TEST_F(FlightStatisticsSteps, FactsFromTheTrackState) {
  set_clock([] { return TimeStamp{kStart + 500, 0}; });
  struct Case {
    int32_t state;
    int32_t is_signed;
    int32_t download_time;
  };
  for (const Case c : {Case{SIGNATURE_NONE, 0, -1},
                       Case{SIGNATURE_FROM_INSTRUMENT, 1, static_cast<int32_t>(kStart + 500)},
                       Case{SIGNATURE_KML_VERIFIED, 0, -1},
                       Case{SIGNATURE_VALIDATED_ONLINE, 1, static_cast<int32_t>(kStart + 500)}}) {
    TrackSignatureState = c.state;
    TrackTimesUtc = 1;
    TrackHasPressureAltitude = 1;
    FlightAnalysis a;
    a.write_pilot_ids = 1;
    flight_statistics_set_facts(a);
    EXPECT_EQ(a.signed_, c.is_signed) << c.state;
    EXPECT_EQ(a.download_time, c.download_time) << c.state;
    EXPECT_EQ(a.times_utc, 1);
    EXPECT_EQ(a.has_pressure_altitude, 1);
    EXPECT_EQ(a.write_pilot_ids, 0);
  }
  set_clock({});
}

TEST_F(FlightStatisticsSteps, Texts) {
  FlightAnalysis a;
  a.first_time = kStart;
  a.last_time = kStart + 3661;
  a.duration = 3661;
  a.max_altitude = 2450;
  a.min_altitude = -3;
  a.best_mean_speed = 31.5;
  a.top_speed = 44.49;
  a.total_distance = 12345;
  a.free2_distance = 1234.5;
  a.fai_triangle_score = 10;
  const FlightStatisticsTexts t = flight_statistics_texts(a);
  EXPECT_EQ(t.date, "2021-09-08");
  EXPECT_EQ(t.start, "01:46:40");
  EXPECT_EQ(t.finish, "02:47:41");
  EXPECT_EQ(t.duration, "1 : 01 : 01");
  EXPECT_EQ(t.max_height, "2450 m");
  EXPECT_EQ(t.min_height, "-3 m");
  EXPECT_EQ(t.mean_speed, "32 km/h");
  EXPECT_EQ(t.top_speed, "44 km/h");
  EXPECT_EQ(t.distance, "12.3 km");
  const auto r = flight_statistics_result_texts(a);
  EXPECT_EQ(r[0], "1.23");  // 1.2345 km
  EXPECT_EQ(r[1], "0.00");
  EXPECT_EQ(r[6], "0.01");
}

// Scripted answers for the logbook's save dialog.
struct SaveScript {
  FileDialogAnswer answer;
  int asked = 0;
  ScopedDialogHandler<LogbookSaveDialog> handler{[this](const LogbookSaveDialog&) {
    ++asked;
    return answer;
  }};
};

TEST_F(FlightStatisticsSteps, SaveOnlyAfterTheOptimiserAndTrackSavedOnlyWhenWritten) {
  ScopedTempFolder folder;
  SaveScript script;
  std::vector<TrackPoint> track = straight(20);
  FlightAnalysis a;
  a.points = track.data();
  a.point_count = 20;
  track_statistics_compute(a);
  EXPECT_EQ(flight_statistics_save(nullptr, a, "x"), -1);
  EXPECT_EQ(boxes.last().text, "Statistics not yet finished");
  EXPECT_EQ(boxes.last().caption, "Save track log");
  EXPECT_EQ(script.asked, 0);

  a.optimised = 1;
  EXPECT_EQ(flight_statistics_save(nullptr, a, "x"), -1);  // the file dialog is cancelled
  EXPECT_EQ(script.asked, 1);
  EXPECT_EQ(TrackSaved, 0);

  script.answer = FileDialogAnswer{FILE_DIALOG_CHOSEN, folder.file("log"), 1};
  EXPECT_EQ(flight_statistics_save(nullptr, a, "x"), 0);
  EXPECT_EQ(TrackSaved, 1);
  EXPECT_TRUE(std::filesystem::exists(folder.file("log.kml")));
}

using FlightStatisticsDialogTest = Fixture;

TEST_F(FlightStatisticsDialogTest, RefusalsOpenNoDialog) {
  struct Case {
    bool busy;
    ViewMode view;
    int points;
    const char* box;  // nullptr: nothing shown
  };
  const Case cases[] = {
      {true, VIEW_TRACK_LOG, 50, "Busy GPS driver"},
      {false, VIEW_WAYPOINTS, 50, "Incorrect view mode"},
      {false, VIEW_TRACK_LOG, 0, nullptr},
      {false, VIEW_TRACK_LOG, 9, "Too few positions selected"},
  };
  for (const Case& c : cases) {
    GpsDriverBusy = c.busy;
    CurrentViewMode = c.view;
    CurrentTrack = straight(c.points);
    const size_t before = boxes.count();
    EXPECT_EQ(cmd_flight_statistics(nullptr, CurrentTrack), -1);
    if (c.box) {
      ASSERT_GT(boxes.count(), before);
      EXPECT_EQ(boxes.last().text, c.box);
    } else {
      EXPECT_EQ(boxes.count(), before);
    }
  }
  GpsDriverBusy = false;
}

TEST_F(FlightStatisticsDialogTest, ShowsStatisticsThenResultsAndSaves) {
  ScopedTempFolder folder;
  SaveScript script;
  script.answer = FileDialogAnswer{FILE_DIALOG_CHOSEN, folder.file("flight"), 1};
  UseFaiMaxDistanceRules = 1;
  TrackSignatureState = SIGNATURE_FROM_INSTRUMENT;
  std::vector<TrackPoint> track = straight(120);
  FlightStatisticsDialog dialog;
  ASSERT_EQ(dialog.flight_statistics_init(track), 0);
  dialog.show();
  EXPECT_EQ(dialog.date->text(), "2021-09-08");
  EXPECT_EQ(dialog.duration->text(), "0 : 01 : 59");
  EXPECT_EQ(dialog.distance->text(), "1.2 km");
  EXPECT_EQ(dialog.mark4->text(), "(FAI)");
  EXPECT_EQ(dialog.mark5->text(), "(FAI)");
  EXPECT_EQ(StatisticsAnalysis.signed_, 1);
  ASSERT_TRUE(serve_until([&] { return !dialog.worker_running(); }, std::chrono::seconds(20)));
  EXPECT_EQ(dialog.results[0]->text(), "1.19");  // 119 legs of 10 m
  EXPECT_TRUE(dialog.status->text().startsWith("Computing completed"));

  // Halt after the end changes nothing.
  const QString status = dialog.status->text();
  dialog.halt_button->click();
  EXPECT_EQ(dialog.status->text(), status);

  dialog.description->setPlainText(QString("Ridge & <thermals> \u00e9t\u00e9"));
  dialog.save_button->click();
  EXPECT_EQ(script.asked, 1);
  EXPECT_EQ(TrackSaved, 1);
  EXPECT_EQ(boxes.last().text, "Track saved (Signature OK)");
  const std::string text = testing::read_whole_file(folder.file("flight.kml"));
  EXPECT_NE(text.find("<![CDATA[Ridge & &ltthermals&gt \xc3\xa9t\xc3\xa9\r\n"), std::string::npos);
  EXPECT_NE(text.find("hash=\""), std::string::npos);

  dialog.exit_button->click();
  EXPECT_EQ(dialog.result(), -1);
  EXPECT_EQ(StatisticsAnalysis.points, nullptr);
}

TEST_F(FlightStatisticsDialogTest, MarksStayEmptyWithoutTheFaiRule) {
  UseFaiMaxDistanceRules = 0;
  std::vector<TrackPoint> track = straight(12);
  FlightStatisticsDialog dialog;
  ASSERT_EQ(dialog.flight_statistics_init(track), 0);
  EXPECT_EQ(dialog.mark4->text(), "");
  EXPECT_EQ(dialog.mark5->text(), "");
  dialog.exit_button->click();
}

TEST_F(FlightStatisticsDialogTest, SaveBeforeTheEndHaltAndExitDuringALongOptimisation) {
  SaveScript script;
  std::vector<TrackPoint> track = wandering(6000);
  FlightStatisticsDialog dialog;
  ASSERT_EQ(dialog.flight_statistics_init(track), 0);
  dialog.show();
  QApplication::processEvents();
  ASSERT_TRUE(dialog.worker_running());

  dialog.save_button->click();
  EXPECT_EQ(boxes.last().text, "Statistics not yet finished");
  EXPECT_EQ(script.asked, 0);
  EXPECT_EQ(TrackSaved, 0);

  dialog.halt_button->click();
  EXPECT_EQ(dialog.status->text(), "Computation halted");
  QApplication::processEvents();
  EXPECT_EQ(dialog.status->text(), "Computation halted");

  const auto started = std::chrono::steady_clock::now();
  dialog.exit_button->click();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Far below the whole optimisation; generous for a loaded machine.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  EXPECT_FALSE(dialog.worker_running());
  EXPECT_EQ(dialog.result(), -1);
  EXPECT_EQ(StatisticsAnalysis.points, nullptr);
}

TEST_F(FlightStatisticsDialogTest, ExitWithoutHaltReturnsQuickly) {
  std::vector<TrackPoint> track = wandering(6000);
  FlightStatisticsDialog dialog;
  ASSERT_EQ(dialog.flight_statistics_init(track), 0);
  dialog.show();
  // Into the triangle search, the long part.
  serve_until([&] { return dialog.status->text() == "Computing triangle distance"; },
              std::chrono::seconds(5));
  ASSERT_TRUE(dialog.worker_running());
  const auto started = std::chrono::steady_clock::now();
  dialog.reject();  // the window's close button
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(dialog.worker_running());
}

TEST_F(FlightStatisticsDialogTest, DescriptionIsCutAt8000Characters) {
  std::vector<TrackPoint> track = straight(12);
  FlightStatisticsDialog dialog;
  ASSERT_EQ(dialog.flight_statistics_init(track), 0);
  dialog.description->setPlainText(QString(8100, QChar(0x00e9)));
  EXPECT_EQ(dialog.description->toPlainText().size(), 8000);
  dialog.exit_button->click();
}

void click_button(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == text) button->click();
  }
}

using LogbookDialogs = Fixture;

TEST_F(LogbookDialogs, FileExistsDialogAnswers) {
  struct Case {
    const char* button;  // nullptr: closed with Escape
    int answer;
  };
  for (const Case c : {Case{"&Append", kFileExistsAppend}, Case{"&Overwrite", kFileExistsOverwrite},
                       Case{"&Cancel", kFileExistsCancel}, Case{nullptr, kFileExistsCancel}}) {
    uitest::when_shown<QMessageBox>([c](QMessageBox* box) {
      EXPECT_EQ(box->windowTitle(), "File already exists");
      EXPECT_EQ(box->text(), "/some/book.kml");
      if (c.button) {
        click_button(box, c.button);
      } else {
        box->reject();
      }
    });
    EXPECT_EQ(file_exists_dialog_proc(nullptr, "/some/book.kml"), c.answer)
        << (c.button ? c.button : "escape");
  }
}

TEST_F(LogbookDialogs, SaveDialogProposesTheNameAndReportsTheFilter) {
  ScopedTempFolder folder;
  flight_statistics_dialogs_install();
  LogbookSaveDialog request;
  request.folder = folder.path();
  request.file_name = "2021-09-08_01-46";
  struct Case {
    bool all_files;
    int filter;
  };
  for (const Case c : {Case{false, 1}, Case{true, 2}}) {
    uitest::when_shown<QFileDialog>([&, c](QFileDialog* dialog) {
      EXPECT_EQ(dialog->windowTitle(), "Save track for Skybook");
      EXPECT_EQ(dialog->nameFilters(), QStringList({"Skybook files (*.kml)", "All Files (*)"}));
      EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
      if (c.all_files) dialog->selectNameFilter("All Files (*)");
      static_cast<QDialog*>(dialog)->accept();
    });
    const FileDialogAnswer answer = ui_ask(request);
    EXPECT_EQ(answer.status, FILE_DIALOG_CHOSEN);
    EXPECT_EQ(answer.path, folder.file("2021-09-08_01-46"));
    EXPECT_EQ(answer.filter_index, c.filter);
  }
  uitest::when_shown<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
  EXPECT_EQ(ui_ask(request).status, FILE_DIALOG_CANCELLED);
  dialog_handler_install<LogbookSaveDialog>(nullptr);
  dialog_handler_install<FileExistsDialog>(nullptr);
}

}  // namespace
}  // namespace kestrix
