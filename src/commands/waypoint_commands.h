// The waypoint list's commands: new, edit, delete, sort, open and save in
// every waypoint format, download from and upload to an instrument, erase
// an instrument's waypoints, and the file-to-file conversion of the command
// line's WPTSRC. Free of widgets: the window supplies the selection and the
// view switch through the hooks, the person is reached through the bridge.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/records.h"
#include "device/job_runner.h"

namespace kestrix {

// What the window does for the commands.
struct WaypointCommandHooks {
  // The rows selected in the waypoint view, ascending.
  std::function<std::vector<int>()> selected_rows;
  // Shows the waypoint view (refilled; `force` as list_show_waypoints).
  std::function<void(bool force)> show_waypoints;
  // Refills the view with nothing selected, or with `index` selected and focused.
  std::function<void(int index)> refill;
};
WaypointCommandHooks& waypoint_command_hooks();

// Dialog 131 "Edit Waypoint" for the bridge: the answer is the waypoint as
// entered, or nothing (Cancel).
inline constexpr int kWaypointEditNew = 1;
inline constexpr int kWaypointEditChange = 0;
struct WaypointEditRequest {
  using Answer = std::optional<Waypoint>;
  WindowHandle owner = nullptr;
  Waypoint waypoint;
  int mode = kWaypointEditNew;
  Answer cancelled() const { return std::nullopt; }
};

// The scratch waypoint the new and edit commands hand to the dialog. A new
// waypoint starts where the previous one was entered (at first 60 N 10 E).
extern Waypoint ScratchWaypoint;

// Adds one waypoint to WaypointList, asking "Waypoint %s already exists,
// overwrite ?" (caption "Insert waypoint") for each entry with its ID. 0.
int waypoint_list_insert(WindowHandle owner, const Waypoint& waypoint);

void cmd_waypoint_new(WindowHandle owner);
void cmd_waypoint_edit(WindowHandle owner);
void cmd_waypoint_delete(WindowHandle owner);
void cmd_waypoint_sort(WindowHandle owner, int mode);
void cmd_waypoint_save_as(WindowHandle owner);
void cmd_waypoint_open(WindowHandle owner);

// The device jobs. Each returns 0 when the job was started, -1 otherwise.
int cmd_waypoint_download(WindowHandle owner, int32_t protocol, int32_t variant);
int cmd_waypoint_upload(WindowHandle owner, int32_t protocol, int32_t second);
int cmd_waypoint_upload_as_track(WindowHandle owner, int32_t protocol);
int cmd_waypoint_erase_all(WindowHandle owner, int32_t protocol, int32_t variant);

// Starts an upload of these waypoints (the job takes them); the callback
// decides what the end does. 0 / -1.
int waypoint_upload_start(WindowHandle owner, int32_t protocol, int32_t variant,
                          WaypointArray waypoints, GpsJobCallback done);

// The completion callbacks (worker thread). The download's list reaches
// WaypointList on the GUI thread, and only while the job is the current one.
void waypoint_download_done(GpsJob& job);
void waypoint_upload_done(GpsJob& job);
void waypoint_erase_done(GpsJob& job);

// The command line's WPTSRC/WPTDEST conversion of CommandLine's file_name
// into dest_file_name: 0 written, -1 otherwise.
int waypoint_file_convert(WindowHandle owner);

// Called on the GUI thread once a download's list was installed (or not),
// when a command line runs; the command line's finish uses it.
using WaypointDownloadEnded = std::function<void(bool installed)>;
void waypoint_download_set_ended(WaypointDownloadEnded ended);

}  // namespace kestrix
