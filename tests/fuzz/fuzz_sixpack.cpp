// Compressed flight containers from the instrument: the walk, the checksums,
// the stored and FastLZ pieces and the IGC text behind them.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/sixpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> container(data, data + size);
  std::vector<uint8_t> file;
  std::string message;
  const int unpacked = kestrix::sixpack_unpack(container.data(), container.size(), file, message);
  if (unpacked == 0 && file.empty()) __builtin_trap();
  if (unpacked != 0 && message.rfind("Decompress: ", 0) != 0) __builtin_trap();
  kestrix::SixpackFlight flight;
  const int points = kestrix::sixpack_read_igc(container.data(), container.size(), flight, message);
  if (points > 0 && (static_cast<size_t>(points) != flight.points.size() ||
                     flight.igc_text.size() != file.size())) {
    __builtin_trap();
  }
  if (points < 0 && message.size() >= 80) __builtin_trap();
  return 0;
}
