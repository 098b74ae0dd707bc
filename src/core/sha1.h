// The hash the web-service KML writer puts into a track file and the KML
// reader checks. It is SHA-1, except that a message byte of 0x80 or above is
// packed as a signed value (b - 256), borrowing from the byte before it in the
// same word; files already signed depend on it. ASCII texts hash as standard SHA-1.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrix {

struct Sha1Context {
  uint32_t byte_count = 0;     // message bytes so far
  uint32_t state[5] = {};      // the five state words; the digest after sha1_final
  uint32_t schedule[80] = {};  // message schedule; words 0..15 collect the block
};

void sha1_init(Sha1Context& context);
// Feeds the text's bytes; may be called several times.
void sha1_update_string(Sha1Context& context, std::string_view text);
// Padding and the last block; the digest is then state[0..4].
void sha1_final(Sha1Context& context);
// One block of the compression function over schedule[0..15].
void sha1_transform(Sha1Context& context);

}  // namespace kestrix
