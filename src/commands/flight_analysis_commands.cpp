#include "commands/flight_analysis_commands.h"

#include <cstdint>

#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/ui_bridge.h"

namespace kestrix {

std::string loop_gap_dialog_text() {
  return std::to_string(LoopFlightGap);
}

bool loop_gap_dialog_accept(WindowHandle owner, std::string_view text) {
  bool blank = true;
  for (char c : text) blank = blank && c == ' ';
  if (blank) {
    msg_error(owner, "Missing input", "Set gap distance");
    return false;
  }
  int32_t metres = 0;
  if (parse_unsigned_int(text, metres) != 0) {
    msg_error(owner, "Bad input", "Set gap distance");
    return false;
  }
  LoopFlightGap = static_cast<uint32_t>(metres);
  return true;
}

int cmd_loop_gap(WindowHandle owner) {
  if (command_line_hidden()) return -1;
  LoopGapDialog dialog;
  dialog.owner = owner;
  dialog.text = loop_gap_dialog_text();
  return ui_ask(dialog);
}

std::string gap_time_dialog_text() {
  return std::to_string(TrackGapTime / 60);
}

bool gap_time_dialog_accept(std::string_view text) {
  bool blank = true;
  for (char c : text) blank = blank && c == ' ';
  if (blank) return false;
  int32_t minutes = 0;
  if (parse_unsigned_int(text, minutes) != 0) return false;
  // The setting holds seconds in 32 bits; more minutes than that would wrap.
  if (static_cast<uint64_t>(minutes) * 60 > UINT32_MAX) return false;
  TrackGapTime = static_cast<uint32_t>(minutes) * 60;
  return true;
}

void cmd_gap_time(WindowHandle owner) {
  if (command_line_hidden()) return;
  GapTimeDialog dialog;
  dialog.owner = owner;
  dialog.text = gap_time_dialog_text();
  ui_ask(dialog);
}

}  // namespace kestrix
