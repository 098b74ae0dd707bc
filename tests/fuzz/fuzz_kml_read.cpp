#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/kml_read.h"
#include "read_checks.h"

// The track reader (with a choice of the last track) and the waypoint reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string text = input;
  kestrix::KmlTrackHooks hooks;
  hooks.choose = [](const std::vector<std::string>& entries) {
    return static_cast<int>(entries.size()) - 1;
  };
  kestrix::fuzz::check_track_read(
      kestrix::kml_parse_track(text.data(), hooks, "FuzzSaltFuzzSalt!"));
  text = input;
  const kestrix::WaypointIdQuestion yes_to_all = [](const std::string&) {
    return int{kestrix::MODIFY_ID_YES_TO_ALL};
  };
  kestrix::fuzz::check_read(kestrix::kml_parse_waypoints(text.data(), yes_to_all));
  return 0;
}
