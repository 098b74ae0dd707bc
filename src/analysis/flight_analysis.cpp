#include "analysis/flight_analysis.h"

#include <algorithm>
#include <span>

#include "core/geodesy.h"

namespace kestrix {

int32_t altitude_dm_to_whole_metres(int32_t decimetres) {
  const int64_t value = decimetres;
  return static_cast<int32_t>(value >= 0 ? (value + 5) / 10 : -((-value + 5) / 10));
}

void track_statistics_compute(FlightAnalysis& analysis) {
  analysis.halt_requested = 0;
  analysis.optimised = 0;
  analysis.first_time = analysis.last_time = analysis.duration = 0;
  analysis.min_altitude = analysis.max_altitude = 0;
  analysis.top_speed = analysis.best_mean_speed = 0;
  analysis.total_distance = analysis.mean_speed = 0;
  analysis.min_climb = analysis.max_climb = 0;
  if (analysis.points == nullptr || analysis.point_count <= 0) return;

  const std::span<const TrackPoint> points(analysis.points,
                                           static_cast<size_t>(analysis.point_count));
  analysis.first_time = points.front().time.seconds;
  analysis.last_time = points.back().time.seconds;
  analysis.duration = analysis.last_time - analysis.first_time;

  int32_t lowest = 1000000, highest = -1000000;
  for (const TrackPoint& point : points) {
    lowest = std::min(lowest, point.altitude_gnss);
    highest = std::max(highest, point.altitude_gnss);
  }
  analysis.min_altitude = altitude_dm_to_whole_metres(lowest);
  analysis.max_altitude = altitude_dm_to_whole_metres(highest);

  // The 10 s and 60 s windows of neighbouring points overlap: each step's
  // distance is measured once for all of them.
  TrackStepDistances steps(points);
  for (int32_t i = 1; i < analysis.point_count; ++i) {
    double metres = 0;
    if (track_point_distance(points[i - 1], points[i], metres) == 0) {
      analysis.total_distance += metres;
    }
    const uint32_t since_start = points[i].time.seconds - analysis.first_time;
    if (since_start > 10) {
      double speed = 0;
      track_speed_last_seconds(steps, i, speed, 10);
      if (speed > analysis.top_speed) analysis.top_speed = speed;
    }
    if (since_start > 60) {
      double speed = 0, climb = 0;
      track_speed_climb_last_minute(steps, i, speed, climb);
      if (speed > analysis.best_mean_speed) analysis.best_mean_speed = speed;
      if (climb < analysis.min_climb) analysis.min_climb = climb;
      if (climb > analysis.max_climb) analysis.max_climb = climb;
    }
  }

  // A flight without duration (one point, or every time equal) has no mean
  // speed rather than 0/0.
  analysis.mean_speed =
      analysis.duration == 0 ? 0.0 : analysis.total_distance / analysis.duration * 3.6;
  analysis.min_climb = std::clamp(analysis.min_climb, -9999.0, 9999.0);
  analysis.max_climb = std::clamp(analysis.max_climb, -9999.0, 9999.0);
}

}  // namespace kestrix
