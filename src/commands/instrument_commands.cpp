#include "commands/instrument_commands.h"

#include "drivers/garmin/garmin_serial.h"

namespace kestrix {

int cmd_toggle_garmin_power_off(void* /*main_window*/) {
  int now = GarminPowerOffAfterTransfer.load() ? 0 : 1;
  GarminPowerOffAfterTransfer = now;
  return now;
}

}  // namespace kestrix
