// "Verify IGC log": the check of the program's security record in a file the
// person chooses.
#pragma once

#include <optional>

#include "core/file_dialogs.h"
#include "core/messages.h"
#include "formats/igc_security.h"

namespace kestrix {

// Asks for a file in the IGC folder and shows the result of its check in a
// box captioned "Security check".
void cmd_igc_verify(WindowHandle owner);
// The command after its dialog: reads the open file whole, checks it and
// shows the result (or the file error). Returns the result shown, or nothing
// after a file error.
std::optional<IgcVerifyResult> igc_verify_file(WindowHandle owner, InputFile& file);

}  // namespace kestrix
