// The CTR menu: its rows, and the connection of its commands and of the
// airspace view to the airspace list.
#pragma once

namespace kestrix {

struct AirspaceMenuItem {
  int id;
  const char* caption;
};

// The rows of the menu "&CTR", in menu order.
inline constexpr AirspaceMenuItem kAirspaceMenu[] = {
    {40098, "Send to &Compeo/Competino"},
    {40099, "Send to &Flytec 50xx/60xx"},
    {40106, "Send to &Garmin as a log"},
    {40107, "Send to Garmin &USB as a log"},
    {40109, "Read from &Compeo/Competino"},
    {40110, "Read from &Flytec 50xx/60xx"},
    {40100, "&Read CTR(s) from file"},
    {40108, "&Write CTR(s) to OpenAir file"},
    {40104, "&Edit CTR"},
    {40105, "&New CTR"},
    {40111, "&Delete CTR(s)"},
    {40190, "Set accuracy for segments"},
    {40112, "&Show CTR as waypoints"},
    {40149, "Write CTR(s) to .gp&x file"},
    {40189, "Write CTR(s) to Google API file"},
    {40195, "Write CTR(s) to OpenAir file (no arcs)"},
};

// Runs the CTR menu's command `id` for the main window; false when `id` is
// not one of its rows.
bool airspace_menu_command(int id);

// The airspace view reads the airspace list, the commands show their lists
// again, the dialogs are installed and the menu's commands reach
// airspace_menu_command.
void airspace_menu_connect();

}  // namespace kestrix
