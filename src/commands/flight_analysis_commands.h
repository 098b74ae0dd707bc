// The Misc menu's settings of the analysis: the loop flight gap of the
// optimiser and the gap time of the Split Log step, each a small dialog with
// its check and its boxes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/messages.h"

namespace kestrix {

// Dialog 152 "Loop flight gap distance". The edit (at most 79 characters)
// starts with `text`; on OK the dialog calls loop_gap_dialog_accept with the
// edit's text and, while that returns false, shows loop_gap_dialog_text()
// again and stays open. The answer is 0 after OK, -1 after Cancel or closing.
struct LoopGapDialog {
  using Answer = int;
  WindowHandle owner = nullptr;
  std::string text;  // LoopFlightGap, "%d"
  Answer cancelled() const { return -1; }
};

inline constexpr const char* kLoopGapCaption = "Loop flight gap distance";
inline constexpr const char* kLoopGapText1 =
    "Set the maximum allowable loop flight gap distance in meters, e.g. 2 x 400m = 800m.";
inline constexpr const char* kLoopGapText2 =
    "Setting the value to zero disables the out-and-return and triangle optimisation "
    "calculation.";
inline constexpr size_t kLoopGapEditLimit = 79;  // characters

std::string loop_gap_dialog_text();
// An empty edit gives "Missing input", a text that is no unsigned number
// "Bad input" (error boxes captioned "Set gap distance"); a good number
// becomes LoopFlightGap.
bool loop_gap_dialog_accept(WindowHandle owner, std::string_view text);

// The Misc menu command "Set loop flight gap". Returns the dialog's answer.
int cmd_loop_gap(WindowHandle owner);

// Dialog 141 "Set Track Gap Time" (label "Minutes"). The edit starts with
// `text`; on OK the dialog calls gap_time_dialog_accept with the edit's text
// and stays open while that returns false. The answer is 0 after OK, -1 after
// Cancel or closing.
struct GapTimeDialog {
  using Answer = int;
  WindowHandle owner = nullptr;
  std::string text;  // TrackGapTime in minutes, "%d"
  Answer cancelled() const { return -1; }
};

inline constexpr const char* kGapTimeCaption = "Set Track Gap Time";
inline constexpr const char* kGapTimeLabel = "Minutes";
inline constexpr size_t kGapTimeEditLimit = 19;  // characters

// TrackGapTime in minutes as the edit shows it.
std::string gap_time_dialog_text();
// An unsigned number of minutes becomes TrackGapTime (seconds) and the dialog
// may end; an empty edit, a text that is no number, or a number of minutes
// whose seconds do not fit the setting changes nothing and keeps it open.
bool gap_time_dialog_accept(std::string_view text);

// The Misc menu command "Set track &gap filter time".
void cmd_gap_time(WindowHandle owner);

}  // namespace kestrix
