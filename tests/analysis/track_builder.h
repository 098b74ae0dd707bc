// Synthetic tracks for the analysis tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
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
inline std::vector<TrackPoint> straight_track(int count, double speed,
                                              uint32_t start = kTrackStart) {
  std::vector<TrackPoint> track;
  for (int i = 0; i < count; ++i) track.push_back(point_at(i * speed, 0, start + i));
  return track;
}

// The B records of an IGC file as track points (time of day, position, GNSS
// altitude); just enough to feed the analysis a real flight.
inline std::vector<TrackPoint> read_igc_fixes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<TrackPoint> track;
  std::string line;
  auto number = [&line](size_t at, size_t length) {
    return std::atoi(line.substr(at, length).c_str());
  };
  while (std::getline(in, line)) {
    if (line.size() < 35 || line[0] != 'B') continue;
    double lat = number(7, 2) + number(9, 5) / 60000.0;
    double lon = number(15, 3) + number(18, 5) / 60000.0;
    if (line[14] == 'S') lat = -lat;
    if (line[23] == 'W') lon = -lon;
    TrackPoint p;
    p.position.latitude = *degrees_to_semicircles(lat, true);
    p.position.longitude = *degrees_to_semicircles(lon, false);
    p.time.seconds = kTrackStart + number(1, 2) * 3600 + number(3, 2) * 60 + number(5, 2);
    p.altitude_gnss = number(30, 5) * 10;
    track.push_back(p);
  }
  return track;
}

// Settings back to their defaults for every test that reads them.
struct DefaultSettings {
  DefaultSettings() { settings_reset_to_defaults(); }
  ~DefaultSettings() { settings_reset_to_defaults(); }
};

}  // namespace kestrix::testing
