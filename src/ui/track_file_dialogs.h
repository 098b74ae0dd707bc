// The dialogs of the track-log file commands: the Split Log question, the New Track Log choice, the
// two IGC save dialogs, the clipboard, and the loop-gap and gap-time settings.
#pragma once

namespace kestrix {

void track_file_dialogs_install();
void track_file_dialogs_uninstall();

}  // namespace kestrix
