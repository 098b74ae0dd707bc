#include <cstddef>
#include <cstdint>

#include "drivers/mlr/mlr_protocol.h"

// The MLR family's byte parsers on the instrument's bytes: the IDGPS reply,
// the binary packets (track or waypoint) with their records, and the
// "$GPWPL" sentences with their name fields. The first byte chooses.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 4;
  kestrix::MlrIdgpsParser idgps;
  kestrix::MlrPacketParser packets(mode == 2);
  kestrix::MlrGpwplParser gpwpl;
  for (size_t i = 1; i < size; ++i) {
    if (mode == 0) {
      if (idgps.byte(data[i]) == 0) kestrix::mlr_identity(idgps.fields());
    } else if (mode == 3) {
      if (gpwpl.byte(data[i]) == 0) {
        std::string id, name;
        if (kestrix::mlr_split_name_field(gpwpl.name_field(), id, name) == 0 && id.size() > 6) {
          __builtin_trap();
        }
      }
    } else if (packets.byte(data[i]) == kestrix::MLR_PACKET_DATA) {
      const kestrix::MlrPacket& packet = packets.packet();
      const size_t record_size =
          mode == 2 ? kestrix::kMlrWaypointRecordSize : kestrix::kMlrTrackRecordSize;
      if (packet.records.size() != static_cast<size_t>(packet.count) * record_size) {
        __builtin_trap();
      }
      for (int r = 0; r < packet.count; ++r) {
        const std::span<const uint8_t> record(packet.records.data() + r * record_size, record_size);
        if (mode == 2) {
          kestrix::Waypoint waypoint;
          kestrix::mlr_decode_waypoint_record(record, 0, waypoint);
        } else {
          kestrix::TrackPoint point;
          uint16_t number = 0;
          bool segment = false;
          kestrix::mlr_decode_track_record(record, true, number, point, segment);
        }
      }
    }
  }
  return 0;
}
