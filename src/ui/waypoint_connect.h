// The waypoint commands in the window: the hooks that give them the waypoint
// view's selection and refresh it, the menu items, and their dispatch.
#pragma once

class QMenuBar;

namespace kestrix {

class KestrixMainWindow;

// Installs the commands' hooks (the selection, the view).
void waypoint_commands_connect();
// Runs a waypoint command of the menu; false when `id` is none of them.
bool waypoint_menu_command(KestrixMainWindow* window, int id);
// Whether a "Read Wpts" / "Write Wpts" item can run: its job's cell is filled.
bool waypoint_menu_enabled(int id);

}  // namespace kestrix
