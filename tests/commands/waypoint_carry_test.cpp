// A new waypoint starts where the previous one was entered, and as the
// previous new waypoint was given: now, no height, no ID, a point.
#include <gtest/gtest.h>

#include "commands/waypoint_commands.h"
#include "core/program_state.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

TEST(WaypointCarry, TheEnteredPositionStartsTheNextNewWaypoint) {
  program_state_reset();
  CurrentViewMode = VIEW_WAYPOINTS;
  testing::RecordingMessageBoxes boxes;
  const Waypoint kept = ScratchWaypoint;
  std::vector<WaypointEditRequest> asked;
  std::optional<Waypoint> answer;
  ScopedDialogHandler<WaypointEditRequest> dialog([&](const WaypointEditRequest& r) {
    asked.push_back(r);
    return answer;
  });
  ScratchWaypoint.position = GeoSemi{715827883, 119304648};
  Waypoint entered;
  entered.id = "P1";
  entered.altitude = 1234;
  entered.kind = WAYPOINT_AIRFIELD;
  entered.position = GeoSemi{555555555, -22222222};
  answer = entered;
  const uint32_t before = timestamp_now().seconds;
  cmd_waypoint_new(nullptr);
  // Cancelled: the position stays as it was entered last.
  answer.reset();
  cmd_waypoint_new(nullptr);
  cmd_waypoint_new(nullptr);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].waypoint.position, (GeoSemi{715827883, 119304648}));
  for (size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(asked[i].mode, kWaypointEditNew);
    EXPECT_EQ(asked[i].waypoint.position, entered.position);
    EXPECT_EQ(asked[i].waypoint.id, "");
    EXPECT_EQ(asked[i].waypoint.altitude, 0);
    EXPECT_EQ(asked[i].waypoint.kind, WAYPOINT_POINT);
    EXPECT_GE(asked[i].waypoint.time, before);
  }
  ASSERT_EQ(WaypointList.size(), 1u);
  EXPECT_EQ(WaypointList[0].id, "P1");
  ScratchWaypoint = kept;
  program_state_reset();
}

}  // namespace
}  // namespace kestrix
