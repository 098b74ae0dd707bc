// The track view and the vario, glide and polar views as windows: opened
// from the selected points of the track-log view, redrawn on resize, one at
// a time, and a golden picture of each graph of a real flight.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "analysis/track_builder.h"
#include "core/program_state.h"
#include "formats/igc_reader.h"
#include "support/files.h"
#include "support/ui_fakes.h"
#include "ui/list_view.h"
#include "ui/track_views.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

using testing::kTrackStart;
using testing::point_at;

class TrackViews : public ::testing::Test {
 protected:
  void TearDown() override {
    track_view_close();
    vario_view_close();
    uitest::pump_for(10);
    VarioInterval = GlideInterval = 20;
    PolarInterval = 1;
  }
  // The track in the track-log view with every point selected.
  void select_all_of(const TrackLog& track) {
    CurrentTrack = track;
    list_show_track_log(scope.window(), true);
    list_select_all();
  }
  uitest::MainWindowScope scope;
};

// Column of the black pixels of each row of a 1-bit picture.
std::vector<std::vector<int>> black_columns(const QImage& picture) {
  std::vector<std::vector<int>> rows(static_cast<size_t>(picture.height()));
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (picture.pixelIndex(x, y) == 0) rows[static_cast<size_t>(y)].push_back(x);
    }
  }
  return rows;
}

TEST_F(TrackViews, ShowTrackDrawsTheSelectionAndFollowsResizes) {
  testing::RecordingMessageBoxes boxes;
  // One point: refused, no window.
  select_all_of({point_at(0, 0, kTrackStart)});
  cmd_show_track(scope.window());
  EXPECT_EQ(track_view_window(), nullptr);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Less than 2 positions selected");
  EXPECT_EQ(boxes.last().caption, "Show track");

  // Two points on one meridian: a vertical line down the middle.
  select_all_of({point_at(0, 0, kTrackStart), point_at(1000, 0, kTrackStart + 1)});
  cmd_show_track(scope.window());
  TrackViewWindow* view = track_view_window();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->windowTitle(), "Track view");
  for (const auto& [w, h] : {std::pair{201, 101}, std::pair{51, 300}}) {
    view->resize(w, h);
    uitest::pump_until([&] { return view->picture().width() == w; });
    ASSERT_EQ(view->picture().size(), QSize(w, h));
    EXPECT_EQ(view->picture().format(), QImage::Format_Mono);
    // Scaled by the height, with the box's 5 % on each end left white.
    const auto rows = black_columns(view->picture());
    int drawn = 0;
    for (int y = 0; y < h; ++y) {
      SCOPED_TRACE(y);
      if (rows[static_cast<size_t>(y)].empty()) continue;
      ++drawn;
      EXPECT_EQ(rows[static_cast<size_t>(y)], std::vector<int>{(w - 1) / 2});
    }
    EXPECT_NEAR(drawn, (h - 1) / 1.1 + 1, 1);
  }

  // Showing again with another selection replaces the open view: an
  // east-west line now.
  QPointer<TrackViewWindow> old = view;
  select_all_of({point_at(0, 0, kTrackStart), point_at(0, 1000, kTrackStart + 1)});
  cmd_show_track(scope.window());
  uitest::pump_until([&] { return old.isNull(); });
  EXPECT_TRUE(old.isNull());
  view = track_view_window();
  ASSERT_NE(view, nullptr);
  view->resize(101, 51);
  uitest::pump_until([&] { return view->picture().width() == 101; });
  const auto rows = black_columns(view->picture());
  EXPECT_NEAR(static_cast<double>(rows[25].size()), 100 / 1.1 + 1, 1);

  // Another view shown: "Incorrect view mode", and the open plan is gone.
  CurrentViewMode = VIEW_WAYPOINTS;
  cmd_show_track(scope.window());
  EXPECT_EQ(boxes.last().text, "Incorrect view mode");
  EXPECT_EQ(track_view_window(), nullptr);
}

TEST_F(TrackViews, OneGraphAtATime) {
  testing::RecordingMessageBoxes boxes;
  TrackLog track;
  for (int i = 0; i < 21; ++i)
    track.push_back(point_at(i * 10.0, 0, kTrackStart + i, 10000 + 10 * i));
  // 20 seconds with an interval of 20: refused with the interval.
  select_all_of(track);
  cmd_show_vario_view(scope.window(), VARIO_VIEW_VARIO);
  EXPECT_EQ(vario_view_window(), nullptr);
  EXPECT_EQ(boxes.last().text, "Flight time less than the climb rate interval (20 s)");
  EXPECT_EQ(boxes.last().caption, "Show vario");
  track.push_back(point_at(210, 0, kTrackStart + 21, 10210));
  select_all_of(track);
  cmd_show_vario_view(scope.window(), VARIO_VIEW_VARIO);
  VarioViewWindow* view = vario_view_window();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->windowTitle(), "Vario view");
  const size_t boxes_before = boxes.count();
  // Another Show command does nothing while a view is open.
  cmd_show_vario_view(scope.window(), VARIO_VIEW_POLAR);
  EXPECT_EQ(vario_view_window(), view);
  EXPECT_EQ(boxes.count(), boxes_before);
  // A resize rebuilds the picture at the new size; the pointer writes its
  // line near the bottom.
  view->resize(500, 400);
  uitest::pump_until([&] { return view->picture().width() == 500; });
  ASSERT_EQ(view->picture().size(), QSize(500, 400));
  const QImage before = view->picture();
  const int x0 = view->geometry().x0;
  view->mouse_readout(x0 + 100, 100);
  EXPECT_NE(view->picture(), before);
  QTest::mouseMove(view, QPoint(x0 + 200, 150));
  view->close();
  uitest::pump_until([] { return vario_view_window() == nullptr; });
  ASSERT_EQ(vario_view_window(), nullptr);
  // After closing, the Show commands work again (here through the View menu's row).
  main_window_proc_command(scope.window(), 40178);
  ASSERT_NE(vario_view_window(), nullptr);
  EXPECT_EQ(vario_view_window()->windowTitle(), "Polar view");
}

