// Flymaster sentences: the identity reply of both variants, a track-list
// line, a waypoint sentence (whose waypoint must encode again as one
// well-formed upload sentence) and an upload acknowledgement.
#include <algorithm>
#include <cstdint>
#include <string>

#include "drivers/flymaster/flymaster_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  for (int variant = 0; variant < 2; ++variant) {
    kestrix::FlymasterDeviceState state;
    if (kestrix::flymaster_parse_product_data(line, variant, state) == 0) {
      if (state.summary.size() > 4 * kestrix::kFlymasterSummaryLength) __builtin_trap();
    }
  }
  kestrix::FlymasterTrackListEntry entry;
  std::string error;
  if (kestrix::flymaster_parse_track_list_line(line, entry, error) == 0 && entry.index > 254)
    __builtin_trap();
  kestrix::Waypoint waypoint;
  kestrix::GeoRad radians;
  if (kestrix::flymaster_parse_waypoint(line, 0, waypoint, radians) == 0) {
    if (waypoint.id.size() > 6 || waypoint.name.empty()) __builtin_trap();
    std::string name;
    std::string sentence = kestrix::flymaster_waypoint_sentence(waypoint, name);
    if (name.size() != 16) __builtin_trap();
    if (std::count(sentence.begin(), sentence.end(), '$') != 1) __builtin_trap();
    if (std::count(sentence.begin(), sentence.end(), '*') != 1) __builtin_trap();
    if (sentence.find('\n') != sentence.size() - 1) __builtin_trap();
  }
  kestrix::flymaster_parse_waypoint_ack(line, "1.14", "NAME            ");
  kestrix::flymaster_parse_waypoint_ack(line, "2.03", "NAME            ");
  return 0;
}
