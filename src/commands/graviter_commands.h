// The Graviter user-name write as the person starts it: dialog 102 "Write
// GPS name" on the program's 20-character name, then the settings write.
#pragma once

#include "core/messages.h"

namespace kestrix {

// Refused while a job runs ("Busy GPS driver"), then the dialog on the
// Graviter name, then the write job (no completion callback). 0 when the
// write started; -1 when refused, cancelled or not started.
int graviter_name_dialog_open(WindowHandle owner);

}  // namespace kestrix
