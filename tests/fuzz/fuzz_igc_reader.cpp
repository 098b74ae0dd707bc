// Feeds arbitrary bytes to the IGC reader; every fix it keeps must be in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/igc_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrix::TrackLog points;
  std::string serial;
  std::string manufacturer;
  std::string error;
  const size_t capacity = size > 0 ? data[0] % 100 : 80;
  const int count = kestrix::igc_read_buffer(reinterpret_cast<const char*>(data), size, points,
                                             serial, manufacturer, error, capacity);
  if (count < 0 || static_cast<size_t>(count) != points.size()) std::abort();
  if (count == 0 && capacity > 1 && error.empty()) std::abort();
  if (error.size() + 1 > capacity && !error.empty()) std::abort();
  for (const kestrix::TrackPoint& p : points) {
    if (p.position.latitude > (1 << 30) || p.position.latitude < -(1 << 30)) std::abort();
    if (p.time.milliseconds > 999) std::abort();
  }
  return 0;
}
