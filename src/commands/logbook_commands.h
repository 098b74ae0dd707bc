// The logbook's "Save log" command of the statistics dialog and its dialogs.
#pragma once

#include <string>

#include "analysis/flight_analysis.h"
#include "core/file_dialogs.h"
#include "core/messages.h"
#include "formats/kml_trip.h"

namespace kestrix {

// The statistics dialog's "Save log": asks for a file, then writes a new
// logbook, or replaces it, or appends the Folder to it (dialog 126). The file
// is always written through a temporary file, so a failure keeps the old one.
// 0 only when the file was written; -1 otherwise (errors reported, a
// cancelled dialog silent).
int kml_write_logbook(WindowHandle owner, FlightAnalysis& analysis, const char* description,
                      const char* instrument);

// The save dialog of the logbook: "Save track for Skybook" with the filters
// "Skybook files (*.kml)" and "All Files", starting in `folder`, proposing
// `file_name`.
struct LogbookSaveDialog {
  using Answer = FileDialogAnswer;
  WindowHandle owner = nullptr;
  std::string title = "Save track for Skybook";
  std::string type_description = "Skybook files";
  std::string extension = ".kml";
  std::string folder;
  std::string file_name;
  Answer cancelled() const { return FileDialogAnswer{}; }
};

// Dialog 126 "File already exists": "&Append" -> 1, "&Overwrite" -> 0,
// "&Cancel" or closing -> -1.
struct FileExistsDialog {
  using Answer = int;
  WindowHandle owner = nullptr;
  std::string path;
  Answer cancelled() const { return -1; }
};
inline constexpr int kFileExistsAppend = 1;
inline constexpr int kFileExistsOverwrite = 0;
inline constexpr int kFileExistsCancel = -1;

}  // namespace kestrix
