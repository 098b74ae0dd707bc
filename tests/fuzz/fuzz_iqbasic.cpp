// IQ Basic / Flytec 6015 instrument bytes through every line decoder: the
// product replies, the track-list lines, the waypoint lines (and what a
// read waypoint becomes when it goes back up) and a flight's IGC text.
#include <cstdint>
#include <string>

#include "drivers/iqbasic/iqbasic_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrix::IqBasicLineAssembler lines;
  kestrix::BraunigerIgcReceiver receiver;
  receiver.state.date_rule = kestrix::IgcDateRule::kStrictDigits;
  bool receiving = true;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = data[i];
    if (receiving && receiver.feed(byte) < 0) receiving = false;
    if (receiver.line().size() > kestrix::kBraunigerIgcLineLimit + 1) __builtin_trap();
    if (!lines.feed(byte)) continue;
    const std::string& line = lines.line();
    if (line.size() > kestrix::IqBasicLineAssembler::kCapacity) __builtin_trap();
    uint32_t value = 0;
    bool missing = false;
    if (kestrix::iqbasic_decode_product_reply(line, "RPA_02_", value, missing) == 0) {
      kestrix::iqbasic_product_line(value & 1, value, value);
    }
    kestrix::IqBasicTrackListEntry entry;
    if (kestrix::iqbasic_parse_track_list_line(line, entry) == 0 && entry.start_time == 0) {
      __builtin_trap();
    }
    kestrix::Waypoint w;
    kestrix::GeoRad position;
    const int r = kestrix::iqbasic_parse_waypoint_line(line, 0, w, position);
    if (r < -5 || r > 1) __builtin_trap();
    if (r == 0) {
      if (w.id.size() > 6 || w.name.empty()) __builtin_trap();
      // One waypoint goes up as exactly one line with its own fields.
      const std::string sent = kestrix::iqbasic_waypoint_upload_line(w);
      if (sent.find('\n') != sent.size() - 1 || sent.find('\r') != sent.size() - 2)
        __builtin_trap();
      size_t separators = 0;
      for (char c : sent) separators += c == ';' ? 1 : 0;
      if (separators != 4) __builtin_trap();
    }
  }
  return 0;
}
