// Converting many track files at once (File menu: "Convert .kml files to
// .igc" and "Convert .igc files to .kml") and saving the selected points as
// an animation for a globe viewer.
//
// A conversion never replaces an existing file silently: it asks, and a
// question nobody answers (a hidden window, a batch left alone) leaves the
// file as it is and counts the source as not converted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_dialogs.h"
#include "core/messages.h"
#include "core/records.h"
#include "core/timebase.h"

namespace kestrix {

enum ConvertDirection : int {
  CONVERT_KML_TO_IGC = 0,
  CONVERT_IGC_TO_KML = 1,
};

struct ConvertDirectionTexts {
  const char* caption;           // the caption of its boxes
  const char* source_extension;  // without the dot, compared regardless of case
  const char* target_extension;
  const char* filter_description;  // the open dialog's filter: "Log files" (*.kml)
  const char* title;               // the open dialog's title
};
const ConvertDirectionTexts& convert_direction_texts(ConvertDirection direction);

// The open dialog of several files at once. The answer's paths are in the
// dialog's order.
struct OpenFilesAnswer {
  FileDialogStatus status = FILE_DIALOG_CANCELLED;
  std::vector<std::string> paths;
};
struct OpenFilesRequest {
  using Answer = OpenFilesAnswer;
  std::string title;
  std::string type_description;  // "Log files"
  std::string extension;         // ".kml"
  std::string folder;
  WindowHandle owner = nullptr;
  Answer cancelled() const { return OpenFilesAnswer{}; }
};

// What a conversion reports and how it waits; each may be empty.
struct ConvertHooks {
  std::function<void(const std::string& text)> status;  // the main window's status line
  std::function<void(int milliseconds)> pause;
  std::function<bool()> stopped;  // true: the program is ending, leave the other files
};

// Reads the file whole after the status text "(n) name: Reading". Nothing,
// or the error text: "File open error", "File size read error", "Empty file",
// "Memory allocation  error", "File read error".
std::optional<std::string> file_read_whole(const ConvertHooks& hooks, std::string_view name,
                                           int number, const std::string& path, std::string& bytes);

// One file of each direction: the source's text is converted and written
// beside it with the other extension (`replacing` an existing one). Nothing,
// or the error's text ("File decode error", "Memory allocation  error", or
// a file_write_whole text).
std::optional<std::string> convert_kml_file_to_igc(const ConvertHooks& hooks, std::string_view name,
                                                   int number, const std::string& path,
                                                   std::string& text, SystemTime converted_at,
                                                   bool replacing);
std::optional<std::string> convert_igc_file_to_kml(WindowHandle owner, const ConvertHooks& hooks,
                                                   std::string_view name, int number,
                                                   const std::string& path, std::string_view text,
                                                   SystemTime converted_at, bool replacing);

struct ConvertCount {
  int converted = 0;
  int tried = 0;
};

// Converts the files in turn (numbered n down to 1 in the status texts),
// each failure in a box with the direction's caption, and ends with the
// status text "%d of %d file(s) converted".
ConvertCount convert_track_files(WindowHandle owner, ConvertDirection direction,
                                 const std::vector<std::string>& paths, const ConvertHooks& hooks,
                                 SystemTime converted_at);

// Menu 40170 (KML to IGC) and 40171 (IGC to KML): asks for the files,
// starting in TrackLogFolder, and converts them on a worker thread of its own
// that posts its status texts, so the window stays live. A second command
// waits for the first to finish.
void cmd_convert_track_files(WindowHandle owner, int32_t direction);
// Waits for the conversions started so far (tests, and the program's end).
void convert_track_files_wait();

// Menu 40188 "Save log for animation in GE": the points selected in the
// track-log view as an animation file; the save dialog starts in
// TrackLogFolder with the first point's time as the name.
void cmd_track_save_animation(WindowHandle owner);

}  // namespace kestrix
