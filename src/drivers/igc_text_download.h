// What the drivers share whose instruments send their tracks as IGC text
// line by line: the progress of a track as its lines are parsed, and the
// course of a download of one or several chosen tracks (the checks of each
// track, their join, the instrument's own text and the signed result).
#pragma once

#include <cstddef>

#include "core/records.h"
#include "device/job_runner.h"
#include "drivers/brauniger/brauniger_protocol.h"
#include "drivers/driver_frame.h"

namespace kestrix {

// After a parsed line: each new point to the caller, the Status line
// ("Receiving track log", "Track position %", with the time left when the
// track list gave a duration and `with_list`), and "Progress %/?" at 101,
// 201, ... `reported` counts the points already reported.
void igc_text_track_progress(GpsJob& job, const TrackLog& points, size_t& reported,
                             bool with_list = true);

// The tracks of one download, added in the order they were requested.
class IgcTextDownload {
 public:
  IgcTextDownload(size_t chosen, OverlapText overlap) : chosen_(chosen), joiner_(overlap) {}
  // One received track: "% points received", then "No points detected" or
  // "Bad or missing A-record" (-1 after the box), or the join's error.
  int add(GpsJob& job, const BraunigerIgcState& state, TrackLog&& points, const char* caption);
  // The track into the job and the raw text kept when one track was chosen:
  // 1 when every track was signed, else 0 after "No G-records found" (a
  // warning box, or an information box when `warning` is false).
  int finish(GpsJob& job, RawIgcBuffer& raw, bool warning, const char* caption);

 private:
  size_t chosen_;
  TrackJoiner joiner_;
  TrackLog single_;
  bool all_signed_ = true;
};

}  // namespace kestrix
