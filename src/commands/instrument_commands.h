// The menu commands about the instruments themselves (not their downloads).
#pragma once

#include "core/messages.h"

namespace kestrix {

// Menu 40144 "Pwr off after wpts wr && log read": toggles
// GarminPowerOffAfterTransfer; returns the new state for the item's check
// mark.
int cmd_toggle_garmin_power_off(void* main_window);

// Menu 40142 "USB && comp. mode: Check wpts": toggles GarminUsbCheckWaypoints;
// returns the new state for the item's check mark.
int cmd_toggle_garmin_usb_check_waypoints(void* main_window);

}  // namespace kestrix
