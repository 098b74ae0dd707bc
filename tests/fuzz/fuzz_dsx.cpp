// DSX instrument bytes through every decoder: the wake-up answer, the
// track-list state machine, a track's IGC text up to its end line, and the
// pilot-data values (and the commands that would write them back).
#include <cstdint>
#include <string>

#include "drivers/dsx/dsx_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrix::DsxWakeMatcher wake;
  kestrix::DsxTrackList list;
  bool listing = true;
  kestrix::DsxTrackReceiver track;
  bool receiving = true;
  std::string value;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = data[i];
    wake.feed(byte);
    if (listing) {
      const int r = kestrix::dsx_track_list_byte(list, byte);
      if (r < -7 || r == 0 || r > 1) __builtin_trap();
      if (r < 0) listing = false;
      if (list.entries.size() > static_cast<size_t>(kestrix::kDsxTrackListCapacity))
        __builtin_trap();
      if (!list.entries.empty()) kestrix::dsx_track_list_line(list.entries.back());
    }
    if (receiving) {
      const kestrix::DsxTrackReceiver::Result r = track.feed(byte);
      if (r < 0 || r == kestrix::DsxTrackReceiver::kEnded) receiving = false;
      if (track.igc.line().size() > kestrix::kBraunigerIgcLineLimit + 1) __builtin_trap();
    }
    if (byte == '\r') {
      const std::string read = kestrix::dsx_pilot_value_from_instrument(value);
      const std::string command = kestrix::dsx_pilot_command(1, read);
      // One command, ended by its own CR only.
      if (command.find('\r') != command.size() - 1 || command.find('\n') != std::string::npos) {
        __builtin_trap();
      }
      value.clear();
    } else if (value.size() < 80) {
      value.push_back(static_cast<char>(byte));
    }
  }
  return 0;
}
