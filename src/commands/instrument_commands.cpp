#include "commands/instrument_commands.h"

#include "drivers/garmin/garmin_serial.h"
#include "drivers/garmin/garmin_usb.h"

namespace kestrix {

int cmd_toggle_garmin_power_off(void* /*main_window*/) {
  int now = GarminPowerOffAfterTransfer.load() ? 0 : 1;
  GarminPowerOffAfterTransfer = now;
  return now;
}

int cmd_toggle_garmin_usb_check_waypoints(void* /*main_window*/) {
  return GarminUsbCheckWaypoints.fetch_xor(1) ^ 1;
}

}  // namespace kestrix
