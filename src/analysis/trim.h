// Finding the flight in a track log: the takeoff (location, start sphere,
// takeoff speed) and the landing (landing speed), so that the standing before
// and the walking after can be cut away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/records.h"

namespace kestrix {

// The ten trim values; a zero switches its test off.
struct TrimParameters {
  uint32_t start_interval = 10;    // takeoff location: time span, s
  uint32_t start_distance = 1000;  // takeoff location: greatest distance, m
  uint32_t takeoff_speed = 6;      // m/s
  uint32_t takeoff_interval = 10;  // s
  uint32_t takeoff_adjust = 10;    // s
  uint32_t sphere_radius = 300;    // m
  uint32_t sphere_adjust = 60;     // s
  uint32_t landing_speed = 4;      // m/s
  uint32_t landing_interval = 10;  // s
  uint32_t landing_adjust = 10;    // s
};

// The TrimTrack settings as parameters.
TrimParameters trim_parameters_from_settings();

// The range first..last of the points to keep (0 and size-1 when no test
// finds anything). An empty track gives 0, 0.
void trim_find_range(const TrackLog& track, const TrimParameters& parameters, size_t& first,
                     size_t& last);

}  // namespace kestrix
