// The main window at the default list size shows every column of every view
// readable, and no caption is clipped, at 100 % and at 144 dpi (a font half
// as large again in pixels, which is what 144 dpi gives a point size).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>
#include <memory>
#include <string>

#include "core/program_state.h"
#include "ui/list_view.h"
#include "ui/main_window.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

TrackPoint busy_point(uint32_t seconds, int32_t latitude, int32_t longitude) {
  TrackPoint point;
  point.time.seconds = seconds;
  point.position.latitude = latitude;
  point.position.longitude = longitude;
  point.altitude_gnss = 48105;  // 4810.5 m
  point.altitude_pressure = 4799;
  return point;
}

// Lists as full as a competition day makes them: southern and western
// positions (the widest coordinate texts), high altitudes, long names.
void fill_lists() {
  // A fast glide (about 150 km/h) far south-west, then one far north-east.
  CurrentTrack = {busy_point(1000000000, -1073741000, -2147483000),
                  busy_point(1000000010, -1073721000, -2147483000),
                  busy_point(1000000020, -1073701000, -2147483000),
                  busy_point(1000000030, 1073741000, 2147483000)};
  CurrentTrack[3].flags |= TRACK_POINT_SEGMENT_START;
  CurrentTrack[0].flags |= TRACK_POINT_SEGMENT_START;
  TrackHasPressureAltitude = 1;
  Waypoint waypoint;
  waypoint.id = "B47123";
  waypoint.name = "Landeplatz Unterwössen Nord";
  waypoint.position = {-1073741000, -2147483000};
  waypoint.altitude = 4810;
  waypoint.time = 1000000000;
  WaypointList = {waypoint, waypoint};
  ListSources& sources = list_sources();
  sources.airspace_count = [] { return size_t{2}; };
  sources.airspace_entry = [](size_t) {
    return CtrListEntry{"TMA MUENCHEN 1 (C)", "1500 ft MSL", "FL100", 2000, 1234};
  };
  sources.pilot_list_exists = [] { return true; };
  sources.pilot_count = [] { return size_t{2}; };
  sources.pilot_entry = [](size_t) {
    return PilotListEntry{u"Jean-Baptiste Lefèvre", 1234, 123456, "Flytec 6030"};
  };
}

// Every column of the shown view fits inside the list without scrolling
// sideways, and is at least as wide as its heading and its cells need.
void expect_view_readable(QTableView* list, const std::string& view) {
  SCOPED_TRACE(view);
  uitest::pump_for(10);
  QHeaderView* header = list->horizontalHeader();
  ASSERT_GT(header->count(), 0);
  int total = 0;
  for (int column = 0; column < header->count(); ++column) {
    SCOPED_TRACE(column);
    const int width = header->sectionSize(column);
    EXPECT_GE(width, header->sectionSizeHint(column));
    EXPECT_GE(width, static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column));
    total += width;
  }
  EXPECT_LE(total, list->viewport()->width());
  EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
}

class WindowFit : public ::testing::TestWithParam<double> {
 protected:
  void SetUp() override {
    uitest::application();
    saved_font_ = QApplication::font();
    QFont font = saved_font_;
    if (font.pointSizeF() > 0) {
      font.setPointSizeF(font.pointSizeF() * GetParam());
    } else {
      font.setPixelSize(static_cast<int>(font.pixelSize() * GetParam()));
    }
    QApplication::setFont(font);
    scope_ = std::make_unique<uitest::MainWindowScope>();
    fill_lists();
    scope_->window()->show();
  }
  void TearDown() override {
    scope_.reset();
    list_sources() = ListSources{};
    QApplication::setFont(saved_font_);
  }
  KestrixMainWindow* window() const { return scope_->window(); }

 private:
  QFont saved_font_;
  std::unique_ptr<uitest::MainWindowScope> scope_;
};

TEST_P(WindowFit, EveryColumnOfEveryViewIsReadableAtTheDefaultSize) {
  ASSERT_EQ(MainWindowHeight, 310);
  QTableView* list = window()->list;
  for (bool utm : {false, true}) {
    window()->utm->setChecked(utm);
    list_show_track_log(window(), true);
    expect_view_readable(list, utm ? "track, UTM" : "track");
    list_show_waypoints(window(), true);
    expect_view_readable(list, utm ? "waypoints, UTM" : "waypoints");
  }
  list_show_ctr(window(), true);
  expect_view_readable(list, "airspaces");
  list_show_pilots(window(), true);
  expect_view_readable(list, "pilots");
}

TEST_P(WindowFit, NoCaptionIsClipped) {
  QWidget* central = window()->centralWidget();
  int checked = 0;
  for (QAbstractButton* button : central->findChildren<QAbstractButton*>()) {
    SCOPED_TRACE(button->text().toStdString());
    EXPECT_GE(button->width(), button->sizeHint().width());
    EXPECT_GE(button->height(), button->sizeHint().height());
    EXPECT_LE(button->geometry().right(), central->width());
    ++checked;
  }
  EXPECT_GT(checked, 8);
  for (QLabel* label : central->findChildren<QLabel*>()) {
    if (label->objectName() == "product" || label->objectName() == "status") continue;
    SCOPED_TRACE(label->text().toStdString());
    EXPECT_GE(label->width(), label->sizeHint().width());
  }
}

INSTANTIATE_TEST_SUITE_P(Dpi, WindowFit, ::testing::Values(1.0, 1.5), [](const auto& info) {
  return info.param == 1.0 ? std::string("At96dpi") : std::string("At144dpi");
});

}  // namespace
}  // namespace kestrix
