// Loading the settings at start-up, with the box when the file cannot be
// read.
#pragma once

#include <cstdint>

#include "core/messages.h"

namespace kestrix {

// Loads the settings; a settings file that exists but cannot be read is
// reported ("Registry access error", the system's text) and the built-in
// defaults stay in use.
// A stored customisable-button type that names no instrument row takes the
// built-in default.
void cmd_settings_load(WindowHandle owner);

// True when command_id is the menu id of an instrument row (what the
// customisable button may run).
bool gps_button_type_known(uint32_t command_id);

}  // namespace kestrix
