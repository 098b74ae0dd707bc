// The dialogs the waypoint and track readers ask for: dialog 128 "Modify
// waypoint ID" and the "Track List" choice of a KML logbook or a GPX file
// (dialogs 125 and 144), and dialog 131 "Edit Waypoint".
#pragma once

#include "commands/waypoint_commands.h"
#include "commands/waypoint_edit.h"
#include "formats/kml_read.h"
#include "formats/waypoint_files.h"

namespace kestrix {

// "&Yes" 3, "Yes to &All" 2, "&No (skip)" 1, "&Cancel" or closing 0.
int show_modify_waypoint_id_dialog(const ModifyWaypointIdRequest& request);
// The chosen index, or -1 (Cancel, closing, or nothing selected after the
// "Dialog box error" box).
int show_track_time_list_dialog(const TrackTimeListRequest& request);

// Dialog 131 "Edit Waypoint": the waypoint as entered, or nothing (Cancel).
std::optional<Waypoint> show_waypoint_edit_dialog(const WaypointEditRequest& request);

// Installs the three as the bridge's handlers (nullptr handlers on uninstall).
void waypoint_dialogs_install();
void waypoint_dialogs_uninstall();

}  // namespace kestrix