TEST_F(TrackViews, TimeErrorOpensNoGraph) {
  testing::RecordingMessageBoxes boxes;
  TrackLog track;
  for (int i = 0; i < 40; ++i) track.push_back(point_at(i * 10.0, 0, kTrackStart + i));
  track[10].time.seconds = track[9].time.seconds;
  select_all_of(track);
  cmd_show_vario_view(scope.window(), VARIO_VIEW_GLIDE);
  EXPECT_EQ(vario_view_window(), nullptr);
  EXPECT_EQ(boxes.last().text, "Time error");
  EXPECT_EQ(boxes.last().caption, "Show glide");
}

TEST_F(TrackViews, IntervalsDialogStoresAllThreeOrNone) {
  testing::RecordingMessageBoxes boxes;
  uitest::when_modal_shown([](QWidget* dialog) {
    auto* vario = dialog->findChild<QLineEdit*>("vario");
    auto* glide = dialog->findChild<QLineEdit*>("glide");
    auto* polar = dialog->findChild<QLineEdit*>("polar");
    EXPECT_EQ(vario->text(), "20");
    EXPECT_EQ(polar->text(), "1");
    vario->setText("30");
    glide->setText("0");
    uitest::click_button(dialog, "OK");
    EXPECT_TRUE(dialog->isVisible());
    glide->setText("15");
    polar->setText("");
    uitest::click_button(dialog, "OK");
    polar->setText("3");
    uitest::click_button(dialog, "OK");
  });
  EXPECT_EQ(cmd_view_intervals(scope.window()), 0);
  ASSERT_EQ(boxes.count(), 2u);
  EXPECT_EQ(boxes.last().text, "Bad input");
  EXPECT_EQ(boxes.last().caption, "Decode input");
  EXPECT_EQ(VarioInterval, 30);
  EXPECT_EQ(GlideInterval, 15);
  EXPECT_EQ(PolarInterval, 3);
  uitest::when_modal_shown([](QWidget* dialog) {
    dialog->findChild<QLineEdit*>("vario")->setText("99");
    uitest::click_button(dialog, "Cancel");
  });
  cmd_view_intervals(scope.window());
  EXPECT_EQ(VarioInterval, 30);
}

// The share of pixels that differ, outside the boxes of the text lines
// (whose letters follow the machine's fonts).
double differing_share(const QImage& a, const QImage& b, const VarioPicture& geometry) {
  if (a.size() != b.size()) return 1;
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  long differing = 0, counted = 0;
  for (int row = 0; row < x.height(); ++row) {
    for (int column = 0; column < x.width(); ++column) {
      bool in_label = false;
      for (const PlotLabel& l : geometry.labels) {
        in_label |= column >= l.left && column < l.right && row >= l.top && row < l.bottom;
      }
      if (in_label) continue;
      ++counted;
      differing += x.pixel(column, row) != y.pixel(column, row);
    }
  }
  return counted ? static_cast<double>(differing) / counted : 0;
}

// One picture of each graph of a real flight. KESTRIX_GOLDEN_UPDATE=1 writes
// them anew (tests/data/views/, copied to docs/ for the README).
TEST_F(TrackViews, GoldenPicturesOfARealFlight) {
  const TrackRead read = igc_parse_track(
      testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/igc/flat-xcontest-8.01.igc"));
  ASSERT_FALSE(read.failed()) << read.error;
  const std::string folder = std::string(KESTRIX_TEST_DATA_DIR) + "/views/";
  const bool update = std::getenv("KESTRIX_GOLDEN_UPDATE") != nullptr;
  const char* const names[] = {"vario", "glide", "polar"};
  for (int type = 0; type < 3; ++type) {
    SCOPED_TRACE(names[type]);
    VarioData data;
    ASSERT_EQ(vario_data_build(read.records, read.pressure_altitude.value_or(false), type, data),
              "");
    const VarioPicture geometry = vario_picture_build(data, 640, 400);
    const QImage picture = vario_view_image(data, geometry);
    const QString file = QString::fromStdString(folder + names[type] + ".png");
    if (update) {
      QDir().mkpath(QString::fromStdString(folder));
      ASSERT_TRUE(picture.save(file, "PNG"));
      continue;
    }
    const QImage golden(file);
    ASSERT_FALSE(golden.isNull()) << file.toStdString();
    EXPECT_LT(differing_share(picture, golden, geometry), 0.002);
  }
  TrackPlan plan = track_plan_build(read.records);
  const QImage plan_picture = track_view_image(plan, 400, 400);
  const QString file = QString::fromStdString(folder + "track.png");
  if (update) {
    ASSERT_TRUE(plan_picture.save(file, "PNG"));
  } else {
    const QImage golden(file);
    ASSERT_FALSE(golden.isNull());
    EXPECT_EQ(plan_picture.convertToFormat(QImage::Format_RGB32),
              golden.convertToFormat(QImage::Format_RGB32));
  }
}

}  // namespace
}  // namespace kestrix
