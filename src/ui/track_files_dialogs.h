// The dialogs of the track-file commands: the open dialog of several files
// at once (the batch conversions) and dialog 169 "Set additional csv
// parameters".
#pragma once

class QWidget;

namespace kestrix {

// Installs the several-files open dialog for the bridge.
void track_files_dialogs_install();

// "Set .csv parameters": dialog 169. 1 after OK (the settings stored), 0
// after Cancel or closing (nothing changed).
int cmd_csv_parameters(QWidget* owner);

}  // namespace kestrix
