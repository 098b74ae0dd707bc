// The main list: cell texts, the models under Qt's own model checker, and
// the view switches.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QHeaderView>
#include <QTableView>

#include "core/messages.h"
#include "core/program_state.h"
#include "support/ui_fakes.h"
#include "ui/list_model.h"
#include "ui/list_view.h"
#include "ui/main_window.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

using uitest::MainWindowScope;

TrackPoint point_at(uint32_t seconds, int32_t gnss_dm, int32_t pressure_m = 0) {
  TrackPoint point;
  point.time.seconds = seconds;
  point.position.latitude = 560000000;
  point.position.longitude = 80000000;
  point.altitude_gnss = gnss_dm;
  point.altitude_pressure = pressure_m;
  return point;
}

std::string cell(const ListViewDescriptor& descriptor, ListTextCallback callback, int item,
                 int column, bool* filled = nullptr) {
  ListItemRequest request;
  request.item = item;
  request.column = column;
  callback(descriptor, request);
  if (filled) *filled = request.filled;
  return request.text;
}

TEST(ListFormatters, GnssAltitudeRoundsHalfAwayFromZero) {
  struct Case {
    int32_t decimetres;
    const char* text;
  };
  const Case cases[] = {{-4, "-0"}, {-5, "-1"},  {14, "1"},        {15, "2"},
                        {0, "0"},   {-15, "-2"}, {123456, "12346"}};
  for (const Case& c : cases) {
    EXPECT_EQ(list_altitude_metres_text(c.decimetres), c.text) << c.decimetres;
  }
}

class ListViewTest : public ::testing::Test {
 protected:
  MainWindowScope scope;
};

TEST_F(ListViewTest, TrackCellsFollowTheTrackAndItsCompanions) {
  CurrentTrack = {point_at(1000000000, 15000, 1490), point_at(1000000010, 15005, 1490)};
  CurrentTrack[0].flags |= TRACK_POINT_SEGMENT_START;
  ListViewDescriptor& track = ListDescriptors[VIEW_TRACK_LOG];
  track.columns = TrackColumns;
  track.column_count = 7;
  // 1000000000 s after 1989-12-31: 2021-09-08 01:46:40.
  EXPECT_EQ(cell(track, list_track_text_wide, 0, 0), "2021-09-08");
  EXPECT_EQ(cell(track, list_track_text_wide, 0, 1), "01:46:40");
  EXPECT_EQ(cell(track, list_track_text_wide, 0, 4), "1500");
  EXPECT_EQ(cell(track, list_track_text_wide, 0, 6), "START");
  EXPECT_EQ(cell(track, list_track_text_wide, 1, 6), "0.0");
  bool filled = true;
  TrackHasPressureAltitude = 0;
  EXPECT_EQ(cell(track, list_track_text_wide, 0, 5, &filled), "");
  EXPECT_FALSE(filled);
  TrackHasPressureAltitude = 1;
  // 1490 m pressure against 1500.0 m GNSS.
  EXPECT_EQ(cell(track, list_track_text_wide, 0, 5), "-10");
  // Beyond the end: the buffer is left alone.
  cell(track, list_track_text_wide, 2, 0, &filled);
  EXPECT_FALSE(filled);
}

TEST_F(ListViewTest, UtmCellsOfTheTrack) {
  CurrentTrack = {point_at(1000000000, 0)};
  ListViewDescriptor& track = ListDescriptors[VIEW_TRACK_LOG];
  track.columns = TrackUtmColumns;
  track.column_count = 8;
  EXPECT_EQ(cell(track, list_track_text_wide, 0, 2).substr(0, 2), "32");
  EXPECT_EQ(cell(track, list_track_text_wide, 0, 3).size(), 7u);
  EXPECT_EQ(cell(track, list_track_text_wide, 0, 4).size(), 7u);
}

TEST_F(ListViewTest, WaypointCells) {
  Waypoint waypoint;
  waypoint.id = "ABC";
  waypoint.name = "Hütte";
  waypoint.altitude = 1234;
  waypoint.kind = WAYPOINT_AIRFIELD;
  WaypointList = {waypoint};
  ListViewDescriptor& waypoints = ListDescriptors[VIEW_WAYPOINTS];
  waypoints.columns = WaypointColumns;
  waypoints.column_count = 7;
  EXPECT_EQ(cell(waypoints, list_waypoint_text_wide, 0, 0), "ABC");
  EXPECT_EQ(cell(waypoints, list_waypoint_text_wide, 0, 3), "1234");
  EXPECT_EQ(cell(waypoints, list_waypoint_text_wide, 0, 4), "A");
  EXPECT_EQ(cell(waypoints, list_waypoint_text_wide, 0, 5), "Hütte");
  EXPECT_EQ(cell(waypoints, list_waypoint_text_wide, 0, 6), "1989-12-31T00:00:00");
  WaypointList[0].kind = WAYPOINT_POINT;
  EXPECT_EQ(cell(waypoints, list_waypoint_text_wide, 0, 4), " ");
}

