#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/waypoint_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kestrix::WaypointArray out;
  kestrix::WaypointReadError error;
  kestrix::winpilot_parse_waypoints(text, out, error);
  return 0;
}
