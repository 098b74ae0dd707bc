// Garmin USB transfers: the packet decoder (header, claimed size against what
// arrived, the 255-byte data area), then whatever it accepts through the
// track and waypoint decoders, and the encoder back to the same packet.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/garmin/garmin_types.h"
#include "drivers/garmin/garmin_usb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrix;
  // The first byte says how many more bytes "arrived" than were kept, as a
  // transfer longer than the receive record does.
  if (size < 1) return 0;
  const size_t extra = data[0];
  const uint8_t* bytes = data + 1;
  const size_t kept = std::min(size - 1, kGarminUsbMaxPacket);
  GarminWork work;
  if (garmin_usb_packet_decode(bytes, kept, size - 1 + extra, work.receive) != 0) return 0;
  const GarminPacket& p = work.receive;
  if (p.size > kGarminMaxDataSize || kept < kGarminUsbHeaderSize) __builtin_trap();
  for (size_t i = p.size; i < p.data.size(); ++i) {
    if (p.data[i] != 0) __builtin_trap();
  }
  // Only bytes that were kept are ever data.
  if (p.size > kept - kGarminUsbHeaderSize) __builtin_trap();
  for (uint16_t type : {300, 301, 302, 303, 304}) {
    work.protocols.track_data = type;
    TrackPoint point;
    garmin_decode_track_point(work, point);
  }
  for (uint16_t type : {100, 108, 109, 110}) {
    work.protocols.waypoint_data = type;
    Waypoint waypoint;
    if (garmin_decode_waypoint(work, waypoint) == 0 && waypoint.id.size() > 6) __builtin_trap();
  }
  // An accepted packet encodes and decodes to itself.
  std::vector<uint8_t> again = garmin_usb_packet_encode(p);
  GarminPacket back;
  if (garmin_usb_packet_decode(again.data(), again.size(), again.size(), back) != 0 ||
      back.size != p.size || (back.type & 0xFF) != (p.type & 0xFF) || back.id != p.id ||
      back.data != p.data) {
    __builtin_trap();
  }
  return 0;
}
