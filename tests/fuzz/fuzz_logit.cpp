#include <cstddef>
#include <cstdint>

#include "drivers/logit/logit_protocol.h"
#include "drivers/mlr/mlr_protocol.h"

// The LogIt / Tracklogger's replies and packets on the logger's bytes: the
// identification (LogIt rules), the point count and the track packets with
// their records. The first byte chooses.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  kestrix::MlrIdgpsParser idgps(kestrix::kLogitIdgpsRules);
  kestrix::LogitPointCountParser count;
  kestrix::MlrPacketParser packets(kestrix::kLogitTrackPackets);
  for (size_t i = 1; i < size; ++i) {
    if (mode == 0) {
      if (idgps.byte(data[i]) == 0) kestrix::logit_identity(idgps.fields());
    } else if (mode == 1) {
      if (count.byte(data[i]) == 0 && count.count() < 0) __builtin_trap();
    } else if (packets.byte(data[i]) == kestrix::MLR_PACKET_DATA) {
      const kestrix::MlrPacket& packet = packets.packet();
      if (packet.count < 1 || packet.count > 16) __builtin_trap();
      for (int r = 0; r < packet.count; ++r) {
        kestrix::TrackPoint point;
        uint16_t number = 0;
        bool segment = false;
        kestrix::mlr_decode_track_record(
            std::span<const uint8_t>(packet.records.data() + r * kestrix::kMlrTrackRecordSize,
                                     kestrix::kMlrTrackRecordSize),
            false, number, point, segment);
      }
    }
  }
  return 0;
}
