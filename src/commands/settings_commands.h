// Loading the settings at start-up, with the box when the file cannot be
// read.
#pragma once

#include "core/messages.h"

namespace kestrix {

// Loads the settings; a settings file that exists but cannot be read is
// reported ("Registry access error", the system's text) and the built-in
// defaults stay in use.
void cmd_settings_load(WindowHandle owner);

}  // namespace kestrix
