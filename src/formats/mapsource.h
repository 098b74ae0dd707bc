// MapSource .mps files: track logs and waypoints as a sequence of binary
// records (little-endian), written as a version 'i' file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/file_dialogs.h"
#include "core/records.h"
#include "formats/format_read.h"

namespace kestrix {

uint32_t mapsource_load_u32(const unsigned char* bytes);
void mapsource_store_u32(uint32_t value, unsigned char* bytes);

// The caption of a read failure's box.
inline constexpr const char* kMapSourceReadCaption = "Decoding MapSource file";

// The pure readers: the points of every track record, appended into one
// track log, or the waypoints of every waypoint record; or why the file
// cannot be read ("File format error at 0000002ah" and its offset). A file
// without a track point, or without a waypoint, gives no record and no error.
TrackRead mapsource_parse_track(std::string_view bytes);
WaypointRead mapsource_parse_waypoints(std::string_view bytes);

// Every track record of the file, appended into one track log. Returns the
// number of points; 0 after an error box (kMapSourceReadCaption), and 0
// without a box when the file holds no track point.
int mapsource_read_track(WindowHandle owner, std::string_view bytes, TrackLog& points,
                         int32_t& signature_state, int32_t& times_utc);

// Every waypoint record. Returns the count (0 without a box when there is
// none), or -1 after an error box.
int mapsource_read_waypoints(WindowHandle owner, std::string_view bytes, WaypointArray& waypoints);

// Writes a track log or a waypoint list as a whole file; 0, or -1 after
// "File write error".
int mapsource_write_file(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points);
int mapsource_write_file(WindowHandle owner, OutputFile& file, std::span<const Waypoint> waypoints);

// The bytes the writer produces (for the callers that build a file in memory).
std::string mapsource_track_bytes(std::span<const TrackPoint> points);
std::string mapsource_waypoint_bytes(std::span<const Waypoint> waypoints);

}  // namespace kestrix
