// The command line's tokenizer and the rebuilding of one text from the
// program's arguments.
#include "automation/cmdline.h"
#include "automation/cmdline_text.h"

namespace kestrix {

using namespace cmdline_detail;

// ---- Tokenizer ----

namespace {

// One character of a value. Characters beyond the limit mark the value as
// too long; the option that reads it refuses it rather than use a cut name.
void append_value_char(CommandLineSession& r, char c) {
  if (r.value_too_long) return;
  if (!is_continuation(c) || r.value.empty()) {
    if (r.token_length >= kCommandLineValueChars) {
      r.value_too_long = 1;
      return;
    }
    ++r.token_length;
  }
  r.value.push_back(c);
}

}  // namespace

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
    case 4:
      // After a quote inside a quoted value: a second quote stands for one
      // quote character in the value (so a value may hold both a blank and
      // a quote); anything else closes the value and is read again.
      if (c == '"') {
        r.token_state = 3;
        append_value_char(r, c);
        return 0;
      }
      r.token_state = 0;
      return 2;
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
      } else if (c == '"') {
        r.token_state = 4;
        return 0;
      } else if (c == '\0') {
        // An opening quote that is never closed would swallow every later
        // item (EXIT among them): a mistake in the command line.
        return -1;
      }
      append_value_char(r, c);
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
        for (char c : value) {
          if (c == '"') text.push_back('"');  // doubled: one quote of the value
          text.push_back(c);
        }
        text.push_back('"');
        continue;
      }
    }
    text.append(argument);
  }
  return text;
}

}  // namespace kestrix
