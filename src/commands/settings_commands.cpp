#include "commands/settings_commands.h"

#include "core/menu_commands.h"
#include "core/settings.h"
#include "device/instruments.h"

namespace kestrix {

void cmd_settings_load(WindowHandle owner) {
  const int error = settings_load();
  if (error != 0) msg_error(owner, system_error_text(error), "Registry access error");
  // The customisable button's command id must name an instrument row: any
  // other number would run that command (Exit, say) from the button.
  if (!gps_button_type_known(GpsButtonType)) GpsButtonType = MENU_READ_GARMIN;
}

bool gps_button_type_known(uint32_t command_id) {
  return command_id <= INT32_MAX && instrument_by_menu_id(static_cast<int>(command_id)) != nullptr;
}

}  // namespace kestrix
