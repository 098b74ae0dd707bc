// FastLZ blocks from outside: the decoder never reads or writes outside its
// buffers, never reports more than its capacity, and a block it accepts
// decodes the same into a larger buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/fastlz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first two bytes choose the capacity; the rest is the block, in a heap
  // block of its own so that a read past it is seen.
  if (size < 2) return 0;
  const size_t capacity = (static_cast<size_t>(data[0]) << 8 | data[1]) * 4;
  std::vector<uint8_t> block(data + 2, data + size);
  std::vector<uint8_t> out(capacity);
  const size_t written =
      kestrix::fastlz_decompress(block.data(), block.size(), out.data(), capacity);
  if (written > capacity) __builtin_trap();
  if (written > 0) {
    std::vector<uint8_t> wide(capacity + 4096);
    if (kestrix::fastlz_decompress(block.data(), block.size(), wide.data(), wide.size()) !=
            written ||
        std::memcmp(wide.data(), out.data(), written) != 0) {
      __builtin_trap();
    }
  }
  return 0;
}
