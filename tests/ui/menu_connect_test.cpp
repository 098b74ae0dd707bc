/*
 * Sends the save-log command through the main window as its button does. The track goes into the
 * shared CurrentTrack, the list is filled from it, rows are selected, and the outcome is read from
 * the recorded message boxes. The commands must be connected before the first one is sent.
 */
#include "ui/menu_connect.h"

#include <gtest/gtest.h>

#include "core/program_state.h"
#include "support/ui_fakes.h"
#include "ui/list_view.h"
#include "ui/main_window.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

// Points one second apart, moving in latitude only. At least one point is needed, as the first is
// marked as a segment start.
TrackLog short_track(int points) {
  TrackLog track(static_cast<size_t>(points));
  for (int i = 0; i < points; ++i) {
    track[i].time.seconds = 900000000 + i;
    track[i].position = {546000000 + i * 1000, 72000000};
  }
  track[0].flags = TRACK_POINT_SEGMENT_START;
  return track;
}

// Save log takes the points selected in the track-log view, and refuses while
// a transfer runs.
TEST(MenuConnect, SaveLogTakesTheSelectedPoints) {
  uitest::MainWindowScope scope;
  menu_commands_connect();
  testing::RecordingMessageBoxes boxes;
  CurrentTrack = short_track(20);
  list_show_track_log(scope.window(), true);
  ListViewDescriptor& track = ListDescriptors[VIEW_TRACK_LOG];
  for (int i = 0; i < 5; ++i) listview_select_item(track, i);
  // Confirms that the selection is exactly what the command will see: row 4 is the last one.
  ASSERT_EQ(listview_next_selected(track, 3), 4);
  ASSERT_EQ(listview_next_selected(track, 4), -1);
  main_window_proc_command(scope.window(), kSaveLogButtonId);
  ASSERT_GE(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Too few positions selected");

  GpsDriverBusy = true;
  main_window_proc_command(scope.window(), kSaveLogButtonId);
  ASSERT_GE(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Busy GPS driver");
  GpsDriverBusy = false;
  // The hooks outlive this test, so the handler is taken out again.
  main_window_hooks().menu_command = nullptr;
}

}  // namespace
}  // namespace kestrix
