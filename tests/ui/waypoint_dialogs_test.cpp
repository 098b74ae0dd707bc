// The dialogs of the waypoint commands, driven as a person would: dialog
// 128's four answers, the track choice, and the edit dialog's OK with a
// fault and with good fields.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "core/geodesy.h"
#include "support/ui_fakes.h"
#include "ui/waypoint_dialogs.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

using uitest::click_button;
using uitest::when_modal_shown;

class WaypointDialogs : public ::testing::Test {
 protected:
  uitest::MainWindowScope scope;
};

TEST_F(WaypointDialogs, ModifyIdGivesEachButtonsAnswer) {
  const std::pair<const char*, int> cases[] = {
      {"&Yes", MODIFY_ID_YES},
      {"Yes to &All", MODIFY_ID_YES_TO_ALL},
      {"&No (skip)", MODIFY_ID_SKIP},
      {"&Cancel", MODIFY_ID_CANCEL},
  };
  for (const auto& [text, answer] : cases) {
    SCOPED_TRACE(text);
    QString shown_id;
    when_modal_shown([&, text = text](QWidget* dialog) {
      shown_id = dialog->findChild<QLabel*>("id")->text();
      click_button(dialog, text);
    });
    ModifyWaypointIdRequest request;
    request.id = "ab_c";
    EXPECT_EQ(show_modify_waypoint_id_dialog(request), answer);
    EXPECT_EQ(shown_id, "ab_c");
  }
  when_modal_shown([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
  EXPECT_EQ(show_modify_waypoint_id_dialog({}), MODIFY_ID_CANCEL);
}

TEST_F(WaypointDialogs, TrackChoiceGivesTheSelectedIndex) {
  TrackTimeListRequest request;
  request.entries = {"2021-09-08   01:46:40", "Missing track time", "Bad track time"};
  when_modal_shown([](QWidget* dialog) {
    auto* tracks = dialog->findChild<QComboBox*>("tracks");
    EXPECT_EQ(tracks->count(), 3);
    EXPECT_EQ(tracks->currentIndex(), 0);
    tracks->setCurrentIndex(2);
    click_button(dialog, "OK");
  });
  EXPECT_EQ(show_track_time_list_dialog(request), 2);
  when_modal_shown([](QWidget* dialog) { click_button(dialog, "&Cancel"); });
  EXPECT_EQ(show_track_time_list_dialog(request), -1);
}

TEST_F(WaypointDialogs, EditStaysOpenOnAFaultAndGivesTheWaypoint) {
  testing::RecordingMessageBoxes boxes;
  WaypointEditRequest request;
  request.mode = kWaypointEditNew;
  request.waypoint.position = GeoSemi{715827883, 119304648};
  request.waypoint.time = 1000000000;
  when_modal_shown([&](QWidget* dialog) {
    EXPECT_EQ(dialog->findChild<QLineEdit*>("latitude")->text().toStdString(), "N 60  00  00.00");
    dialog->findChild<QLineEdit*>("id")->setText("A_B");
    click_button(dialog, "&OK");
    // Still open after "Bad ID".
    EXPECT_TRUE(dialog->isVisible());
    dialog->findChild<QLineEdit*>("id")->setText("top1");
    dialog->findChild<QLineEdit*>("comment")->setText("Summit, north");
    dialog->findChild<QLineEdit*>("height")->setText("2100");
    dialog->findChild<QComboBox*>("type")->setCurrentIndex(1);
    click_button(dialog, "&OK");
  });
  const auto entered = show_waypoint_edit_dialog(request);
  ASSERT_TRUE(entered.has_value());
  EXPECT_EQ(boxes.last().text, "Bad ID");
  EXPECT_EQ(boxes.last().caption, "Edit waypoint");
  EXPECT_EQ(entered->id, "TOP1");
  EXPECT_EQ(entered->name, "Summit- north");
  EXPECT_EQ(entered->altitude, 2100);
  EXPECT_EQ(entered->kind, WAYPOINT_AIRFIELD);
  EXPECT_NEAR(semicircles_to_degrees(entered->position.latitude), 60, 1e-6);
  when_modal_shown([](QWidget* dialog) { click_button(dialog, "&Cancel"); });
  EXPECT_FALSE(show_waypoint_edit_dialog(request).has_value());
}

}  // namespace
}  // namespace kestrix
