// The CTR menu's commands (its rows are in ui/menu_table.cpp), and the
// connection of the airspace view to the airspace list.
#pragma once

#include "core/menu_commands.h"

namespace kestrix {

// Runs the CTR menu's command `id` for the main window; false when `id` is
// not one of its rows.
bool airspace_menu_command(int id);

// The airspace view reads the airspace list, the commands show their lists
// again and the dialogs are installed.
void airspace_menu_connect();

}  // namespace kestrix
