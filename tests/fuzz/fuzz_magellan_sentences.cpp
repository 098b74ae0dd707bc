// Magellan receiver traffic: the bytes go through the framing, and every
// complete sentence through the version, track-point and waypoint decoders;
// a decoded waypoint must encode again as one well-formed upload sentence.
#include <algorithm>
#include <cstdint>
#include <string>

#include "drivers/magellan/magellan_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrix::MagellanFraming framing;
  for (size_t i = 0; i < size; ++i) {
    if (kestrix::magellan_sentence_byte(framing, data[i]) != 0) continue;
    const std::string& sentence = framing.sentence;
    if (sentence.size() > kestrix::kMagellanSentenceLength) __builtin_trap();
    kestrix::MagellanProduct product;
    kestrix::magellan_parse_version(sentence, product);
    kestrix::TrackPoint point;
    bool have = false;
    const int r = kestrix::magellan_parse_track_point(sentence, point, have);
    if (r < -22 || r > 1) __builtin_trap();
    kestrix::Waypoint waypoint;
    kestrix::GeoRad position;
    if (kestrix::magellan_parse_waypoint(sentence, 0, waypoint, position, have) == 1 && have) {
      if (waypoint.id.size() > 6) __builtin_trap();
      const std::string upload = kestrix::magellan_waypoint_sentence(waypoint);
      if (std::count(upload.begin(), upload.end(), '$') != 1) __builtin_trap();
      if (std::count(upload.begin(), upload.end(), '*') != 1) __builtin_trap();
      if (std::count(upload.begin(), upload.end(), '\n') != 1) __builtin_trap();
    }
  }
  return 0;
}
