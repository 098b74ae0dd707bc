// Synthetic tracks for the analysis tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/geodesy.h"
#include "core/records.h"
#include "core/settings.h"

namespace kestrix::testing {

inline constexpr double kMetresPerDegreeLatitude = 111132.0;  // near 46 degrees north
inline constexpr uint32_t kTrackStart = 1000000000;           // a TimeStamp in 2021

inline TrackPoint point_at(double north_m, double east_m, uint32_t time, int32_t altitude_dm = 0,
                           double origin_lat = 46.0, double origin_lon = 8.0) {
  TrackPoint p;
  const double lat = origin_lat + north_m / kMetresPerDegreeLatitude;
  double lon = origin_lon + east_m / (kMetresPerDegreeLatitude * std::cos(origin_lat * kPi / 180));
  if (lon >= 180) lon -= 360;  // flights across the date line
  if (lon < -180) lon += 360;
  p.position.latitude = *degrees_to_semicircles(lat, true);
  p.position.longitude = *degrees_to_semicircles(lon, false);
  p.time.seconds = time;
  p.altitude_gnss = altitude_dm;
  return p;
}

// `count` points one second apart flying north at `speed` m/s.
inline std::vector<TrackPoint> straight_track(int count, double speed, uint32_t start = kTrackStart) {
  std::vector<TrackPoint> track;
  for (int i = 0; i < count; ++i) track.push_back(point_at(i * speed, 0, start + i));
  return track;
}

// Settings back to their defaults for every test that reads them.
struct DefaultSettings {
  DefaultSettings() { settings_reset_to_defaults(); }
  ~DefaultSettings() { settings_reset_to_defaults(); }
};

}  // namespace kestrix::testing
