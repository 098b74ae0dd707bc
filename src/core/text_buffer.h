// The growable buffer the file writers build their whole text in, one line
// at a time, before the text is written out.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace kestrix {

struct TextBuffer {
  std::unique_ptr<char[]> data;  // zero-filled heap block; null after a failed growth
  size_t capacity = 0;           // bytes in `data`
  size_t length = 0;             // bytes used, not counting the NUL behind them
  char line[256] = {};           // the staging line: at most 255 characters
  size_t line_length = 0;        // characters in the staging line
};

// Allocates a zero-filled block of `capacity` bytes (at least 1) and empties
// the buffer. 0 / -1 when the allocation fails.
int text_buffer_init(TextBuffer& buffer, size_t capacity);
// Appends the staging line and a NUL behind it. When the text would not fit,
// the data first moves into a new zero-filled block of twice the capacity,
// doubled again until it fits. When that allocation fails the data is freed,
// the pointer cleared and -1 returned (the writer reports its memory error).
int text_buffer_append_line(TextBuffer& buffer);
// Copies `text` into the staging line (cut to 255 bytes on a character
// boundary) and appends it.
int text_buffer_append(TextBuffer& buffer, std::string_view text);
// The text built so far.
std::string_view text_buffer_text(const TextBuffer& buffer);
// Frees the data.
void text_buffer_free(TextBuffer& buffer);

}  // namespace kestrix
