// The web service's trip KML: one analysed flight as a "trip" Folder with its
// statistics, the seven contest distances and the track itself, sealed by a
// hash when the track came straight from an instrument; written alone (the
// command line) or added to a pilot's logbook file (the statistics dialog).
//
// The document has no kml root and no namespace:
//   <?xml version="1.0" encoding="UTF-8"?>
//   <Document>
//   <open>1</open>
//     <Folder> ... </Folder>      (one or more)
//   </Document>
// Every line ends in CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/flight_analysis.h"
#include "core/file_dialogs.h"
#include "core/messages.h"
#include "core/records.h"
#include "core/text_buffer.h"

namespace kestrix {

inline constexpr std::string_view kKmlDocumentHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Document>\r\n<open>1</open>\r\n";
inline constexpr std::string_view kKmlDocumentTail = "</Document>\r\n";

// The salt of the track hash: 17 printable characters built from a stored text.
inline constexpr size_t kKmlHashSaltLength = 17;
// The stored text lives in the settings file under this name (never written
// back, never logged); without it the built-in text is used.
inline constexpr const char* kKmlHashSaltSetting = "KmlHashSaltText";

// The built-in stored text of the salt.
std::string_view kml_builtin_salt_text();
// True when `stored` gives a salt of printable characters (17 characters,
// each still printable once its position is added).
bool kml_salt_text_valid(std::string_view stored);
// The salt from a stored text: each character plus its position (0..16).
std::string kml_salt_from_text(std::string_view stored);
// The salt and its NUL into `out` (at least 18 bytes), from the setting, or
// from the built-in text when the setting is missing or unusable.
void kml_build_hash_salt(char* out);

// Appends one trip Folder for `analysis` to `buffer`. `description` (may be
// null) is UTF-8 from the user; `instrument` (may be null: "unknown") the
// instrument's identity text. When a point's time is 0, 2147483647 or
// 4294967295 every point's time first becomes 5 x its index and `times_utc` 0.
// Returns 0; -1 when the buffer cannot grow (the TextBuffer has then freed its
// block); -2 when the description is not valid UTF-8 (the block is freed).
int kml_write_trip_folder(TextBuffer& buffer, FlightAnalysis& analysis, const char* description,
                          const char* instrument);
// The same with the salt given (tests, and callers that hold it already).
int kml_write_trip_folder(TextBuffer& buffer, FlightAnalysis& analysis, const char* description,
                          const char* instrument, std::string_view salt);

// One track as a KML file (the command line). With `file` null the file is
// the command line's file name plus ".kml", created new, or replaced when
// OVERWRITE was given; it is written through a temporary file and committed
// here. A file given by the caller is written to and left for the caller to
// commit. 0 / -1 (every error reported).
int kml_write_track(WindowHandle owner, OutputFile* file, const TrackPoint* points, int32_t count,
                    int hash, int times_utc, int has_pressure_altitude, const char* instrument);

// The statistics dialog's "Save log": asks for a file, then writes a new
// logbook, or replaces it, or appends the Folder to it (dialog 126). The file
// is always written through a temporary file, so a failure keeps the old one.
// 0 only when the file was written; -1 otherwise (errors reported, a
// cancelled dialog silent).
int kml_write_logbook(WindowHandle owner, FlightAnalysis& analysis, const char* description,
                      const char* instrument);

// Finds the trip Folders of a logbook text: `first` is the offset of the
// first Folder's '<', `end` the offset just after the closing '>' of the last
// Folder at the first Folder's level. 0; -1 memory; -2 no tag; -4 text before
// the first tag (other than a byte-order mark); -5 text before an opening
// tag; -6 more than 19 open elements; -7 a closing tag that does not match;
// -8 a closing tag with nothing open; -9 no Folder; -10 text after the last
// tag; -11 elements left open; -12 an unterminated tag.
int kml_find_folders(WindowHandle owner, std::string_view text, size_t& first, size_t& end);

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
