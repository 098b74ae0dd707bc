// Syride replies and memory images: the reply check, the flight list entry,
// the flight records, the task block and the waypoint records.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "drivers/syride/syride_protocol.h"

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  const std::span<const uint8_t> all(bytes);

  SyrideReport reply{};
  std::memcpy(reply.data(), bytes.data(), std::min(size, reply.size()));
  if (syride_reply_valid(reply) && reply[kSyrideStatusByte] != kSyrideReplyValid) __builtin_trap();
  for (SyrideModel model : {SYRIDE_SYS_NAV, SYRIDE_SYS_NAV_V3, SYRIDE_SYS_EVOLUTION}) {
    const auto entry = syride_decode_flight_entry(model, all);
    if (entry && (entry->start_time == 0 || entry->start_time > 3471379199u)) __builtin_trap();
  }

  // The first two bytes: a point count; the rest, the flight data.
  if (size >= 2) {
    const uint32_t count = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8);
    for (bool extended : {false, true}) {
      TrackLog points;
      const int kept = syride_decode_track_records(all.subspan(2), count, 1000, extended, points);
      if (kept > static_cast<int>(count) ||
          (kept >= 0 && points.size() != static_cast<size_t>(kept))) {
        __builtin_trap();
      }
      if (!points.empty()) {
        std::vector<uint8_t> block(kSyrideTaskBlockSize, 0xFF);
        std::memcpy(block.data(), bytes.data(), std::min(size, block.size()));
        const auto task = syride_decode_task(block, points, 1);
        if (task && (task->points.size() < 4 || task->text.size() > 4 * kTaskTextLength)) {
          __builtin_trap();
        }
      }
    }
  }

  for (bool extended : {false, true}) {
    const size_t r = syride_waypoint_record_size(extended);
    for (size_t at = 0; at + r <= size; at += r) {
      Waypoint waypoint;
      if (syride_decode_waypoint(all.subspan(at, r), waypoint, 5, extended) != SYRIDE_WAYPOINT_OK) {
        continue;
      }
      if (waypoint.id.size() > kWaypointIdLength) __builtin_trap();
      // What was read writes back as a record that is read again.
      std::vector<uint8_t> record(r);
      syride_encode_waypoint(waypoint, record, extended);
      Waypoint again;
      if (syride_waypoint_writable(waypoint) &&
          syride_decode_waypoint(record, again, 5, extended) != SYRIDE_WAYPOINT_OK) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
