// Exact metrics for the optimiser tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "analysis/optimiser.h"
#include "core/geodesy.h"
#include "core/records.h"
#include "support/plain_triangles.h"
#include "track_builder.h"

namespace kestrix::testing {

// ---- Exact metrics ----
//
// Each test point carries its own index in its latitude, so that a metric can
// look the point up: the plane position from a list, the ellipsoid distance
// from a table. That builds exact boundaries the real geometry cannot.

inline constexpr int32_t kIndexUnit = 1000;  // semicircles of latitude per index

inline std::vector<TrackPoint> indexed_points(int count) {
  std::vector<TrackPoint> track(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    track[i].position.latitude = i * kIndexUnit;
    track[i].time.seconds = kTrackStart + i;
  }
  return track;
}

inline int index_of(const GeoRad& r) {
  return static_cast<int>(std::lround(r.latitude / (kIndexUnit * kSemicirclesToRadians)));
}

struct ExactMetrics {
  std::vector<PlanePoint> plane;
  double default_distance = 0;
  std::map<std::pair<int, int>, double> distances;  // ellipsoid legs by index pair
  std::vector<std::pair<int, int>> failing;         // legs whose computation fails
  bool ellipsoid_from_plane = false;                // legs are the plane distances

  void set(int i, int j, double metres) { distances[{std::min(i, j), std::max(i, j)}] = metres; }

  OptimiserMetrics metrics(int threads = 0) const {
    OptimiserMetrics m;
    m.threads = threads;
    m.project = [this](const GeoRad& r, double, double& x, double& y) {
      const PlanePoint& p = plane.at(static_cast<size_t>(index_of(r)));
      x = p.x;
      y = p.y;
    };
    m.distance = [this](const GeoRad& a, const GeoRad& b, double& metres) {
      const int i = std::min(index_of(a), index_of(b)), j = std::max(index_of(a), index_of(b));
      for (auto [fi, fj] : failing) {
        if (fi == i && fj == j) return -1;
      }
      if (ellipsoid_from_plane) {
        metres = std::hypot(plane[i].x - plane[j].x, plane[i].y - plane[j].y);
        return 0;
      }
      auto found = distances.find({i, j});
      metres = found == distances.end() ? default_distance : found->second;
      return 0;
    };
    return m;
  }
};

}  // namespace kestrix::testing
