// Garmin receiver bytes: the link-layer receive state machine, and every
// packet it completes through the protocol array parse, the capability
// check and the decoders of every track and waypoint data type.
#include <cstdint>
#include <cstring>
#include <string>

#include "drivers/garmin/garmin_link.h"
#include "drivers/garmin/garmin_types.h"

namespace {

const uint16_t kTrackTypes[] = {300, 301, 302, 303, 304, 0, 305};
const uint16_t kWaypointTypes[] = {100, 101, 102, 103, 104, 107, 108, 109,
                                   110, 150, 151, 152, 154, 155, 0,   105};

void decode_all(kestrix::GarminWork& work) {
  for (uint16_t type : kTrackTypes) {
    work.protocols.track_data = type;
    kestrix::TrackPoint point;
    if (kestrix::garmin_decode_track_point(work, point) == 0 && point.time.milliseconds != 0) {
      __builtin_trap();
    }
  }
  for (uint16_t type : kWaypointTypes) {
    work.protocols.waypoint_data = type;
    kestrix::Waypoint waypoint;
    if (kestrix::garmin_decode_waypoint(work, waypoint) == 0) {
      if (waypoint.id.size() > 6 || waypoint.name.size() > 160) __builtin_trap();
      for (char c : waypoint.id) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) __builtin_trap();
      }
      // What was decoded encodes again within a packet.
      kestrix::garmin_encode_waypoint(work, waypoint);
      if (work.send.size > kestrix::kGarminMaxDataSize) __builtin_trap();
    }
  }
  kestrix::GarminWork array = work;
  kestrix::garmin_parse_protocol_array(array, array.receive.size / 3);
  std::string error;
  kestrix::garmin_check_protocols(array, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes as a packet record directly: id, then data.
  if (size >= 1) {
    kestrix::GarminWork work;
    work.receive.id = data[0];
    work.receive.size = static_cast<uint32_t>(size - 1 > 255 ? 255 : size - 1);
    std::memcpy(work.receive.data.data(), data + 1, work.receive.size);
    decode_all(work);
  }
  // The bytes as a line: every completed frame.
  kestrix::GarminWork work;
  for (size_t i = 0; i < size; ++i) {
    if (kestrix::garmin_serial_rx_byte(work, data[i]) == 0) {
      if (work.receive.size > kestrix::kGarminMaxDataSize) __builtin_trap();
      decode_all(work);
      // A completed packet frames back to the same bytes.
      std::vector<uint8_t> frame = kestrix::garmin_frame_encode(work.receive);
      kestrix::GarminWork again;
      bool completed = false;
      for (uint8_t b : frame) completed = kestrix::garmin_serial_rx_byte(again, b) == 0;
      if (!completed || again.receive.size != work.receive.size ||
          std::memcmp(again.receive.data.data(), work.receive.data.data(), work.receive.size) !=
              0) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
