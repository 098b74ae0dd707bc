#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "drivers/topnav/topnav_protocol.h"

// The waypoints the instruments send: the XC Trainer's 31-byte records and
// the Top Navigator's "TPT" lines. Every waypoint taken is one the program
// can hold and send back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (size_t at = 0; at + kestrix::kXcTrainerRecordSize <= size;
       at += kestrix::kXcTrainerRecordSize) {
    kestrix::Waypoint waypoint;
    if (kestrix::xctrainer_decode_waypoint(bytes.subspan(at, kestrix::kXcTrainerRecordSize), 0,
                                           waypoint) == 0) {
      if (waypoint.id.size() > 6) __builtin_trap();
      kestrix::topnav_waypoint_record(waypoint);
    }
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    kestrix::Waypoint waypoint;
    if (kestrix::topnav_parse_waypoint_line(text.substr(start, end - start), 0, waypoint) ==
        kestrix::TopnavWaypointLine::kTaken) {
      if (waypoint.id.empty() || waypoint.id.size() > 6) __builtin_trap();
    }
    start = end + 1;
  }
  return 0;
}
