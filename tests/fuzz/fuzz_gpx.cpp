#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/gpx.h"
#include "read_checks.h"

// The track reader (choosing the last segment) and the waypoint reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string text = input;
  kestrix::fuzz::check_track_read(
      kestrix::gpx_parse_track(text.data(), [](const std::vector<std::string>& entries) {
        return static_cast<int>(entries.size()) - 1;
      }));
  text = input;
  const kestrix::WaypointIdQuestion yes = [](const std::string&) {
    return int{kestrix::MODIFY_ID_YES};
  };
  kestrix::fuzz::check_read(kestrix::gpx_parse_waypoints(text.data(), yes));
  return 0;
}