TEST_F(ListViewTest, CtrAndPilotCells) {
  list_sources().airspace_count = [] { return size_t{1}; };
  list_sources().airspace_entry = [](size_t) {
    return CtrListEntry{std::string(60, 'N'), "GND", "FL100", 200, 12};
  };
  list_sources().pilot_list_exists = [] { return true; };
  list_sources().pilot_count = [] { return size_t{1}; };
  list_sources().pilot_entry = [](size_t) { return PilotListEntry{u"Ann", 17, -1, "Flymaster"}; };
  const ListViewDescriptor& ctr = ListDescriptors[VIEW_CTR];
  const ListViewDescriptor& pilots = ListDescriptors[VIEW_PILOTS];
  EXPECT_EQ(cell(ctr, list_ctr_text_ansi, 0, 0), std::string(50, 'N'));
  EXPECT_EQ(cell(ctr, list_ctr_text_ansi, 0, 2), "FL100");
  EXPECT_EQ(cell(ctr, list_ctr_text_ansi, 0, 3), "200");
  EXPECT_EQ(cell(ctr, list_ctr_text_ansi, 0, 4), "12");
  EXPECT_EQ(cell(pilots, list_pilot_text_wide, 0, 0), "Ann");
  EXPECT_EQ(cell(pilots, list_pilot_text_wide, 0, 1), "17");
  EXPECT_EQ(cell(pilots, list_pilot_text_wide, 0, 2), "   ");
  EXPECT_EQ(cell(pilots, list_pilot_text_wide, 0, 3), "Flymaster");
}

TEST_F(ListViewTest, EveryModelPassesTheModelChecker) {
  CurrentTrack = {point_at(1000000000, 100), point_at(1000000001, 110)};
  WaypointList.resize(3);
  list_sources().airspace_count = [] { return size_t{2}; };
  list_sources().airspace_entry = [](size_t) { return CtrListEntry{"A", "B", "C", 1, 2}; };
  list_sources().pilot_count = [] { return size_t{2}; };
  list_sources().pilot_entry = [](size_t) { return PilotListEntry{u"P", 1, 2, "D"}; };
  for (ViewMode view : {VIEW_WAYPOINTS, VIEW_TRACK_LOG, VIEW_CTR, VIEW_PILOTS}) {
    SCOPED_TRACE(static_cast<int>(view));
    ListViewModel* model = list_model(view);
    ASSERT_NE(model, nullptr);
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    list_show_view(scope.window(), view, true);
    EXPECT_EQ(model->rowCount(), static_cast<int>(list_item_count(view)));
    for (int row = 0; row < model->rowCount(); ++row) {
      for (int column = 0; column < model->columnCount(); ++column) {
        EXPECT_TRUE(model->data(model->index(row, column)).isValid());
      }
    }
    model->reset(0);
    model->reset(static_cast<int>(list_item_count(view)));
  }
}

TEST_F(ListViewTest, SwitchingSetsTheColumnsOfTheNewView) {
  QTableView* list = scope.window()->list;
  scope.window()->utm->setChecked(true);
  list_show_waypoints(scope.window(), true);
  EXPECT_EQ(list->model()->columnCount(), 8);
  EXPECT_EQ(ListShowsUtm, 1);
  list_show_ctr(scope.window(), false);
  EXPECT_EQ(list->model()->columnCount(), 5);
  EXPECT_EQ(CurrentViewMode, VIEW_CTR);
  scope.window()->utm->setChecked(false);
  list_show_track_log(scope.window(), false);
  EXPECT_EQ(list->model()->columnCount(), 7);
  EXPECT_EQ(list->model()->headerData(4, Qt::Horizontal).toString(), "H (GPS)");
  EXPECT_EQ(ListShowsUtm, 0);
}

TEST_F(ListViewTest, TheUtmBoxRebuildsTheShownView) {
  QTableView* list = scope.window()->list;
  list_show_track_log(scope.window(), true);
  scope.window()->utm->click();
  EXPECT_EQ(list->model()->columnCount(), 8);
  EXPECT_EQ(list->model()->headerData(2, Qt::Horizontal).toString(), "Zone");
}

TEST_F(ListViewTest, SwitchingWhileBusyKeepsTheView) {
  testing::RecordingMessageBoxes boxes;
  list_show_track_log(scope.window(), true);
  GpsDriverBusy = true;
  list_show_waypoints(scope.window(), false);
  GpsDriverBusy = false;
  EXPECT_EQ(CurrentViewMode, VIEW_TRACK_LOG);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Busy GPS driver");
  EXPECT_EQ(boxes.last().caption, "Change view mode");
}

TEST_F(ListViewTest, SelectAllAndTheSelectionWalk) {
  CurrentTrack = {point_at(1, 0), point_at(2, 0), point_at(3, 0)};
  list_show_track_log(scope.window(), true);
  ListViewDescriptor& track = ListDescriptors[VIEW_TRACK_LOG];
  EXPECT_EQ(listview_next_selected(track, -1), -1);
  listview_select_item(track, 1);
  EXPECT_EQ(listview_next_selected(track, -1), 1);
  EXPECT_EQ(listview_next_selected(track, 1), -1);
  main_window_proc_command(scope.window(), 40042);
  EXPECT_EQ(listview_next_selected(track, -1), 0);
  EXPECT_EQ(listview_next_selected(track, 0), 1);
  EXPECT_EQ(listview_next_selected(track, 1), 2);
  // The pilot view is left as it is.
  list_sources().pilot_count = [] { return size_t{2}; };
  list_sources().pilot_entry = [](size_t) { return PilotListEntry{}; };
  list_show_pilots(scope.window(), true);
  list_select_all();
  EXPECT_EQ(listview_next_selected(ListDescriptors[VIEW_PILOTS], -1), -1);
}

}  // namespace
}  // namespace kestrix
