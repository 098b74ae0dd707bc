// The fields of the waypoint edit dialog: shown and read back, and the
// first fault's text.
#include <gtest/gtest.h>

#include "commands/waypoint_commands.h"
#include "commands/waypoint_edit.h"
#include "core/geodesy.h"

namespace kestrix {
namespace {

TEST(WaypointEdit, FieldsReadBackWhatTheyShow) {
  Waypoint w;
  w.id = "TO1";
  w.name = "Take off";
  w.position = GeoSemi{*degrees_to_semicircles(46.5, true), *degrees_to_semicircles(-8.25, false)};
  w.altitude = -12;
  w.time = 1000000000;
  w.kind = WAYPOINT_AIRFIELD;
  for (bool utm : {false, true}) {
    SCOPED_TRACE(utm);
    const WaypointEditFields fields = waypoint_edit_fill(w, utm);
    EXPECT_EQ(fields.timestamp, "2021-09-08T01:46:40");
    Waypoint read;
    ASSERT_EQ(waypoint_edit_read(fields, utm, read), "");
    EXPECT_EQ(read.id, "TO1");
    EXPECT_EQ(read.name, "Take off");
    EXPECT_EQ(read.altitude, -12);
    EXPECT_EQ(read.kind, WAYPOINT_AIRFIELD);
    EXPECT_EQ(read.time, 1000000000u);
    EXPECT_NEAR(semicircles_to_degrees(read.position.latitude), 46.5, utm ? 1e-5 : 1e-6);
    EXPECT_NEAR(semicircles_to_degrees(read.position.longitude), -8.25, utm ? 1e-5 : 1e-6);
  }
  // A new waypoint after the start is proposed at 60 N 10 E.
  EXPECT_NEAR(semicircles_to_degrees(ScratchWaypoint.position.latitude), 60, 1e-6);
  EXPECT_NEAR(semicircles_to_degrees(ScratchWaypoint.position.longitude), 10, 1e-6);
}

TEST(WaypointEdit, TheFirstFaultIsNamed) {
  Waypoint w;
  w.position = GeoSemi{*degrees_to_semicircles(46.5, true), *degrees_to_semicircles(8.25, false)};
  w.time = 1000000000;
  w.id = "A";
  const WaypointEditFields good = waypoint_edit_fill(w, false);
  const WaypointEditFields good_utm = waypoint_edit_fill(w, true);
  struct Case {
    const char* what;
    bool utm;
    std::function<void(WaypointEditFields&)> change;
    const char* fault;
  };
  const Case cases[] = {
      {"no ID", false, [](auto& f) { f.id = " "; }, "Missing ID input"},
      {"bad ID", false, [](auto& f) { f.id = "A_B"; }, "Bad ID"},
      {"no height", false, [](auto& f) { f.height = ""; }, "Missing height input"},
      {"bad height", false, [](auto& f) { f.height = "1.5"; }, "Bad height"},
      {"no timestamp", false, [](auto& f) { f.timestamp = ""; }, "Missing timestamp input"},
      {"bad timestamp", false, [](auto& f) { f.timestamp = "today"; }, "Bad timestamp input"},
      {"no latitude", false, [](auto& f) { f.latitude = ""; }, "Missing latitude input"},
      {"bad latitude", false, [](auto& f) { f.latitude = "N 95"; }, "Bad latitude input"},
      {"bad longitude", false, [](auto& f) { f.longitude = "x"; }, "Bad longitude input"},
      {"no zone", true, [](auto& f) { f.zone = ""; }, "Missing zone input"},
      {"bad zone", true, [](auto& f) { f.zone = "61T"; }, "Bad zone input"},
      {"bad easting", true, [](auto& f) { f.latitude = "12x"; }, "Bad easting character"},
      {"easting too far", true, [](auto& f) { f.latitude = "1000001"; },
       "Easting value out of range"},
      {"northing too far", true, [](auto& f) { f.longitude = "20000000.5"; },
       "Northing value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaypointEditFields f = c.utm ? good_utm : good;
    c.change(f);
    Waypoint read;
    EXPECT_EQ(waypoint_edit_read(f, c.utm, read), c.fault);
  }
  WaypointEditFields f = good_utm;
  f.longitude = "20000000";
  Waypoint read;
  EXPECT_EQ(waypoint_edit_read(f, true, read), "");
}

}  // namespace
}  // namespace kestrix
