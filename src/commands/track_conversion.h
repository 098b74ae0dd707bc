// Converting many track files at once (File menu: "Convert .kml files to
// .igc" and "Convert .igc files to .kml"), and the small file functions the
// conversions share with the command line's KML2IGC.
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
  const char* filter;  // the open dialog's filter ("Log files (*.kml)")
  const char* title;   // the open dialog's title
};
const ConvertDirectionTexts& convert_direction_texts(ConvertDirection direction);

// A file's name as a status text or a box shows it: the name (behind the
// last '/') up to its last '.'; longer than 24 characters, its first 10
// characters, "....." and its last 10.
std::string file_short_display_name(std::string_view path);

// What a conversion reports and how it waits; every part may be empty.
struct ConvertHooks {
  std::function<void(const std::string& text)> status;  // the main window's status line
  std::function<void(int milliseconds)> pause;          // empty: no pause
  // The KML track reader in quiet mode (no box; the first track of several):
  // the number of positions, 0 or less when none.
  std::function<int(std::string& text, TrackLog& points)> read_kml_track;
};

// Reads the file whole after the status text "(n) name: Reading". Nothing,
// or the error text: "File open error", "File size read error", "Empty file",
// "Memory allocation  error", "File read error".
std::optional<std::string> file_read_whole(const ConvertHooks& hooks, std::string_view name,
                                           int number, const std::string& path, std::string& bytes);

// Writes header (may be empty), data and footer into `path` through a
// temporary file renamed over it. An existing file is replaced only when
// `replacing`. Nothing, or "File open error" / "File write error".
std::optional<std::string> file_write_whole(const std::string& path, std::string_view data,
                                            std::string_view header, std::string_view footer,
                                            bool replacing);

// `path` with the extension of its file name (after the last '.' behind the
// last '/') replaced by `extension`, or `extension` appended after a '.'
// when the name has none (a name starting with '.' has none).
std::string path_with_extension(std::string_view path, std::string_view extension);

// The IGC text of a KML file's track (KML2IGC and the batch): the track
// written with the download time `converted_at`, no pilot, glider or
// security record. 0 with the text, -1 no position, -2 no text.
int convert_kml_text_to_igc(const ConvertHooks& hooks, std::string& kml, SystemTime converted_at,
                            std::string& igc);

// One file of each direction: the source's text is converted and written
// beside it with the other extension (`replacing` an existing one). Nothing,
// or the error's text ("File decode error", "Memory allocation  error", a
// file_write_whole text).
std::optional<std::string> convert_kml_file_to_igc(WindowHandle owner, const ConvertHooks& hooks,
                                                   std::string_view name, int number,
                                                   const std::string& path, std::string& text,
                                                   SystemTime converted_at, bool replacing);
std::optional<std::string> convert_igc_file_to_kml(WindowHandle owner, const ConvertHooks& hooks,
                                                   std::string_view name, int number,
                                                   const std::string& path, std::string& text,
                                                   SystemTime converted_at, bool replacing);

struct ConvertCount {
  int converted = 0;
  int tried = 0;
};

// Converts the files in turn (numbered n down to 1 in the status texts),
// each error in a box with the direction's caption, and ends with the status
// text "%d of %d file(s) converted".
ConvertCount convert_track_files(WindowHandle owner, ConvertDirection direction,
                                 const std::vector<std::string>& paths, const ConvertHooks& hooks,
                                 SystemTime converted_at);

}  // namespace kestrix
