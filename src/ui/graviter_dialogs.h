// Dialog 102 "Write GPS name" and dialog 107 "No log positions".
#pragma once

namespace kestrix {

// Installs the handlers of both dialogs.
void graviter_dialogs_install();

}  // namespace kestrix
