#include "ui/menu_connect.h"

#include "analysis/filters.h"
#include "core/menu_commands.h"
#include "core/program_state.h"
#include "ui/airspace_menu.h"
#include "ui/flight_statistics_dialog.h"
#include "ui/list_view.h"
#include "ui/main_window.h"

namespace kestrix {
namespace {

// The points selected in the track-log view, in log order, through the Split
// Log step when they span several parts; empty when none is selected or the
// split was cancelled.
TrackLog selected_track_points(QWidget* owner) {
  TrackLog points;
  if (CurrentViewMode != VIEW_TRACK_LOG) return points;
  const ListViewDescriptor& view = ListDescriptors[VIEW_TRACK_LOG];
  for (int i = listview_next_selected(view, -1); i >= 0; i = listview_next_selected(view, i)) {
    if (static_cast<size_t>(i) < CurrentTrack.size()) points.push_back(CurrentTrack[i]);
  }
  if (points.empty()) return points;
  const int32_t count =
      track_split_by_gaps(owner, points.data(), static_cast<int32_t>(points.size()));
  points.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return points;
}

}  // namespace

void menu_commands_connect() {
  flight_statistics_dialogs_install();
  airspace_menu_connect();
  auto previous = main_window_hooks().menu_command;
  main_window_hooks().menu_command = [previous](int id) {
    if (id == MENU_SAVE_LOG) {
      const TrackLog selected = selected_track_points(MainWindow);
      cmd_flight_statistics(MainWindow, selected);
      return;
    }
    if (previous) previous(id);
  };
}

}  // namespace kestrix
