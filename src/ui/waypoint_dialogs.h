// The dialogs the waypoint and track readers ask for: dialog 128 "Modify
// waypoint ID" and the "Track List" choice of a KML logbook or a GPX file
// (dialogs 125 and 144).
#pragma once

#include "formats/kml_read.h"
#include "formats/waypoint_files.h"

namespace kestrix {

// "&Yes" 3, "Yes to &All" 2, "&No (skip)" 1, "&Cancel" or closing 0.
int show_modify_waypoint_id_dialog(const ModifyWaypointIdRequest& request);
// The chosen index, or -1 (Cancel, closing, or nothing selected after the
// "Dialog box error" box).
int show_track_time_list_dialog(const TrackTimeListRequest& request);

// Installs both as the bridge's handlers (nullptr handlers on uninstall).
void waypoint_dialogs_install();
void waypoint_dialogs_uninstall();

}  // namespace kestrix
