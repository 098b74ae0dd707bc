#include "ui/waypoint_connect.h"

#include "commands/waypoint_commands.h"
#include "core/menu_commands.h"
#include "core/program_state.h"
#include "device/job_runner.h"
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

bool waypoint_menu_enabled(int id) {
  const WaypointMenuItem* item = waypoint_menu_item(id);
  if (item == nullptr) return true;
  const int32_t kind =
      item->kind == WAYPOINT_MENU_READ ? JOB_DOWNLOAD_WAYPOINTS : JOB_UPLOAD_WAYPOINTS;
  return access_function(kind, item->protocol) != nullptr;
}

bool waypoint_menu_command(KestrixMainWindow* window, int id) {
  if (const WaypointMenuItem* item = waypoint_menu_item(id)) {
    cmd_waypoint_menu_item(window, *item);
    return true;
  }
  switch (id) {
    case MENU_SAVE_WAYPOINTS_AS:
      cmd_waypoint_save_as(window);
      return true;
    case MENU_OPEN_WAYPOINTS:
      cmd_waypoint_open(window);
      return true;
    case MENU_NEW_WAYPOINT:
      cmd_waypoint_new(window);
      return true;
    case MENU_EDIT_WAYPOINT:
      cmd_waypoint_edit(window);
      return true;
    case MENU_DELETE_WAYPOINTS:
      cmd_waypoint_delete(window);
      return true;
    case MENU_SORT_WAYPOINT_IDS:
      cmd_waypoint_sort(window, 0);
      return true;
    case MENU_SORT_WAYPOINT_NAMES:
      cmd_waypoint_sort(window, 1);
      return true;
    case MENU_SORT_WAYPOINT_HEIGHTS:
      cmd_waypoint_sort(window, 2);
      return true;
    case MENU_ERASE_ALL_WAYPOINTS:
      cmd_waypoint_erase_all(window, PROTOCOL_SYRIDE, 0);
      return true;
    case MENU_SEND_WAYPOINTS_AS_GARMIN_LOG:
      cmd_waypoint_upload_as_track(window, PROTOCOL_GARMIN_SERIAL);
      return true;
    case MENU_SEND_WAYPOINTS_AS_GARMIN_USB_LOG:
      cmd_waypoint_upload_as_track(window, PROTOCOL_GARMIN_USB);
      return true;
    default:
      return false;
  }
}

}  // namespace kestrix
