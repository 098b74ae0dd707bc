// Track points as an instrument might deliver them, garbage included
// (latitudes beyond the poles, times that run backwards, altitudes at the
// limits), through every filter, the statistics and the optimiser.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/filters.h"
#include "analysis/flight_analysis.h"
#include "analysis/optimiser.h"
#include "core/program_state.h"
#include "core/settings.h"

namespace {

// 16 bytes per point: time, latitude, longitude, altitude; 4 bytes of settings.
constexpr size_t kPointBytes = 16;
constexpr size_t kMaxPoints = 120;

uint32_t read_u32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrix;
  if (size < 4) return 0;
  static const bool once = [] {
    settings_reset_to_defaults();
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->show_mode = 0;  // hidden: Split Log keeps every part
    return true;
  }();
  (void)once;
  VarioFilter = data[0] % 16;
  LoopFlightGap = data[1] * 100u;
  UseFaiMaxDistanceRules = data[2] & 1;
  TrackGapTime = data[3] * 10u;
  data += 4;
  size -= 4;

  std::vector<TrackPoint> track;
  for (size_t at = 0; at + kPointBytes <= size && track.size() < kMaxPoints; at += kPointBytes) {
    TrackPoint p;
    p.time.seconds = read_u32(data + at);
    p.position.latitude = static_cast<int32_t>(read_u32(data + at + 4));
    p.position.longitude = static_cast<int32_t>(read_u32(data + at + 8));
    p.altitude_gnss = static_cast<int32_t>(read_u32(data + at + 12));
    p.flags = p.altitude_gnss & TRACK_POINT_SEGMENT_START;
    track.push_back(p);
  }
  int32_t count = static_cast<int32_t>(track.size());

  FlightAnalysis before;
  before.points = track.data();
  before.point_count = count;
  OptimiserMetrics one_thread;
  one_thread.threads = 1;
  optimiser_run(before, {}, nullptr, one_thread);

  int32_t first = 0;
  track_count_time_reversals(track.data(), count, first);
  count = track_split_by_gaps(nullptr, track.data(), count);
  track_vario_filter(track.data(), count);
  count = track_speed_filter(track.data(), count);
  count = track_drop_time_reversals(track.data(), count);

  FlightAnalysis analysis;
  analysis.points = track.data();
  analysis.point_count = count;
  track_statistics_compute(analysis);
  optimiser_run(analysis, {}, nullptr, one_thread);
  return 0;
}
