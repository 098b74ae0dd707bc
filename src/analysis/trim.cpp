#include "analysis/trim.h"

#include <cmath>

#include "core/geodesy.h"
#include "core/settings.h"

namespace kestrix {
namespace {

double distance(const TrackPoint& a, const TrackPoint& b) {
  double metres = 0;
  if (track_point_distance(a, b, metres) != 0) return 0;
  return metres;
}

// The seconds from a to b as the unsigned clock difference (an earlier b wraps
// to a huge value).
uint32_t unsigned_span(const TrackPoint& a, const TrackPoint& b) {
  return b.time.seconds - a.time.seconds;
}

int64_t signed_span(const TrackPoint& a, const TrackPoint& b) {
  return static_cast<int64_t>(b.time.seconds) - static_cast<int64_t>(a.time.seconds);
}

// The first point from which every point within start_interval seconds lies
// within start_distance metres of every other; 0 when none.
size_t takeoff_location(const TrackLog& track, const TrimParameters& p) {
  const size_t n = track.size();
  for (size_t a = 0; a + 1 < n; ++a) {
    size_t w = a;
    while (w + 1 < n && unsigned_span(track[a], track[w + 1]) <= p.start_interval) ++w;
    if (w == a) continue;
    bool close = true;
    for (size_t i = a; i < w && close; ++i) {
      for (size_t j = i + 1; j <= w && close; ++j) {
        close = distance(track[i], track[j]) <= p.start_distance;
      }
    }
    if (close) return a;
  }
  return 0;
}

size_t start_sphere(const TrackLog& track, const TrimParameters& p, size_t location) {
  const TrackPoint& origin = track[location];
  for (size_t b = location + 1; b < track.size(); ++b) {
    const double ground = distance(origin, track[b]);
    const double climb = (static_cast<double>(track[b].altitude_gnss) - origin.altitude_gnss) * 0.1;
    if (std::sqrt(ground * ground + climb * climb) < p.sphere_radius) continue;
    size_t k = b;
    while (k > location && unsigned_span(track[k - 1], track[b]) <= p.sphere_adjust) --k;
    return k;
  }
  return location;
}

size_t takeoff_speed(const TrackLog& track, const TrimParameters& p, size_t location) {
  const size_t n = track.size();
  for (size_t i = location; i + 1 < n; ++i) {
    size_t j = i + 1;
    while (j < n && signed_span(track[i], track[j]) < p.takeoff_interval) ++j;
    // With times in order no later point reaches the interval either.
    if (j == n) break;
    const double speed =
        distance(track[i], track[j]) / static_cast<double>(signed_span(track[i], track[j]));
    if (speed < p.takeoff_speed) continue;
    size_t k = i;
    while (k > location && signed_span(track[k - 1], track[j]) <= p.takeoff_adjust) --k;
    return k;
  }
  return location;
}

size_t landing_speed(const TrackLog& track, const TrimParameters& p, size_t first) {
  const size_t n = track.size();
  for (size_t e = n - 1; e > first; --e) {
    size_t i = e;
    bool found = false;
    while (i > first) {
      --i;
      if (signed_span(track[i], track[e]) >= p.landing_interval) {
        found = true;
        break;
      }
    }
    if (!found) break;
    const double speed =
        distance(track[e], track[i]) / static_cast<double>(signed_span(track[i], track[e]));
    if (speed <= p.landing_speed) continue;
    size_t k = e;
    while (k + 1 < n && signed_span(track[e], track[k + 1]) <= p.landing_adjust) ++k;
    return k;
  }
  return n - 1;
}

}  // namespace

TrimParameters trim_parameters_from_settings() {
  TrimParameters p;
  p.start_interval = TrimTrackStartInterval;
  p.start_distance = TrimTrackStartDistance;
  p.takeoff_speed = TrimTrackTakeoffSpeed;
  p.takeoff_interval = TrimTrackTakeoffInterval;
  p.takeoff_adjust = TrimTrackTakeoffAdjust;
  p.sphere_radius = TrimTrackSphereRadius;
  p.sphere_adjust = TrimTrackSphereAdjust;
  p.landing_speed = TrimTrackLandingSpeed;
  p.landing_interval = TrimTrackLandingInterval;
  p.landing_adjust = TrimTrackLandingAdjust;
  return p;
}

void trim_find_range(const TrackLog& track, const TrimParameters& p, size_t& first, size_t& last) {
  first = 0;
  last = 0;
  const size_t n = track.size();
  if (n == 0) return;
  last = n - 1;
  size_t location = 0;
  if (p.start_interval != 0 && p.start_distance != 0 && n >= 2) {
    location = takeoff_location(track, p);
  }
  size_t sphere = location;
  if (p.sphere_radius != 0 && n - location > 1) sphere = start_sphere(track, p, location);
  size_t speed = location;
  if (p.takeoff_speed != 0 && p.takeoff_interval != 0 && n - location > 1) {
    speed = takeoff_speed(track, p, location);
  }
  first = sphere < speed ? sphere : speed;
  if (p.landing_speed != 0 && p.landing_interval != 0 && n - first > 1) {
    last = landing_speed(track, p, first);
  }
}

}  // namespace kestrix
