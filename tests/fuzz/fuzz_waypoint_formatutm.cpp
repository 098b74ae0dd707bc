#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/waypoint_files.h"

// Every ID question is answered in turn Yes, No and Yes to All.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kestrix::WaypointArray out;
  kestrix::WaypointReadError error;
  int asked = 0;
  const kestrix::WaypointIdQuestion question = [&](const std::string&) {
    static constexpr int kAnswers[] = {kestrix::MODIFY_ID_YES, kestrix::MODIFY_ID_SKIP,
                                       kestrix::MODIFY_ID_YES_TO_ALL};
    return kAnswers[asked++ % 3];
  };
  kestrix::formatutm_parse_waypoints(text, out, question, error);
  kestrix::formatutm_parse_waypoints(text, out, {}, error);
  return 0;
}
