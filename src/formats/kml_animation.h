// A track as a time-stamped KML track (gx:Track) that a globe viewer plays
// as an animation: one <when> line per point, then one <gx:coord> line per
// point (longitude, latitude, whole metres). Every line ends in CR LF.
#pragma once

#include <span>
#include <string>

#include "core/records.h"

namespace kestrix {

inline constexpr const char* kKmlAnimationCaption = "Save track animation file";

// The whole file. The times carry "Z" only when they are UTC.
std::string kml_animation_text(std::span<const TrackPoint> points, bool times_utc);

}  // namespace kestrix
