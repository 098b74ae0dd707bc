// The FastLZ block format, levels 1 and 2: decompression only.
//
// A block is a stream of instructions. The first byte's top three bits give
// the level (0: level 1, 1: level 2); its low five bits are the first
// instruction, always a literal run. An instruction byte c with t = c >> 5:
//   t == 0      a literal run of (c & 31) + 1 bytes follows;
//   t == 1..6   a match of t + 2 bytes;
//   t == 7      a longer match: level 1 adds the next byte (9 + L, at most
//               264); level 2 adds every following byte up to and including
//               the first one below 255.
// A match's distance byte D follows its length bytes; the distance is
// ((c & 31) << 8) + D + 1. At level 2 the pair (c & 31) == 31, D == 255 is
// followed by two big-endian bytes H L, and the distance is 8192 + (H << 8 | L).
// A match copies from that far back in the block's own output; overlaps are
// allowed (distance 1 repeats one byte).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrix {

// Decompresses one block of `length` bytes into `output`, which has room for
// `capacity` bytes. Returns the number of bytes written, or 0 on any error:
// an unknown level, an operand or literal past the input's end, output past
// the capacity, or a match that reaches before the block's first output byte.
// Nothing outside the two buffers is ever read or written.
size_t fastlz_decompress(const uint8_t* input, size_t length, uint8_t* output, size_t capacity);

}  // namespace kestrix
