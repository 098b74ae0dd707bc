#include "ui/menu_connect.h"

#include "ui/flight_statistics_dialog.h"

namespace kestrix {

void menu_commands_connect() {
  flight_statistics_dialogs_install();
}

}  // namespace kestrix
