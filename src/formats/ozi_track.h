// The OziExplorer track point file (.plt): six header lines, then one point
// per line.
//
//   OziExplorer Track Point File Version 2.1
//   WGS 84
//   Altitude is in Feet
//   Reserved 3
//   0,2,255,19.06.15 10:15:12                  ,0,0,2,8421376
//   2
//     45.857200,  6.185050,1,   4049,42174.4272222, 19-jun-15, 10:15:12
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/file_dialogs.h"
#include "core/records.h"
#include "formats/format_read.h"

namespace kestrix {

// The caption of a read failure's box.
inline constexpr const char* kOziReadCaption = "Decoding track log file";

// The points of a .plt file, or why it cannot be read.
TrackRead ozi_parse_track(std::string_view text);

// Returns the number of points, or 0 after an error box (kOziReadCaption).
int ozi_read_track(WindowHandle owner, std::string_view text, TrackLog& points,
                   int32_t& signature_state, int32_t& times_utc);

// The whole file for a track, named after `written_at` (UTC).
std::string ozi_track_text(std::span<const TrackPoint> points, TimeStamp written_at);

// Writes the file into `file`; 0, or -1 after "File write error".
int ozi_write_track(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points);

}  // namespace kestrix
