#include "core/encoding.h"

#include <cstdint>
#include <cstring>

namespace kestrix {
namespace {

// One decoded UTF-8 character.
struct Decoded {
  enum Kind { kCharacter, kContinuation, kMalformed, kEnd } kind;
  char32_t code_point = 0;
  size_t length = 0;
};

// Decodes the character at text[i]. Overlong forms and code points beyond
// U+10FFFF are malformed. Encoded surrogates (ED A0..BF xx) are passed as
// their code points: texts written before surrogate pairs were joined carry
// them one by one, and the UTF-16 side puts them back together.
Decoded decode_utf8(std::string_view text, size_t i) {
  if (i >= text.size() || text[i] == '\0') return {Decoded::kEnd, 0, 0};
  const unsigned char b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return {Decoded::kCharacter, b, 1};
  if ((b & 0xC0) == 0x80) return {Decoded::kContinuation, 0, 1};
  size_t n;
  char32_t cp;
  if ((b & 0xE0) == 0xC0) {
    n = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    cp = b & 0x07;
  } else {
    return {Decoded::kMalformed, 0, 1};
  }
  if (i + n > text.size()) return {Decoded::kMalformed, 0, 1};
  for (size_t k = 1; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return {Decoded::kMalformed, 0, 1};
    cp = cp << 6 | (c & 0x3F);
  }
  static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[n] || cp > 0x10FFFF) return {Decoded::kMalformed, 0, 1};
  return {Decoded::kCharacter, cp, n};
}

bool is_surrogate(char32_t cp) {
  return cp >= 0xD800 && cp <= 0xDFFF;
}

// Appends the UTF-8 form of a code point; returns its length.
size_t encode_utf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | cp >> 6);
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | cp >> 12);
    out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | cp >> 18);
  out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void append_utf8(std::string& out, char32_t cp) {
  char buf[4];
  out.append(buf, encode_utf8(cp, buf));
}

// Windows-1252 0x80..0x9F; 0 marks the five unassigned bytes.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

size_t latin1_to_utf8(char* out, std::string_view text) {
  size_t w = 0;
  for (char ch : text) {
    if (ch == '\0') break;
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out[w++] = ch;
    } else {
      out[w++] = static_cast<char>(0xC0 | b >> 6);
      out[w++] = static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  out[w] = '\0';
  return w;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out(text.size() * 2 + 1, '\0');
  out.resize(latin1_to_utf8(out.data(), text));
  return out;
}

std::string windows1252_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char ch : text) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xA0) {
      const char16_t u = kWindows1252High[b - 0x80];
      append_utf8(out, u ? u : 0xFFFD);
    } else {
      append_utf8(out, b);
    }
  }
  return out;
}

bool utf8_is_valid(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\0') {
      ++i;
      continue;
    }
    const Decoded d = decode_utf8(text, i);
    if (d.kind != Decoded::kCharacter || is_surrogate(d.code_point)) return false;
    i += d.length;
  }
  return true;
}

std::string file_text_to_utf8(std::string_view text) {
  if (utf8_is_valid(text)) return std::string(text);
  return windows1252_to_utf8(text);
}

std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\0') break;
    const Decoded d = decode_utf8(text, i);
    if (d.kind == Decoded::kCharacter && d.code_point < 0x100) {
      out.push_back(static_cast<char>(d.code_point));
    } else {
      out.push_back('?');
    }
    i += d.length;
  }
  return out;
}

std::string_view utf8_truncate(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t n = max_bytes;
  // Back off over continuation bytes, but not further than one character.
  size_t back = 0;
  while (n > 0 && back < 3 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
    --n;
    ++back;
  }
  if ((static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n = max_bytes;  // not UTF-8 here
  return text.substr(0, n);
}

size_t utf8_character_count(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view utf8_prefix_characters(std::string_view text, size_t max_characters) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < max_characters; ++count) {
    const Decoded d = decode_utf8(text, i);
    i += d.length ? d.length : 1;
  }
  return text.substr(0, i);
}

void utf8_bom_text_to_latin1(char* text) {
  if (text == nullptr) return;
  if (std::strncmp(text, "\xEF\xBB\xBF", 3) != 0) return;
  const std::string_view in(text);
  size_t r = 3, w = 0;
  for (;;) {
    const Decoded d = decode_utf8(in, r);
    if (d.kind == Decoded::kEnd || d.kind == Decoded::kMalformed) break;
    if (d.kind == Decoded::kCharacter) {
      // A character beyond U+FFFF cannot be written either: one '?' like any
      // other, so an emoji in a name does not cut the rest of the file.
      text[w++] = d.code_point < 0x100 ? static_cast<char>(d.code_point) : '?';
    }
    r += d.length;
  }
  text[w] = '\0';
}

void utf8_bom_text_to_latin1(std::string& text) {
  text.push_back('\0');
  utf8_bom_text_to_latin1(text.data());
  text.resize(std::strlen(text.c_str()));
}

size_t utf16_to_utf8(std::u16string_view text, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  size_t w = 0;
  out[0] = '\0';
  for (size_t i = 0; i < text.size() && text[i] != 0;) {
    char32_t cp = text[i];
    size_t units = 1;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      units = 2;
    } else if (is_surrogate(cp)) {
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    char buf[4];
    const size_t n = encode_utf8(cp, buf);
    if (w + n + 1 > capacity) break;
    std::memcpy(out + w, buf, n);
    w += n;
    out[w] = '\0';
    i += units;
  }
  return w;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out(text.size() * 3 + 1, '\0');
  out.resize(utf16_to_utf8(text, out.data(), out.size()));
  return out;
}

size_t utf8_to_utf16(std::string_view text, char16_t* out, size_t capacity) {
  if (capacity == 0) return 0;
  size_t w = 0;
  out[0] = 0;
  for (size_t i = 0;;) {
    const Decoded d = decode_utf8(text, i);
    if (d.kind == Decoded::kEnd || d.kind == Decoded::kMalformed) break;
    i += d.length;
    if (d.kind == Decoded::kContinuation) continue;
    if (d.code_point >= 0x10000) {
      if (w + 3 > capacity) break;
      const char32_t v = d.code_point - 0x10000;
      out[w++] = static_cast<char16_t>(0xD800 + (v >> 10));
      out[w++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      if (w + 2 > capacity) break;
      out[w++] = static_cast<char16_t>(d.code_point);
    }
    out[w] = 0;
  }
  return w;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out(text.size() + 1, u'\0');
  out.resize(utf8_to_utf16(text, out.data(), out.size()));
  return out;
}

}  // namespace kestrix
