// The small text helpers of the command-line files (tokenizer, options,
// parse); not for use elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "automation/cmdline.h"
#include "core/encoding.h"
#include "core/messages.h"

namespace kestrix::cmdline_detail {

inline bool is_blank(char c) {
  return c == ' ';
}

inline bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The UTF-16 units the text needs: one per character, two for a character
// beyond U+FFFF (a 4-byte sequence).
inline size_t utf16_unit_count(std::string_view text) {
  size_t count = utf8_character_count(text);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0xF0 && byte <= 0xF7) ++count;
  }
  return count;
}

inline int fail(const char* text) {
  msg_error(nullptr, text, kParsingCommandLine);
  return -1;
}

inline int fail(const std::string& text) {
  return fail(text.c_str());
}

inline bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Decimal digits only, at most `limit`.
inline std::optional<uint64_t> parse_digits(std::string_view text, uint64_t limit) {
  if (!all_digits(text)) return std::nullopt;
  uint64_t number = 0;
  for (char c : text) {
    number = number * 10 + static_cast<uint64_t>(c - '0');
    if (number > limit) return std::nullopt;
  }
  return number;
}

inline std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace kestrix::cmdline_detail
