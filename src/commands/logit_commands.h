// The LogIt submenu of the Misc menu: reading the logger's product data.
#pragma once

#include "core/messages.h"

namespace kestrix {

// Starts the product-data job; the logger's model, user name, serial number
// and software are shown in a box. -1 (after a box) when a job runs or the
// job cannot start.
int cmd_logit_read_data(WindowHandle owner);

}  // namespace kestrix
