// The command line's tokenizer and the rebuilding of one text from the
// program's arguments.
#include "automation/cmdline.h"
#include "automation/cmdline_text.h"

namespace kestrix {

using namespace cmdline_detail;

// ---- Tokenizer ----

int cmdline_tokenize_char(CommandLineSession& r, char c) {
  switch (r.token_state) {
    case 0:
      if (c == '\0' || is_blank(c)) return 0;
      if (c == '/') {
        r.token_state = 1;
        r.key.clear();
        r.value.clear();
        r.token_length = 0;
        r.value_too_long = 0;
        return 0;
      }
      return -1;
    case 1:
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c == '\0' || is_blank(c)) {
        r.token_state = 0;
        return 1;
      }
      if (c == '=') {
        r.token_state = 2;
        r.token_length = 0;
        return 0;
      }
      if (r.token_length < kCommandLineKeyChars) {
        r.key.push_back(c);
        ++r.token_length;
      }
      return 0;
    case 2:
    case 3:
      if (r.token_state == 2) {
        if (c == '\0' || is_blank(c)) {
          r.token_state = 0;
          return 1;
        }
        if (c == '"' && r.value.empty() && !r.value_too_long) {
          r.token_state = 3;
          return 0;
        }
      } else if (c == '"' || c == '\0') {
        r.token_state = 0;
        return 1;
      }
      // Characters beyond the limit mark the value as too long; the option
      // that reads it refuses it rather than use a cut name.
      if (r.value_too_long) return 0;
      if (!is_continuation(c) || r.value.empty()) {
        if (r.token_length >= kCommandLineValueChars) {
          r.value_too_long = 1;
          return 0;
        }
        ++r.token_length;
      }
      r.value.push_back(c);
      return 0;
    default:
      return -1;
  }
}

// ---- The program's arguments ----

std::string cmdline_text_from_arguments(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    // An empty argument is no item; kept, it would add a leading blank that
    // turns the whole text into a file name.
    if (argument.empty()) continue;
    if (!text.empty()) text.push_back(' ');
    const size_t equals = argument.find('=');
    if (!argument.empty() && argument.front() == '/' && equals != std::string::npos) {
      const std::string_view value = std::string_view(argument).substr(equals + 1);
      if (value.find(' ') != std::string_view::npos && (value.empty() || value.front() != '"')) {
        text.append(argument, 0, equals + 1);
        text.push_back('"');
        text.append(value);
        text.push_back('"');
        continue;
      }
    }
    text.append(argument);
  }
  return text;
}

}  // namespace kestrix
