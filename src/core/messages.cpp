#include "core/messages.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/program_state.h"
#include "core/ui_bridge.h"

namespace kestrix {

namespace {

// The length of the UTF-8 sequence that starts with lead, 1 for a byte that
// cannot start one (it is then taken as one character on its own).
size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

// The answers a box of this kind can give; anything else a handler returns
// counts as closing the box.
bool is_valid_answer(MessageBoxKind kind, int answer) {
  switch (kind) {
    case MSG_KIND_ERROR:
    case MSG_KIND_INFO:
    case MSG_KIND_WARNING:
      return answer == MSG_OK || answer == MSG_CLOSED;
    case MSG_KIND_OK_CANCEL:
      return answer == MSG_OK || answer == MSG_CANCEL;
    case MSG_KIND_YES_NO:
      return answer == MSG_YES || answer == MSG_NO;
    case MSG_KIND_YES_NO_CANCEL:
      return answer == MSG_YES || answer == MSG_NO || answer == MSG_CANCEL;
  }
  return false;
}

// A box that nobody can see still tells an unattended caller's log why:
// "caption: text" as one line on standard error.
void box_to_standard_error(const char* text, const char* caption) {
  std::string line = caption && *caption ? std::string(caption) + ": " : std::string();
  line += text ? text : "";
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int show_box(MessageBoxKind kind, WindowHandle owner, const char* text, const char* caption) {
  // Nobody can answer a hidden command line: reporting boxes stay silent and
  // questions take their safe answer without waiting.
  if (command_line_hidden() || ui_nobody_present()) {
    box_to_standard_error(text, caption);
    if (command_line_hidden()) return message_box_close_answer(kind);
  }
  MessageBoxRequest request;
  request.kind = kind;
  request.owner = owner;
  request.caption = message_box_cut_text(caption ? caption : "");
  request.text = message_box_cut_text(text ? text : "");
  int answer = ui_ask(request);
  if (!is_valid_answer(kind, answer)) return message_box_close_answer(kind);
  return answer;
}

}  // namespace

int message_box_close_answer(MessageBoxKind kind) {
  switch (kind) {
    case MSG_KIND_ERROR:
    case MSG_KIND_INFO:
    case MSG_KIND_WARNING:
      return MSG_CLOSED;
    case MSG_KIND_OK_CANCEL:
    case MSG_KIND_YES_NO_CANCEL:
      return MSG_CANCEL;
    case MSG_KIND_YES_NO:
      return MSG_NO;
  }
  return MSG_CLOSED;
}

MessageBoxRequest::Answer MessageBoxRequest::cancelled() const {
  return message_box_close_answer(kind);
}

std::string message_box_cut_text(std::string_view text, size_t max_chars) {
  size_t pos = 0;
  size_t chars = 0;
  while (pos < text.size() && chars < max_chars) {
    size_t length = utf8_sequence_length(static_cast<unsigned char>(text[pos]));
    if (pos + length > text.size()) length = text.size() - pos;
    // A truncated or malformed sequence: take its lead byte alone.
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[pos + k]) & 0xC0) != 0x80) {
        length = 1;
        break;
      }
    }
    pos += length;
    ++chars;
  }
  return std::string(text.substr(0, pos));
}

int msg_error(WindowHandle owner, const char* text, const char* caption) {
  return show_box(MSG_KIND_ERROR, owner, text, caption);
}
int msg_info(WindowHandle owner, const char* text, const char* caption) {
  return show_box(MSG_KIND_INFO, owner, text, caption);
}
int msg_warning(WindowHandle owner, const char* text, const char* caption) {
  return show_box(MSG_KIND_WARNING, owner, text, caption);
}
int msg_ok_cancel(WindowHandle owner, const char* text, const char* caption) {
  return show_box(MSG_KIND_OK_CANCEL, owner, text, caption);
}
int msg_yes_no(WindowHandle owner, const char* text, const char* caption) {
  return show_box(MSG_KIND_YES_NO, owner, text, caption);
}
int msg_yes_no_cancel(WindowHandle owner, const char* text, const char* caption) {
  return show_box(MSG_KIND_YES_NO_CANCEL, owner, text, caption);
}

std::string system_error_text(int error_code) {
  // strerrordesc_np gives no text (rather than "Unknown error N") for a
  // number the system does not know.
  const char* text = strerrordesc_np(error_code);
  return text ? std::string(text) : std::string();
}

int msg_system_error(WindowHandle owner, const char* caption, int error_code) {
  std::string text = system_error_text(error_code);
  return msg_error(owner, text.c_str(), caption);
}

std::optional<DialogPosition> dialog_move_to_cmdline_position(const CommandLineSession* session,
                                                              int dialog_width, int screen_width,
                                                              int screen_height,
                                                              int caption_height) {
  if (!session || session->window_x == 0 || session->window_y == 0) return std::nullopt;
  // In 64 bits: the positions come from the command line and may be extreme.
  const int64_t pos_x = session->window_x;
  const int64_t pos_y = session->window_y;
  int64_t x = pos_x;
  int64_t y = pos_y;
  if (pos_x + dialog_width <= 6) x = 7 - static_cast<int64_t>(dialog_width);
  if (pos_x > static_cast<int64_t>(screen_width) - 5) x = static_cast<int64_t>(screen_width) - 5;
  if (pos_y + caption_height <= 4) y = 5 - static_cast<int64_t>(caption_height);
  if (pos_y > static_cast<int64_t>(screen_height) - 7) y = static_cast<int64_t>(screen_height) - 7;
  return DialogPosition{static_cast<int>(x), static_cast<int>(y)};
}

}  // namespace kestrix
