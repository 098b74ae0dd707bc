// GPX 1.1 files: track logs (every trkseg is a candidate track) and
// waypoints (wpt), read and written. The readers walk the text in place
// (core/xml.h): it is changed while it is read and must end with a NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_dialogs.h"
#include "core/messages.h"
#include "core/records.h"
#include "formats/format_read.h"
#include "formats/waypoint_files.h"

namespace kestrix {

inline constexpr int kGpxMaxSegments = 100;

// The pure track reader: the positions of the chosen segment (`choose` gets
// one entry per candidate when there are two or more; without it the first
// is taken), or the failure, or a cancelled choice.
TrackRead gpx_parse_track(char* text, const TrackChoice& choose);

// "Open log" and the command line: `text` holds `length` bytes and room for
// one more (the NUL). 0 after a box ("Parsing track log file") or Cancel.
int gpx_read_track(WindowHandle owner, char* text, size_t length, TrackLog& points,
                   int32_t& signature_state, int32_t& times_utc);

// The wpt elements, or the failure (cancelled after Cancel in dialog 128).
WaypointRead gpx_parse_waypoints(char* text, const WaypointIdQuestion& question);

// The whole files; `now` is the metadata time.
std::string gpx_track_text(std::span<const TrackPoint> points, uint32_t now);
std::string gpx_waypoint_text(std::span<const Waypoint> waypoints, uint32_t now);

// Into a file the caller created: 0, or -1 after "File write error"
// (captions "Save GPX track log file" and "Save GPX waypoint file").
int gpx_write_track(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points);
int gpx_write_waypoints(WindowHandle owner, OutputFile& file, std::span<const Waypoint> waypoints);

}  // namespace kestrix
