#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/geodesy.h"
#include "formats/csv_track.h"
#include "read_checks.h"

// The pure reader: no box, no state. What it reads, written back with every
// computed column, reads again to as many points (away from the poles and
// the 180 degree meridian, where six decimals round onto the limits the
// reader refuses).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const kestrix::TrackRead read = kestrix::csv_parse_track(bytes);
  kestrix::fuzz::check_track_read(read);
  if (read.failed() || read.records.empty()) return 0;
  for (const kestrix::TrackPoint& p : read.records) {
    if (std::abs(kestrix::semicircles_to_degrees(p.position.latitude)) > 89.99999 ||
        std::abs(kestrix::semicircles_to_degrees(p.position.longitude)) > 179.99999) {
      return 0;
    }
  }
  kestrix::CsvColumns columns;
  columns.abs_time = columns.rel_time = columns.rel_dist = columns.acc_dist = true;
  columns.bearing_seconds = 1 + (size % 120);
  columns.speed_seconds = 60;
  columns.vario_seconds = 3600;
  columns.gradians = size % 2;
  const kestrix::TrackRead again =
      kestrix::csv_parse_track(kestrix::csv_track_text(read.records, columns));
  if (again.failed() || again.records.size() != read.records.size()) __builtin_trap();
  return 0;
}
