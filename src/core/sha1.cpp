#include "core/sha1.h"

namespace kestrix {
namespace {

uint32_t rotl(uint32_t x, int n) {
  return x << n | x >> (32 - n);
}

// The message byte as the hash packs it: as a signed 8-bit value, whatever
// the signedness of `char` on this machine. A byte of 0x80 or more therefore
// adds b - 256 and borrows from the byte packed before it.
uint32_t packed_message_byte(unsigned char b) {
  const int32_t value = b >= 0x80 ? static_cast<int32_t>(b) - 256 : static_cast<int32_t>(b);
  return static_cast<uint32_t>(value);
}

void pack(Sha1Context& context, uint32_t position, uint32_t value) {
  uint32_t& word = context.schedule[(position % 64) / 4];
  word = (word << 8) + value;
}

}  // namespace

void sha1_init(Sha1Context& context) {
  context.byte_count = 0;
  context.state[0] = 0x67452301;
  context.state[1] = 0xEFCDAB89;
  context.state[2] = 0x98BADCFE;
  context.state[3] = 0x10325476;
  context.state[4] = 0xC3D2E1F0;
  for (uint32_t& w : context.schedule) w = 0;
}

void sha1_update_string(Sha1Context& context, std::string_view text) {
  for (char ch : text) {
    if (ch == '\0') break;  // the text ends at its NUL
    pack(context, context.byte_count, packed_message_byte(static_cast<unsigned char>(ch)));
    ++context.byte_count;
    if (context.byte_count % 64 == 0) sha1_transform(context);
  }
}

void sha1_final(Sha1Context& context) {
  // The padding bytes are not message bytes: they pack unsigned.
  const uint32_t bits = context.byte_count * 8;
  uint32_t position = context.byte_count % 64;
  pack(context, position++, 0x80);
  if (position == 64) {
    sha1_transform(context);
    position = 0;
  }
  while (position != 56) {
    pack(context, position++, 0);
    if (position == 64) {
      sha1_transform(context);
      position = 0;
    }
  }
  context.schedule[14] = 0;
  context.schedule[15] = bits;
  sha1_transform(context);
}

void sha1_transform(Sha1Context& context) {
  uint32_t* w = context.schedule;
  for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = context.state[0], b = context.state[1], c = context.state[2], d = context.state[3],
           e = context.state[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t temp = rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = temp;
  }
  context.state[0] += a;
  context.state[1] += b;
  context.state[2] += c;
  context.state[3] += d;
  context.state[4] += e;
}

}  // namespace kestrix
