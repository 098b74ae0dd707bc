// The distance, conversion, owner-name and About dialogs driven as a person
// would: the chosen waypoints, the selected points, the UTM switch, the
// faults in their boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "core/geodesy.h"
#include "support/ui_fakes.h"
#include "ui/tool_dialogs.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

using uitest::click_button;
using uitest::when_modal_shown;

QString edit(QWidget* dialog, const char* name) {
  return dialog->findChild<QLineEdit*>(name)->text();
}
QString label(QWidget* dialog, const char* name) {
  return dialog->findChild<QLabel*>(name)->text();
}

Waypoint waypoint(const char* id, const char* name, double latitude, double longitude) {
  Waypoint w;
  w.id = id;
  w.name = name;
  w.position = {*degrees_to_semicircles(latitude, true), *degrees_to_semicircles(longitude, false)};
  return w;
}

class ToolDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    DistanceFrom = DistanceTo = GeoSemi{700000000, 100000000};
    DistanceUtm = false;
  }
  void TearDown() override { SetUp(); }
  uitest::MainWindowScope scope;
};

TEST_F(ToolDialogs, DistanceBetweenChosenWaypointsInBothModes) {
  testing::RecordingMessageBoxes boxes;
  DistanceDialogRequest request;
  request.waypoints = {waypoint("A", "Alpha", 60, 10), waypoint("B", "Bravo", 61, 12)};
  std::string expected_distance, expected_fai;
  distance_texts(request.waypoints[0].position, request.waypoints[1].position, expected_distance,
                 expected_fai);
  when_modal_shown([&](QWidget* dialog) {
    // Both start at the first waypoint.
    EXPECT_EQ(label(dialog, "distance"), "0.00");
    EXPECT_EQ(label(dialog, "from_name"), "Alpha");
    EXPECT_EQ(edit(dialog, "from_zone"), "");
    EXPECT_FALSE(dialog->findChild<QLineEdit*>("from_zone")->isEnabled());
    auto* to = dialog->findChild<QComboBox*>("to_waypoint");
    ASSERT_EQ(to->count(), 2);
    to->setCurrentIndex(1);
    emit to->activated(1);
    EXPECT_EQ(label(dialog, "to_name"), "Bravo");
    EXPECT_EQ(label(dialog, "distance").toStdString(), expected_distance);
    EXPECT_EQ(label(dialog, "fai").toStdString(), expected_fai);
    // UTM: the zones chosen for each position, the same distance within
    // the metre the fields are rounded to.
    dialog->findChild<QCheckBox*>("utm")->click();
    EXPECT_EQ(label(dialog, "zone_label"), "&Zone");
    EXPECT_EQ(label(dialog, "first_label"), "&Easting");
    EXPECT_EQ(edit(dialog, "from_zone"), "32V");
    EXPECT_EQ(edit(dialog, "to_zone"), "33V");
    EXPECT_NEAR(label(dialog, "distance").toDouble(), std::stod(expected_distance), 1.5);
    dialog->findChild<QLineEdit*>("to_first")->clear();
    click_button(dialog, "&Calculate");
    EXPECT_TRUE(dialog->isVisible());
    click_button(dialog, "E&xit");
  });
  EXPECT_EQ(show_distance_dialog(request), 0);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Missing input");
  EXPECT_EQ(boxes.last().caption, "Reading TO easting");
  // The mode and the positions are kept for the next opening.
  EXPECT_TRUE(DistanceUtm);
  EXPECT_EQ(DistanceToIndex, 1);
}

TEST_F(ToolDialogs, OneSelectedPointIsBothEnds) {
  DistanceDialogRequest request;
  request.waypoints = {waypoint("A", "Alpha", 60, 10)};
  const GeoSemi point{*degrees_to_semicircles(46.5, true), *degrees_to_semicircles(8, false)};
  request.selected_first = request.selected_last = point;
  QString from, distance;
  when_modal_shown([&](QWidget* dialog) {
    from = edit(dialog, "from_first");
    distance = label(dialog, "distance");
    click_button(dialog, "E&xit");
  });
  show_distance_dialog(request);
  EXPECT_EQ(from.left(4), "N 46");
  EXPECT_EQ(distance, "0.00");
  EXPECT_EQ(DistanceFrom, point);
  EXPECT_EQ(DistanceTo, point);
}

TEST_F(ToolDialogs, ConversionBothWays) {
  testing::RecordingMessageBoxes boxes;
  QString zone, easting, latitude, longitude;
  when_modal_shown([&](QWidget* dialog) {
    dialog->findChild<QLineEdit*>("latitude")->setText("N 60");
    dialog->findChild<QLineEdit*>("longitude")->setText("E 10");
    click_button(dialog, "To &UTM/UPS");
    zone = edit(dialog, "zone");
    easting = edit(dialog, "easting");
    dialog->findChild<QLineEdit*>("latitude")->clear();
    dialog->findChild<QLineEdit*>("longitude")->clear();
    click_button(dialog, "To &degrees");
    latitude = edit(dialog, "latitude");
    longitude = edit(dialog, "longitude");
    dialog->findChild<QLineEdit*>("northing")->setText("n");
    click_button(dialog, "To &degrees");
    EXPECT_EQ(dialog->findChild<QLineEdit*>("zone")->maxLength(), 80);
    click_button(dialog, "E&xit");
  });
  show_coord_conversion_dialog({});
  EXPECT_EQ(zone, "32V");
  // Back from the easting and northing to a tenth of a millimetre: the
  // same place within 0.0001 arc-seconds.
  EXPECT_EQ(easting.size(), 12);
  EXPECT_EQ(easting.left(10), "0555776.26");
  EXPECT_EQ(latitude.left(15), "N 60 00 00.0000");
  EXPECT_EQ(longitude.left(16), "E 010 00 00.0000");
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Bad input");
  EXPECT_EQ(boxes.last().caption, "Decoding northing string");
}

TEST_F(ToolDialogs, DeviceNameEditHoldsTheLength) {
  DeviceNameRequest request;
  request.name = "OLD";
  request.length = 9;
  when_modal_shown([](QWidget* dialog) {
    auto* name = dialog->findChild<QLineEdit*>("name");
    EXPECT_EQ(name->text(), "OLD");
    EXPECT_EQ(name->maxLength(), 9);
    name->setText("Per Olsen");
    click_button(dialog, "OK");
  });
  EXPECT_EQ(show_device_name_dialog(request), std::optional<std::string>("Per Olsen"));
  when_modal_shown([](QWidget* dialog) { click_button(dialog, "Cancel"); });
  EXPECT_EQ(show_device_name_dialog(request), std::nullopt);
}

TEST_F(ToolDialogs, AboutShowsTheVersion) {
  EXPECT_EQ(about_version_text(), "Version 5.35");
  QString title, contact;
  bool read_only = false;
  when_modal_shown([&](QWidget* dialog) {
    title = dialog->windowTitle();
    auto* address = dialog->findChild<QLineEdit*>("contact");
    contact = address->text();
    read_only = address->isReadOnly();
    click_button(dialog, "OK");
  });
  cmd_about(scope.window());
  EXPECT_EQ(title, "About Kestrix");
  EXPECT_FALSE(contact.isEmpty());
  EXPECT_TRUE(read_only);
}

}  // namespace
}  // namespace kestrix
