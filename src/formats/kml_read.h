// Reading KML: the web service's track files (the trip Folders that
// formats/kml_trip.h writes, with the check of their hash), the waypoint
// files of a "Waypoints" Folder, and writing such a waypoint file.
//
// The readers walk the text in place (core/xml.h): it is changed while it is
// read and must end with a NUL.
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

// At most this many trip Folders are read from one file.
inline constexpr int kKmlMaxTracks = 50;
inline constexpr const char* kParsingTrackLogFile = "Parsing track log file";

// The track choice of dialogs 125 (KML) and 144 (GPX), "Track List": one
// entry per track, by the time of its first point; the answer is the chosen
// index, or -1 (Cancel).
struct TrackTimeListRequest {
  using Answer = int;
  WindowHandle owner = nullptr;
  std::string title = "Track List";
  std::vector<std::string> entries;  // "2007-08-13   10:05:00" (three blanks)
  Answer cancelled() const { return -1; }
};
inline constexpr const char* kTrackTimeListPrompt = "Select one of these tracks";

// A choice that asks the person through the bridge (dialog 125/144).
TrackChoice track_choice_asking(WindowHandle owner);

// "%d-%02d-%02d   %02d:%02d:%02d" of a time.
std::string track_time_list_entry(uint32_t seconds);

// 1 another number follows, 0 at the end of the text, -1 no number at the
// cursor (or one beyond 32 bits). The character behind the number is passed.
int kml_parse_next_int(const char*& cursor, int32_t& value);
// One "lon,lat[,alt]" tuple: 1 another follows, 0 the end, or -1 to -8 (see
// the reader). The altitude is rounded half away from zero.
int kml_parse_next_coordinate(const char*& cursor, double& latitude, double& longitude,
                              int32_t& altitude);

// What the track reader asks of its caller.
struct KmlTrackHooks {
  // The track choice when there are two or more; empty: the first is taken.
  TrackChoice choose;
  // A notice that does not stop the read ("Number of tracks limited to %d").
  std::function<void(const std::string& text)> notice;
};

// The pure track reader: the positions with the signature state (2 when the
// hash verified with `salt`), the times-are-UTC flag and the pressure-altitude
// flag; or the failure, or a cancelled choice.
TrackRead kml_parse_track(char* text, const KmlTrackHooks& hooks, std::string_view salt);

// "Open log" and the command line: the reader with its boxes (none with
// `quiet`, which also takes the first track without asking).
int kml_read_track(WindowHandle owner, char* text, size_t length, TrackLog& points,
                   int32_t& signature_state, int32_t& times_utc, int32_t& has_pressure_altitude,
                   int quiet);

// The waypoints of a "Waypoints" Folder (none when there is no such
// Folder), or the failure (cancelled after Cancel in dialog 128).
WaypointRead kml_parse_waypoints(char* text, const WaypointIdQuestion& question);

// The waypoint file: the whole text, and the same into a file (0, or -1
// after "File write error", caption "Save GoogleEarth waypoint file").
std::string kml_waypoint_text(std::span<const Waypoint> waypoints);
int kml_write_waypoints(WindowHandle owner, OutputFile& file, std::span<const Waypoint> waypoints);

}  // namespace kestrix
