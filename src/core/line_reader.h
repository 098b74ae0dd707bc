// Numbered lines of a text file or an instrument's reply.
//
// LF ends a line. A last line without its LF is read like any other, so
// nothing at the end of a file is lost; a text that ends in LF has no empty
// line after it. How a CR is treated is the reader's choice (see CrRule).
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrix {

enum class CrRule {
  kStripTrailing,  // one CR just before the LF (or at the text's end) is dropped
  kEndsLine,       // a CR ends the line; what follows it up to the LF is dropped
};

class LineReader {
 public:
  explicit LineReader(std::string_view text, CrRule rule = CrRule::kStripTrailing)
      : text_(text), rule_(rule) {}

  // The next line, without its end; false after the last one.
  bool next(std::string_view& line);
  // The number of the line `next` gave last (1 for the first line).
  int line_number() const { return line_number_; }
  // Where the line `next` gave last starts in the text.
  size_t line_offset() const { return line_offset_; }
  // Where the next line starts (the text's size after the last one).
  size_t offset() const { return pos_; }

 private:
  std::string_view text_;
  CrRule rule_;
  size_t pos_ = 0;
  size_t line_offset_ = 0;
  int line_number_ = 0;
};

}  // namespace kestrix
