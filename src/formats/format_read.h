// What a file reader gives back: the records it read, or why it stopped.
//
// Every reader of a file format is a pure parse: bytes in, a FileRead out,
// no box and no global state touched. The command that reads the file shows
// the failure (one box, the format's caption and the reader's text), so the
// reader itself can be tested, fuzzed and reused by any command.
#pragma once

#include <cstddef>
#include <string>

#include "core/messages.h"
#include "core/records.h"

namespace kestrix {

template <class Records>
struct FileRead {
  Records records;          // empty after a failure
  std::string error;        // the failure's text; empty when the file was read
  int error_line = 0;       // the line of the failure in a text file; 0 when none
  size_t error_offset = 0;  // the byte offset of the failure in a binary file
  // The recorder's maker code and serial, when the file names them (the A
  // record of an IGC file).
  std::string recorder_maker;
  std::string recorder_serial;
  bool pressure_altitude = false;  // the file says it carries pressure altitudes (a CSV header)

  bool failed() const { return !error.empty(); }
  // A failure at `line` (text files).
  static FileRead fail(std::string text, int line = 0) {
    FileRead read;
    read.error = std::move(text);
    read.error_line = line;
    return read;
  }
  // A failure at byte `offset` (binary files).
  static FileRead fail_at(std::string text, size_t offset) {
    FileRead read = fail(std::move(text));
    read.error_offset = offset;
    return read;
  }
  static FileRead of(Records records) {
    FileRead read;
    read.records = std::move(records);
    return read;
  }
};

using TrackRead = FileRead<TrackLog>;
using WaypointRead = FileRead<WaypointArray>;

// A read track: its first point starts a segment.
inline TrackRead track_read_of(TrackLog track) {
  if (!track.empty()) track[0].flags = TRACK_POINT_SEGMENT_START;
  return TrackRead::of(std::move(track));
}

// The wrapper every command uses: after a failure shows its text in an error
// box with `caption` and returns 0; else hands out the points and returns
// their number (0, without a box, when the file holds no point). On success
// the signature state and the times-are-UTC flag become 0, as for any file.
int track_read_show(WindowHandle owner, const char* caption, TrackRead&& read, TrackLog& points,
                    int32_t& signature_state, int32_t& times_utc);

}  // namespace kestrix
