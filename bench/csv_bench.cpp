// The CSV writer with every computed column over an hour's look-back on a
// ten-hour flight recorded every second: the legs are measured once, so the
// columns cost a search per point rather than a walk of 3600 geodesics.
#include <benchmark/benchmark.h>

#include <cmath>

#include "core/geodesy.h"
#include "formats/csv_track.h"

namespace {

kestrix::TrackLog ten_hours_at_one_hertz() {
  kestrix::TrackLog track(36000);
  for (size_t i = 0; i < track.size(); ++i) {
    const double angle = static_cast<double>(i) / 600.0;
    track[i].time.seconds = 1000000000 + static_cast<uint32_t>(i);
    track[i].position.latitude =
        *kestrix::degrees_to_semicircles(45.5 + 0.2 * std::sin(angle), true);
    track[i].position.longitude =
        *kestrix::degrees_to_semicircles(6.5 + 0.3 * std::cos(angle), false);
    track[i].altitude_gnss = 15000 + static_cast<int32_t>(5000 * std::sin(angle * 3));
    track[i].altitude_pressure = 1500 + static_cast<int32_t>(500 * std::sin(angle * 3));
  }
  return track;
}

void BM_CsvTextHourLookBack(benchmark::State& state) {
  const kestrix::TrackLog track = ten_hours_at_one_hertz();
  kestrix::CsvColumns columns;
  columns.abs_time = columns.rel_time = columns.rel_dist = columns.acc_dist = true;
  columns.bearing_seconds = columns.speed_seconds = columns.vario_seconds = 3600;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrix::csv_track_text(track, columns));
  }
}
BENCHMARK(BM_CsvTextHourLookBack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
