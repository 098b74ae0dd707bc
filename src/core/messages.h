// The program's six message boxes. Each carries its own caption and text, so
// boxes raised on several threads at once share nothing. They reach the
// person through the user-interface bridge (core/ui_bridge.h): the GUI thread
// shows the box while the asking thread waits.
//
// With a command line whose window is hidden nobody can answer: the reporting
// boxes (error, information, warning) return at once, and the questions
// return their safe answer (the closing answer) without asking.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/command_line_session.h"

namespace kestrix {

// The owner window of a box; callers outside the user interface pass nullptr.
using WindowHandle = void*;

// Box results.
inline constexpr int MSG_CLOSED = 0;  // a reporting box closed without OK
inline constexpr int MSG_OK = 1;
inline constexpr int MSG_CANCEL = 2;
inline constexpr int MSG_YES = 6;
inline constexpr int MSG_NO = 7;

enum MessageBoxKind : int {
  MSG_KIND_ERROR = 0,
  MSG_KIND_INFO = 1,
  MSG_KIND_WARNING = 2,
  MSG_KIND_OK_CANCEL = 3,
  MSG_KIND_YES_NO = 4,
  MSG_KIND_YES_NO_CANCEL = 5,
};

// At most this many characters of a caption or a text are shown.
inline constexpr size_t kMessageTextMaxChars = 99;

// One box for the bridge. The handler answers with the button pressed
// (MSG_OK, MSG_CANCEL, MSG_YES, MSG_NO), or the closing answer when the box
// was closed with the window's close button.
struct MessageBoxRequest {
  using Answer = int;
  MessageBoxKind kind = MSG_KIND_ERROR;
  std::string caption;  // already cut to 99 characters
  std::string text;     // already cut to 99 characters
  WindowHandle owner = nullptr;
  Answer cancelled() const;  // the closing answer of this kind
};

// The answer when a box of this kind is closed: 0 for the reporting boxes,
// Cancel for OK/Cancel and Yes/No/Cancel, No for Yes/No.
int message_box_close_answer(MessageBoxKind kind);

// The first max_chars characters of text, cut on a character boundary.
std::string message_box_cut_text(std::string_view text, size_t max_chars = kMessageTextMaxChars);

// text may be nullptr (an empty text is shown).
int msg_error(WindowHandle owner, const char* text, const char* caption);
int msg_info(WindowHandle owner, const char* text, const char* caption);
int msg_warning(WindowHandle owner, const char* text, const char* caption);
int msg_ok_cancel(WindowHandle owner, const char* text, const char* caption);
int msg_yes_no(WindowHandle owner, const char* text, const char* caption);
int msg_yes_no_cancel(WindowHandle owner, const char* text, const char* caption);

// The same with std::string texts.
inline int msg_error(WindowHandle owner, const std::string& text, const std::string& caption) {
  return msg_error(owner, text.c_str(), caption.c_str());
}
inline int msg_info(WindowHandle owner, const std::string& text, const std::string& caption) {
  return msg_info(owner, text.c_str(), caption.c_str());
}
inline int msg_warning(WindowHandle owner, const std::string& text, const std::string& caption) {
  return msg_warning(owner, text.c_str(), caption.c_str());
}
inline int msg_ok_cancel(WindowHandle owner, const std::string& text, const std::string& caption) {
  return msg_ok_cancel(owner, text.c_str(), caption.c_str());
}
inline int msg_yes_no(WindowHandle owner, const std::string& text, const std::string& caption) {
  return msg_yes_no(owner, text.c_str(), caption.c_str());
}
inline int msg_yes_no_cancel(WindowHandle owner, const std::string& text,
                             const std::string& caption) {
  return msg_yes_no_cancel(owner, text.c_str(), caption.c_str());
}

// The system's text for an error number (errno), shown by msg_error with the
// caption; an error number the system has no text for shows an empty text.
int msg_system_error(WindowHandle owner, const char* caption, int error_code);
inline int msg_system_error(WindowHandle owner, const std::string& caption, int error_code) {
  return msg_system_error(owner, caption.c_str(), error_code);
}
// The system's text for an error number, empty when it has none.
std::string system_error_text(int error_code);

// Where a box (or another dialog) opens when the command line gives a
// position. No value: leave it where the system places it (no command line,
// or POSX or POSY zero). Sizes in pixels.
struct DialogPosition {
  int x = 0;
  int y = 0;
  bool operator==(const DialogPosition&) const = default;
};
std::optional<DialogPosition> dialog_move_to_cmdline_position(const CommandLineSession* session,
                                                              int dialog_width, int screen_width,
                                                              int screen_height,
                                                              int caption_height);

}  // namespace kestrix
