#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/waypoint_files.h"

// The format recognition and whichever reader it chooses (MapSource's
// error box answers at once without a handler).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kestrix::WaypointArray out;
  kestrix::WaypointReadError error;
  const kestrix::WaypointIdQuestion yes = [](const std::string&) {
    return int{kestrix::MODIFY_ID_YES};
  };
  kestrix::waypoint_file_decode(bytes, out, yes, error);
  return 0;
}
