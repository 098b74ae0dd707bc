// The DSX submenu of the Misc menu: the pilot-data write. The dialog is
// shown later by the job's worker, once the instrument's values were read.
#pragma once

#include "core/messages.h"

namespace kestrix {

// Menu 40153 "Write DSX pilot data": refused while a job runs ("Busy GPS
// driver"), then the settings write without a completion callback. 0 when
// the job started; -1 otherwise.
int cmd_dsx_pilot_data_write(WindowHandle owner);

}  // namespace kestrix
