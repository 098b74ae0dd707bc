// Dialog 107 "No log positions" of the Graviter track download.
#pragma once

namespace kestrix {

// Installs its handler.
void graviter_dialogs_install();

}  // namespace kestrix
