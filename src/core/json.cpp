#include "core/json.h"

#include <cstring>
#include "core/text_parse.h"

namespace kestrix {
namespace {

bool is_json_space(char ch) {
  const unsigned char c = static_cast<unsigned char>(ch);
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
}

void skip_space(const char* text, size_t& position) {
  while (is_json_space(text[position])) ++position;
}

// The character an escape letter stands for, or 0 for an escape we do not take.
char escaped(char letter) {
  switch (letter) {
    case '"':
      return '"';
    case '/':
      return '/';
    case '\\':
      return '\\';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// Skips a string whose opening quote is at `position`; false when malformed.
bool skip_string(const char* text, size_t& position) {
  size_t p = position + 1;
  for (;;) {
    const char ch = text[p];
    if (ch == '\0') return false;
    if (ch == '"') break;
    if (ch == '\\') {
      if (escaped(text[p + 1]) == 0) return false;
      ++p;
    }
    ++p;
  }
  position = p + 1;
  return true;
}

}  // namespace

std::optional<std::string_view> json_read_string(char* text, size_t& position, int expect_quote) {
  if (text == nullptr) return std::nullopt;
  size_t r = position;
  if (expect_quote) {
    skip_space(text, r);
    if (text[r] != '"') return std::nullopt;
    ++r;
  }
  const size_t start = r;
  size_t w = r;
  for (;;) {
    const char ch = text[r];
    if (ch == '\0') return std::nullopt;
    if (ch == '"') break;
    if (ch == '\\') {
      const char decoded = escaped(text[r + 1]);
      if (decoded == 0) return std::nullopt;
      text[w++] = decoded;
      r += 2;
      continue;
    }
    text[w++] = ch;
    ++r;
  }
  text[w] = '\0';
  position = r + 1;
  return std::string_view(text + start, w - start);
}

char json_skip_blanks(const char* text, size_t& position) {
  skip_space(text, position);
  const char ch = text[position];
  if (ch != '\0') ++position;
  return ch;
}

int json_skip_value(const char* text, size_t& position) {
  if (text == nullptr) return 0;
  size_t p = position;
  skip_space(text, p);
  const char ch = text[p];
  if (ch == '"') {
    if (!skip_string(text, p)) return 0;
  } else if (ch == '-' || ascii_is_digit(ch)) {
    if (ch == '-') ++p;
    if (!ascii_is_digit(text[p])) return 0;
    while (ascii_is_digit(text[p])) ++p;
    if (text[p] == '.') {
      ++p;
      if (!ascii_is_digit(text[p])) return 0;
      while (ascii_is_digit(text[p])) ++p;
    }
    if (text[p] == 'e' || text[p] == 'E') {
      ++p;
      if (text[p] == '+' || text[p] == '-') ++p;
      if (!ascii_is_digit(text[p])) return 0;
      while (ascii_is_digit(text[p])) ++p;
    }
    // A number cannot end the reply: something (at least a bracket) must follow.
    if (text[p] == '\0') return 0;
  } else if (std::strncmp(text + p, "true", 4) == 0 || std::strncmp(text + p, "null", 4) == 0) {
    p += 4;
  } else if (std::strncmp(text + p, "false", 5) == 0) {
    p += 5;
  } else if (ch == '[' || ch == '{') {
    // Brackets of the same kind are counted; brackets inside strings are not
    // (a message such as "bad record }" must not end the object early), and
    // the end of the text is malformed.
    const char close = ch == '[' ? ']' : '}';
    int depth = 0;
    for (;;) {
      const char c = text[p];
      if (c == '\0') return 0;
      if (c == '"') {
        if (!skip_string(text, p)) return 0;
        continue;
      }
      if (c == ch) ++depth;
      if (c == close && --depth == 0) {
        ++p;
        break;
      }
      ++p;
    }
  } else {
    return 0;
  }
  position = p;
  return 1;
}

}  // namespace kestrix
