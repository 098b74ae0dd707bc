// Connects the menu commands whose work lives outside the main window's own
// files (the flight statistics, the track-file conversions, the animation and
// the CSV columns) to the main window's command dispatch.
#pragma once

namespace kestrix {

void menu_commands_connect();

}  // namespace kestrix
