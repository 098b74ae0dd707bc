// What every pure reader's result must satisfy, for the fuzz harnesses.
#pragma once

#include "formats/format_read.h"

namespace kestrix::fuzz {

// A failed read holds no record.
template <class Read>
void check_read(const Read& read) {
  if (read.failed() && !read.records.empty()) __builtin_trap();
}

// And a read track starts a segment.
inline void check_track_read(const TrackRead& read) {
  check_read(read);
  if (!read.records.empty() && (read.records[0].flags & TRACK_POINT_SEGMENT_START) == 0) {
    __builtin_trap();
  }
}

}  // namespace kestrix::fuzz
