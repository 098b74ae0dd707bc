// The CTR menu: its rows, and the connection of its commands and of the
// airspace view to the airspace list.
#pragma once

#include <cstdint>

#include "core/menu_commands.h"
#include "device/job_runner.h"

namespace kestrix {

struct AirspaceMenuItem {
  MenuCommand id;
  const char* caption;
  // The instrument transfer a row starts (-1: none): the row is enabled
  // only when that job's driver is built in.
  int32_t job = -1;
  int32_t protocol = 0;
};

// The rows of the menu "&CTR", in menu order.
inline constexpr AirspaceMenuItem kAirspaceMenu[] = {
    {MENU_CTR_SEND_COMPEO, "Send to &Compeo/Competino", JOB_UPLOAD_CTR, PROTOCOL_BRAUNIGER},
    {MENU_CTR_SEND_FLYTEC, "Send to &Flytec 50xx/60xx", JOB_UPLOAD_CTR, PROTOCOL_BRAUNIGER},
    {MENU_CTR_SEND_GARMIN, "Send to &Garmin as a log", JOB_UPLOAD_CTR, PROTOCOL_GARMIN_SERIAL},
    {MENU_CTR_SEND_GARMIN_USB, "Send to Garmin &USB as a log", JOB_UPLOAD_CTR, PROTOCOL_GARMIN_USB},
    {MENU_CTR_READ_COMPEO, "Read from &Compeo/Competino", JOB_DOWNLOAD_CTR, PROTOCOL_BRAUNIGER},
    {MENU_CTR_READ_FLYTEC, "Read from &Flytec 50xx/60xx", JOB_DOWNLOAD_CTR, PROTOCOL_BRAUNIGER},
    {MENU_CTR_READ_FILE, "&Read CTR(s) from file"},
    {MENU_CTR_WRITE_OPENAIR, "&Write CTR(s) to OpenAir file"},
    {MENU_CTR_EDIT, "&Edit CTR"},
    {MENU_CTR_NEW, "&New CTR"},
    {MENU_CTR_DELETE, "&Delete CTR(s)"},
    {MENU_CTR_SEGMENT_ACCURACY, "Set accuracy for segments"},
    {MENU_CTR_SHOW_AS_WAYPOINTS, "&Show CTR as waypoints"},
    {MENU_CTR_WRITE_GPX, "Write CTR(s) to .gp&x file"},
    {MENU_CTR_WRITE_MAP_API, "Write CTR(s) to Google API file"},
    {MENU_CTR_WRITE_OPENAIR_POLYGONS, "Write CTR(s) to OpenAir file (no arcs)"},
};

// Whether a row can be chosen: its transfer's driver is built in.
bool airspace_menu_enabled(const AirspaceMenuItem& item);

// Runs the CTR menu's command `id` for the main window; false when `id` is
// not one of its rows.
bool airspace_menu_command(int id);

// The airspace view reads the airspace list, the commands show their lists
// again, the dialogs are installed and the menu's commands reach
// airspace_menu_command.
void airspace_menu_connect();

}  // namespace kestrix
