#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/waypoint_files.h"
#include "read_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kestrix::fuzz::check_read(kestrix::seeyou_parse_waypoints(text));
  return 0;
}
