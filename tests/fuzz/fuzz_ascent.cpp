// Ascent replies and packets: the product, pilot-data and track-list
// replies, a run of IGC-block packets, a binary-log packet and the decoding
// of the bytes as a flight's joined log data (both record sizes).
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/ascent/ascent_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrix;
  AscentDeviceState state;
  ascent_parse_product_reply(data, size, state);
  AscentPilotReply pilot;
  ascent_parse_pilot_reply(data, size, pilot);
  if (size >= kAscentTrackListRecordSize) ascent_parse_track_list_record(data);
  AscentIgcBlocks blocks;
  for (size_t at = 0; at < size; at += kAscentIgcPacketSize) {
    if (blocks.add_packet(data + at, std::min(kAscentIgcPacketSize, size - at)) < 0) break;
  }
  blocks.igc_text();
  AscentLogPacket packet;
  if (ascent_parse_log_packet(data, size, packet) && packet.data.size() > 255) __builtin_trap();
  std::vector<uint8_t> log(data, data + size);
  for (int firmware : {1200, 1300}) {
    TrackLog points;
    std::string error;
    if (ascent_decode_log(log, firmware, log.size() >= 3 ? (log[1] << 8 | log[2]) : 0, points,
                          error) == 0) {
      if (points.size() > size / 13) __builtin_trap();
    } else if (error.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
