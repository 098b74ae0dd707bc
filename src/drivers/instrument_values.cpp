/*
 * Cleans instrument text in a fixed order: control characters turn into blanks before the
 * collapse, so runs of them shrink too.
 */
#include "drivers/instrument_values.h"

#include "core/encoding.h"
#include "core/records.h"
#include "core/text_parse.h"

namespace kestrix {

std::string instrument_text(std::string_view raw, size_t max_characters) {
  std::string text = latin1_to_utf8(raw);
  for (char& c : text) {
    // UTF-8 bytes of non-ASCII characters are 0x80 or above; the cast keeps them from comparing as
    // negative.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  collapse_blanks(text);
  return utf8_cut(text, max_characters);
}

}  // namespace kestrix
