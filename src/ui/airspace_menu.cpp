#include "ui/airspace_menu.h"

#include <vector>

#include "commands/airspace_commands.h"
#include "core/airspace.h"
#include "core/program_state.h"
#include "device/job_runner.h"
#include "ui/airspace_dialogs.h"
#include "ui/list_view.h"
#include "ui/main_window.h"

namespace kestrix {

namespace {

// The selected items of the airspace view, ascending.
std::vector<size_t> selected_airspaces() {
  std::vector<size_t> selection;
  const ListViewDescriptor& view = ListDescriptors[VIEW_CTR];
  for (int i = listview_next_selected(view, -1); i >= 0; i = listview_next_selected(view, i)) {
    selection.push_back(static_cast<size_t>(i));
  }
  return selection;
}

// The airspace view must be shown and no job may run.
bool in_airspace_view(QWidget* owner, const char* caption) {
  return require_view_mode(owner, caption, VIEW_CTR) == 0;
}

}  // namespace

bool airspace_menu_command(int id) {
  QWidget* owner = MainWindow;
  switch (id) {
    case MENU_CTR_SEND_COMPEO:
    case MENU_CTR_SEND_FLYTEC:
    case MENU_CTR_SEND_GARMIN:
    case MENU_CTR_SEND_GARMIN_USB: {
      if (!in_airspace_view(owner, "Upload CTR")) return true;
      const int32_t protocol = id == MENU_CTR_SEND_GARMIN       ? PROTOCOL_GARMIN_SERIAL
                               : id == MENU_CTR_SEND_GARMIN_USB ? PROTOCOL_GARMIN_USB
                                                                : PROTOCOL_BRAUNIGER;
      cmd_ctr_upload(owner, protocol, selected_airspaces());
      return true;
    }
    case MENU_CTR_READ_COMPEO:
    case MENU_CTR_READ_FLYTEC:
      cmd_ctr_download(owner, PROTOCOL_BRAUNIGER);
      return true;
    case MENU_CTR_READ_FILE:
      cmd_ctr_read_file(owner, CtrFolder);
      return true;
    case MENU_CTR_WRITE_OPENAIR:
    case MENU_CTR_WRITE_OPENAIR_POLYGONS:
      if (in_airspace_view(owner, "Write CTR")) {
        cmd_ctr_write_openair(owner, id == MENU_CTR_WRITE_OPENAIR_POLYGONS ? 1 : 0,
                              selected_airspaces(), CtrFolder);
      }
      return true;
    case MENU_CTR_EDIT:
      if (in_airspace_view(owner, "Edit CTR")) cmd_ctr_edit(owner, selected_airspaces());
      return true;
    case MENU_CTR_NEW:
      cmd_ctr_new(owner);
      return true;
    case MENU_CTR_DELETE:
      if (in_airspace_view(owner, "Edit CTR")) cmd_ctr_delete(owner, selected_airspaces());
      return true;
    case MENU_CTR_SEGMENT_ACCURACY:
      cmd_ctr_segment_accuracy(owner);
      return true;
    case MENU_CTR_SHOW_AS_WAYPOINTS:
      if (in_airspace_view(owner, "Show CTR")) {
        cmd_ctr_show_as_waypoints(owner, selected_airspaces());
      }
      return true;
    case MENU_CTR_WRITE_GPX:
      if (in_airspace_view(owner, "Save CTR(s) in .gpx file")) {
        cmd_ctr_write_gpx(owner, selected_airspaces(), CtrFolder);
      }
      return true;
    case MENU_CTR_WRITE_MAP_API:
      if (in_airspace_view(owner, "Save CTR(s) in Google API file")) {
        cmd_ctr_write_google_api(owner, selected_airspaces(), CtrFolder);
      }
      return true;
    default:
      return false;
  }
}

void airspace_menu_connect() {
  airspace_dialogs_install();
  list_sources().airspace_count = [] { return AirspaceList.size(); };
  list_sources().airspace_entry = [](size_t index) {
    const AirspaceRecord& a = AirspaceList[index];
    return CtrListEntry{a.name, a.floor_text, a.ceiling_text, a.warning_distance,
                        static_cast<int32_t>(a.elements.size())};
  };
  airspace_command_hooks().show_airspaces = [](WindowHandle owner) {
    list_show_ctr(static_cast<QWidget*>(owner ? owner : MainWindow), true);
  };
  airspace_command_hooks().show_waypoints = [](WindowHandle owner) {
    list_show_waypoints(static_cast<QWidget*>(owner ? owner : MainWindow), true);
  };
  main_window_hooks().free_airspace_list = [] { AirspaceList.clear(); };
}

}  // namespace kestrix
