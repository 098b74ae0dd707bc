// The waypoint commands in the window: the hooks that give them the waypoint
// view's selection and refresh it. Their menu rows are in ui/menu_table.cpp.
#pragma once

namespace kestrix {

// Installs the commands' hooks (the selection, the view).
void waypoint_commands_connect();

}  // namespace kestrix
