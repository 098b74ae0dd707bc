// The Graviter user name as the person gives it: dialog 102 "Write GPS name"
// on the program's 20-character name.
#pragma once

#include "core/messages.h"

namespace kestrix {

// Dialog 102 on the Graviter name, kept for the settings write: 0 OK, -1
// cancelled (cmd_owner_name_write starts the write).
int graviter_name_dialog_open(WindowHandle owner);

}  // namespace kestrix
