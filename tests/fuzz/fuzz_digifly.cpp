// Digifly replies and records: the identity, flight-list, memory-read and
// acknowledgement parsers byte by byte, the flight and waypoint records of
// the bytes, the reads of a flight from a list entry (bounded and inside the
// memory), and a set rewrite (which must never write past its 186 slots).
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/digifly/digifly_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrix;
  std::string text(reinterpret_cast<const char*>(data), size);
  DigiflyDeviceState state;
  digifly_parse_identity(text, state);
  DigiflyFlightListParser list;
  for (uint8_t byte : text) {
    if (list.byte(byte) != 1) break;
  }
  if (list.entries().size() > 255) __builtin_trap();
  for (const DigiflyFlightListEntry& entry : list.entries()) {
    long bytes = 0;
    for (const DigiflyRead& read : digifly_flight_reads(entry)) {
      if (read.page < 0 || read.page > 255 || read.offset < 0 || read.count <= 0 ||
          read.count > kDigiflyFlightReadSize || read.offset + read.count > 4096 ||
          read.count % kDigiflyFlightRecordSize != 0)
        __builtin_trap();
      bytes += read.count;
    }
    if (bytes > 257L * 4096) __builtin_trap();
  }
  DigiflyMemoryReplyParser memory(static_cast<int>(size % 101));
  for (uint8_t byte : text) {
    int r = memory.byte(byte);
    if (r != 1) {
      if (r == 0 && memory.data().size() != size % 101) __builtin_trap();
      break;
    }
  }
  DigiflyAckParser ack;
  for (uint8_t byte : text) ack.byte(byte);
  if (size >= kDigiflyFlightRecordSize) digifly_decode_flight_record(data);
  if (size >= kDigiflyWaypointRecordSize) {
    Waypoint w;
    for (bool air : {false, true}) {
      if (digifly_decode_waypoint(air, data, w, 0) == 0) {
        if (w.id.empty() || w.id.size() > 6) __builtin_trap();
        uint8_t record[kDigiflyWaypointRecordSize];
        digifly_encode_waypoint(air, w, record);
        Waypoint again;
        if (digifly_decode_waypoint(air, record, again, 0) != 0 || again.id != w.id)
          __builtin_trap();
      }
    }
  }
  std::vector<uint8_t> set(data, data + size);
  set.resize(static_cast<size_t>(kDigiflyWaypointSlots) * kDigiflyWaypointRecordSize, 0xFF);
  DigiflyWaypointSet out;
  WaypointArray given(size % 7);
  if (digifly_rewrite_waypoint_set(size % 2 == 0, set, given, out) == 0) {
    if (out.written_slots > kDigiflyWaypointSlots || out.slots > out.written_slots)
      __builtin_trap();
  }
  return 0;
}
