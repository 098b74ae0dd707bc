#include "core/line_reader.h"

namespace kestrix {

bool LineReader::next(std::string_view& line) {
  if (pos_ >= text_.size()) return false;
  const size_t lf = text_.find('\n', pos_);
  const size_t end = lf == std::string_view::npos ? text_.size() : lf;
  line = text_.substr(pos_, end - pos_);
  if (rule_ == CrRule::kEndsLine) {
    line = line.substr(0, line.find('\r'));
  } else if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  line_offset_ = pos_;
  pos_ = lf == std::string_view::npos ? text_.size() : lf + 1;
  ++line_number_;
  return true;
}

}  // namespace kestrix
