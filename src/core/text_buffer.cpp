#include "core/text_buffer.h"

#include <cstring>
#include <new>

#include "core/encoding.h"

namespace kestrix {

int text_buffer_init(TextBuffer& buffer, size_t capacity) {
  if (capacity == 0) capacity = 1;
  buffer.data.reset(new (std::nothrow) char[capacity]());
  buffer.capacity = buffer.data ? capacity : 0;
  buffer.length = 0;
  buffer.line_length = 0;
  buffer.line[0] = '\0';
  return buffer.data ? 0 : -1;
}

int text_buffer_append_line(TextBuffer& buffer) {
  if (!buffer.data) return -1;
  // The staging line holds at most 255 characters; never read past it.
  const size_t line =
      buffer.line_length < sizeof buffer.line ? buffer.line_length : sizeof buffer.line - 1;
  const size_t needed = buffer.length + line + 1;
  if (needed >= buffer.capacity) {
    // Doubling once is not enough when a writer starts small: double until
    // the line and its NUL fit.
    size_t capacity = buffer.capacity ? buffer.capacity : 1;
    while (needed >= capacity) capacity *= 2;
    std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]());
    if (!grown) {
      buffer.data.reset();
      buffer.capacity = 0;
      buffer.length = 0;
      return -1;
    }
    std::memcpy(grown.get(), buffer.data.get(), buffer.length);
    buffer.data = std::move(grown);
    buffer.capacity = capacity;
  }
  std::memcpy(buffer.data.get() + buffer.length, buffer.line, line);
  buffer.length += line;
  buffer.data[buffer.length] = '\0';
  return 0;
}

int text_buffer_append(TextBuffer& buffer, std::string_view text) {
  // Cut on a character boundary.
  const size_t n = utf8_truncate(text, sizeof buffer.line - 1).size();
  std::memcpy(buffer.line, text.data(), n);
  buffer.line[n] = '\0';
  buffer.line_length = n;
  return text_buffer_append_line(buffer);
}

std::string_view text_buffer_text(const TextBuffer& buffer) {
  return buffer.data ? std::string_view(buffer.data.get(), buffer.length) : std::string_view();
}

void text_buffer_free(TextBuffer& buffer) {
  buffer.data.reset();
  buffer.capacity = 0;
  buffer.length = 0;
}

}  // namespace kestrix
