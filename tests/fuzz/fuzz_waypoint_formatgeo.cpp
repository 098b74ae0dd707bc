#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/waypoint_files.h"
#include "read_checks.h"

// Every ID question is answered in turn Yes, No and Yes to All; then again
// without questions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int asked = 0;
  const kestrix::WaypointIdQuestion question = [&](const std::string&) {
    static constexpr int kAnswers[] = {kestrix::MODIFY_ID_YES, kestrix::MODIFY_ID_SKIP,
                                       kestrix::MODIFY_ID_YES_TO_ALL};
    return kAnswers[asked++ % 3];
  };
  kestrix::fuzz::check_read(kestrix::formatgeo_parse_waypoints(text, question));
  kestrix::fuzz::check_read(kestrix::formatgeo_parse_waypoints(text, {}));
  return 0;
}
