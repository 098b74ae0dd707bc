#include "ui/menu_connect.h"

#include "ui/airspace_menu.h"
#include "ui/com_port_dialog.h"
#include "ui/dsx_dialogs.h"
#include "ui/flight_statistics_dialog.h"
#include "ui/flymaster_dialogs.h"
#include "ui/network_dialogs.h"
#include "ui/olc_statistics_dialog.h"
#include "ui/track_files_dialogs.h"

namespace kestrix {

void menu_commands_connect() {
  flight_statistics_dialogs_install();
  network_dialogs_install();
  flymaster_dialogs_install();
  dsx_dialogs_install();
  airspace_menu_connect();
  com_port_dialog_install();
  track_files_dialogs_install();
  olc_statistics_dialog_install();
}

}  // namespace kestrix
