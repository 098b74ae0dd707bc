// Flymaster generation-0 bytes: the packet reader, and every packet it
// completes through the track decoder, as a download hands them over.
#include <cstdint>
#include <cstdlib>

#include "drivers/flymaster/flymaster_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrix::FlymasterPacketReader reader;
  kestrix::FlymasterPacketTrack track;
  for (size_t i = 0; i < size; ++i) {
    int r = reader.byte(data[i]);
    if (r == 1) continue;
    if (r < 0) break;  // the download gives up at a bad checksum
    if (reader.size() > 255) __builtin_trap();
    int result = track.packet(reader.id(), reader.data(), reader.size());
    if (result < 0) {
      if (track.error().rfind("E205 ", 0) != 0) __builtin_trap();
      break;
    }
    if (result == 1) break;
  }
  for (const kestrix::TrackPoint& point : track.points()) {
    // Every stored fix lies on the globe and on the time base.
    if (point.position.latitude > 1073741824 || point.position.latitude < -1073741824)
      __builtin_trap();
    if (point.time.seconds < 315619200u) __builtin_trap();
  }
  return 0;
}
