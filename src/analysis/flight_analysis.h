// One analysed flight, carried from the code that selects and measures a
// track to the code that publishes it: the points, where they came from, the
// flight statistics, and the best contest distances of seven disciplines.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "core/messages.h"
#include "core/records.h"

namespace kestrix {

// A flag one thread sets and another polls (the Halt button and the
// optimiser). Copying the record copies the flag's value.
template <class T>
struct SharedFlag : std::atomic<T> {
  SharedFlag(T value = T{}) : std::atomic<T>(value) {}  // NOLINT: implicit on purpose
  SharedFlag(const SharedFlag& other) : std::atomic<T>(other.load()) {}
  SharedFlag& operator=(const SharedFlag& other) {
    this->store(other.load());
    return *this;
  }
  using std::atomic<T>::operator=;
};

struct FlightAnalysis {
  // Header.
  WindowHandle owner_window = nullptr;
  int32_t point_count = 0;
  TrackPoint* points = nullptr;  // the producer owns the array
  // The statistics dialog runs the optimiser on a std::thread of its own;
  // the record keeps that thread's id.
  std::thread::id thread_id;
  SharedFlag<int32_t> halt_requested = 0;  // passed to optimiser_run as its abort flag
  SharedFlag<int32_t> optimised = 0;       // 1 once optimiser_run has finished

  // Flight facts.
  uint32_t first_time = 0;
  uint32_t last_time = 0;
  uint32_t duration = 0;
  int32_t download_time = -1;  // -1 = none
  int32_t signed_ = 0;         // 1: the trip writer seals the track with its hash
  int32_t write_pilot_ids = 0;
  int32_t comp_id = -1;
  int32_t civl_id = -1;
  int32_t times_utc = 0;
  int32_t has_pressure_altitude = 0;

  // Statistics.
  int32_t min_altitude = 0;    // whole metres
  int32_t max_altitude = 0;    // whole metres
  double top_speed = 0;        // greatest 10-second mean speed, km/h
  double best_mean_speed = 0;  // greatest 60-second mean speed, km/h
  double total_distance = 0;   // metres
  double mean_speed = 0;       // km/h
  double min_climb = 0;        // least 60-second climb, m/s (0 or below)
  double max_climb = 0;        // greatest 60-second climb, m/s (0 or above)

  // Contest results: indices into `points`, legs in metres on the ellipsoid.
  std::array<int32_t, 2> free2_points{};
  double free2_distance = 0;
  std::array<int32_t, 3> free3_points{};
  std::array<double, 2> free3_legs{};
  double free3_distance = 0;
  std::array<int32_t, 4> free4_points{};
  std::array<double, 3> free4_legs{};
  double free4_distance = 0;
  std::array<int32_t, 5> free5_points{};
  std::array<double, 4> free5_legs{};
  double free5_distance = 0;
  std::array<int32_t, 3> out_return_points{};  // start, turn point, finish
  double out_return_leg = 0;
  double out_return_closing = 0;
  double out_return_score = 0;
  // Closing start, turnpoints A, B, C, closing end.
  std::array<int32_t, 5> triangle_points{};
  std::array<double, 3> triangle_legs{};  // A-B, B-C, C-A
  double triangle_closing = 0;
  double triangle_score = 0;
  std::array<int32_t, 5> fai_triangle_points{};
  std::array<double, 3> fai_triangle_legs{};
  double fai_triangle_closing = 0;
  double fai_triangle_score = 0;
};

// The statistics of a flight whose `points` and `point_count` are set: resets
// `halt_requested` and `optimised`, then fills the times, altitudes, distance,
// speeds and climbs. A record without points gets zeros throughout.
void track_statistics_compute(FlightAnalysis& analysis);

// Whole metres from decimetres, half away from zero: -4 dm is 0 m, -6 dm is
// -1 m, 15 dm is 2 m.
int32_t altitude_dm_to_whole_metres(int32_t decimetres);

}  // namespace kestrix
