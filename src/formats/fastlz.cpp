#include "formats/fastlz.h"

namespace kestrix {
namespace {

constexpr size_t kLevel2FarDistance = 8192;

// Both levels share every instruction but the long match's length bytes and
// the far distance of level 2.
size_t decompress_block(const uint8_t* input, size_t length, uint8_t* output, size_t capacity,
                        bool level2) {
  size_t in = 0;
  size_t out = 0;
  uint32_t control = input[in++] & 31u;
  for (;;) {
    if (control < 32) {
      const size_t run = control + 1;
      if (run > length - in || run > capacity - out) return 0;
      for (size_t i = 0; i < run; ++i) output[out + i] = input[in + i];
      in += run;
      out += run;
    } else {
      size_t match = (control >> 5) + 2;
      if (match == 9) {
        if (level2) {
          uint8_t code = 0;
          do {
            if (in >= length) return 0;
            code = input[in++];
            match += code;
            // A run of 255s longer than any output is a damaged block.
            if (match > capacity) return 0;
          } while (code == 255);
        } else {
          if (in >= length) return 0;
          match += input[in++];
        }
      }
      if (in >= length) return 0;
      const uint32_t high = control & 31u;
      const uint8_t low = input[in++];
      size_t distance = (static_cast<size_t>(high) << 8) + low + 1;
      if (level2 && high == 31 && low == 255) {
        if (length - in < 2) return 0;
        distance = kLevel2FarDistance + ((static_cast<size_t>(input[in]) << 8) | input[in + 1]);
        in += 2;
      }
      if (distance > out || match > capacity - out) return 0;
      // Byte by byte: the source may overlap what is being written.
      for (size_t i = 0; i < match; ++i) output[out + i] = output[out - distance + i];
      out += match;
    }
    if (in == length) return out;
    control = input[in++];
  }
}

}  // namespace

size_t fastlz_decompress(const uint8_t* input, size_t length, uint8_t* output, size_t capacity) {
  if (input == nullptr || length == 0 || (output == nullptr && capacity != 0)) return 0;
  switch (input[0] >> 5) {
    case 0:
      return decompress_block(input, length, output, capacity, false);
    case 1:
      return decompress_block(input, length, output, capacity, true);
    default:
      return 0;
  }
}

}  // namespace kestrix
