#include "ui/waypoint_connect.h"

#include "commands/waypoint_commands.h"
#include "core/program_state.h"
#include "ui/list_view.h"
#include "ui/main_window.h"

namespace kestrix {

void waypoint_commands_connect() {
  WaypointCommandHooks& hooks = waypoint_command_hooks();
  hooks.selected_rows = [] {
    std::vector<int> rows;
    if (CurrentViewMode != VIEW_WAYPOINTS) return rows;
    const ListViewDescriptor& view = ListDescriptors[VIEW_WAYPOINTS];
    for (int i = listview_next_selected(view, -1); i >= 0; i = listview_next_selected(view, i)) {
      rows.push_back(i);
    }
    return rows;
  };
  hooks.show_waypoints = [](bool force) { list_show_waypoints(MainWindow, force); };
  hooks.refill = [](int index) {
    listview_reset_items(ListDescriptors[VIEW_WAYPOINTS], static_cast<int>(WaypointList.size()),
                         index);
  };
}

}  // namespace kestrix
