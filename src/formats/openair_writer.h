// Writing airspaces as OpenAir text, with their arcs and circles or as plain
// polygons of their polylines. Lines end in CR LF; texts are written as UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/airspace.h"
#include "core/records.h"

namespace kestrix {

// One airspace with the comment lines that explain the records (the text the
// Edit CTR dialog shows).
std::string openair_write_text(const AirspaceRecord& airspace);
// Every airspace whose `selected` is 1, an empty line between two of them.
std::string openair_write_text(const AirspaceArray& airspaces);
// The selected airspaces with their polylines as DP records; nullopt when an
// airspace gives no polyline. `last`, when given, receives the last polyline.
std::optional<std::string> openair_write_polygons(const AirspaceArray& airspaces,
                                                  uint32_t segment_error, uint32_t time,
                                                  WaypointArray* last = nullptr);

// The writers' failure box.
inline constexpr const char* kOpenAirWriteError = "File buffer memory allocation error";
inline constexpr const char* kOpenAirWriteCaption = "Make CTR file buffer";

// "47:30:00 N  8:30:00 E": whole arc-seconds.
std::string openair_position_text(double latitude, double longitude);

}  // namespace kestrix
