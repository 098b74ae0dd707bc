// Saving the debug buffer (the traffic of the latest device job) as a file.
#pragma once

#include <string>

#include "core/messages.h"

namespace kestrix {

// Help menu "Save debug buffer": asks for a .log file in folder (which takes
// the chosen folder) and writes the buffer into it.
void cmd_debug_buffer_save(WindowHandle owner, std::string& folder);

}  // namespace kestrix
