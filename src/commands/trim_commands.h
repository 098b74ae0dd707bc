// The Misc menu's track trim: cut the track to its flight, undo the last
// cut, and the dialog of the ten trim values.
#pragma once

#include <array>
#include <string>

#include "core/messages.h"

namespace kestrix {

// "Trim track": finds the flight (trim_find_range), asks, keeps a copy for
// the undo and keeps only the flight's points. 0 after a trim, -1 otherwise.
int cmd_trim_track(WindowHandle owner);
// "Undo trim track": puts back the track as it was before the last trim.
int cmd_trim_undo(WindowHandle owner);

inline constexpr size_t kTrimSetupFieldCount = 10;
inline constexpr size_t kTrimSetupEditLimit = 20;  // characters
using TrimSetupFields = std::array<std::string, kTrimSetupFieldCount>;

// Dialog 1494 "Trip track setup". The edits, in the order of the fields:
// 1495 start interval, 1496 start distance, 1497 takeoff speed, 1498 takeoff
// interval, 1499 takeoff adjust, 1500 sphere radius, 1501 sphere adjust,
// 1506 landing speed, 1507 landing interval, 1508 landing adjust. OK calls
// trim_setup_accept and stays open while it returns false; "Set default"
// calls trim_setup_defaults and refills the edits from trim_setup_fill_fields.
// The answer is 0 after OK, -1 after Cancel or closing.
struct TrimSetupDialog {
  using Answer = int;
  WindowHandle owner = nullptr;
  TrimSetupFields fields;
  Answer cancelled() const { return -1; }
};

inline constexpr const char* kTrimSetupCaption = "Trip track setup";
inline constexpr const char* kTrimSetupSections[4] = {
    "TAKEOFF LOCATION", "TAKEOFF TIME BASED ON SPEED", "TAKEOFF TIME BASED ON START SPHERE",
    "LANDING TIME BASED ON SPEED"};
inline constexpr const char* kTrimSetupDisableNotes[4] = {
    "Disable this by setting either to zero.", "Disable this by setting speed to zero.",
    "Disable this by setting radius to zero.", "Disable this by setting speed to zero."};

// The ten settings as the edits show them ("%d").
TrimSetupFields trim_setup_fill_fields();
// Reads the ten edits: 0 after storing all ten, or -k (nothing stored) for
// the first bad field k (1-based; an empty field is bad).
int trim_setup_read_fields(const TrimSetupFields& fields);
// Restores the defaults of all fourteen TrimTrack settings.
void trim_setup_defaults();
// OK of the dialog: trim_setup_read_fields, and after a bad field the box
// "Parameter %d error" (captioned "Check parameters"). True when stored.
bool trim_setup_accept(WindowHandle owner, const TrimSetupFields& fields);

// "Setup track trim". Returns the dialog's answer.
int cmd_trim_setup(WindowHandle owner);

}  // namespace kestrix
