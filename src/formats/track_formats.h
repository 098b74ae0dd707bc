// The track file formats: one row per format, read by every command that
// opens or saves a track log (the command line's LOGFILE and savers, and the
// menu's Open log and Save log As). A new format is a new row.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_dialogs.h"
#include "core/timebase.h"
#include "formats/format_read.h"

namespace kestrix {

// What a writer may put into the file besides the points.
struct TrackWriteInfo {
  int32_t signature_state = 0;  // SignatureState of the track
  bool times_utc = false;       // the points' times are UTC
  bool pressure_altitude = false;
  std::string instrument;  // the instrument's identity text ("" unknown)
  std::string pilot;
  std::string glider_id;
  SystemTime download_time{};  // when the track came from the instrument
};

struct TrackFormat {
  std::string_view description;  // the file dialogs' name: "Ozi" -> "Ozi files (*.plt)"
  std::string_view extension;    // with its dot; the default extension of a save dialog
  // The place in Open log's filter list (the LogImportExt setting) and in
  // Save log As's (LogExportExt), 1-based; 0 when the command does not offer it.
  int open_index = 0;
  int save_index = 0;
  const char* read_caption = nullptr;  // the caption of a read failure's box
  // The pure reader; null when the format is not read.
  TrackRead (*read)(std::string_view bytes) = nullptr;
  // The same where the file may hold several tracks and the person chooses
  // one (the reader above takes the first); null when the format has no choice.
  TrackRead (*read_choosing)(std::string_view bytes, const TrackChoice& choose) = nullptr;
  // Writes the points into an open file; 0, or -1 after a box. Null when the
  // format is not written.
  int (*write)(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points,
               const TrackWriteInfo& info) = nullptr;
  // Runs after a successful read with the file's bytes (the IGC row keeps
  // the text so that it can be saved unchanged); may be null.
  void (*after_read)(std::string_view bytes, const TrackRead& read) = nullptr;
  // The file is the instrument's raw log as it was received (the Top
  // Navigator log), not made from the points.
  bool raw_log = false;
  bool pressure_altitude = false;  // the file carries pressure altitudes (unless its read says)
  bool times = true;               // the file carries the points' times

  // "Ozi files (*.plt)" and its pattern "*.plt".
  std::string dialog_filter() const;
  std::string dialog_pattern() const;
};

// Every row, in no particular order.
std::span<const TrackFormat> track_formats();
// The rows Open log (or Save log As) offers, in the order of its filter list
// (by open_index, or save_index).
std::vector<const TrackFormat*> track_formats_opened();
std::vector<const TrackFormat*> track_formats_saved();

// The row of a file extension (".igc", as written), or null.
const TrackFormat* track_format_for_extension(std::string_view extension);
// The row of a file name's extension, or null (also for a name without one).
const TrackFormat* track_format_for_file(std::string_view file_name);

}  // namespace kestrix
