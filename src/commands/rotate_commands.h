// The Misc menu's "Rotate Track": moves the selected track points on the
// sphere so that a chosen start lies at 0, 0 and a chosen end on the equator
// east of it; the rotated points become the track.
#pragma once

#include <array>
#include <string>

#include "core/geodesy.h"
#include "core/messages.h"

namespace kestrix {

// The reference positions, kept for the next use of the dialog in this run.
extern GeoSemi RotateStart;
extern GeoSemi RotateEnd;
// Puts both back to their start-up values.
void rotate_track_reset();

inline constexpr size_t kRotateEditLimit = 79;  // characters
// Start latitude, start longitude, end latitude, end longitude (edits 1353,
// 1354, 1356, 1357).
using RotateTrackFields = std::array<std::string, 4>;

// Dialog 134 "Rotate Track". OK calls rotate_track_dialog_accept with the
// edits and stays open while it returns false. The answer is 0 after OK
// (new positions stored), -1 after Cancel or closing.
struct RotateTrackDialog {
  using Answer = int;
  WindowHandle owner = nullptr;
  RotateTrackFields fields;
  Answer cancelled() const { return -1; }
};

inline constexpr const char* kRotateDialogCaption = "Rotate Track";
inline constexpr const char* kRotateDialogText1 =
    "Select the vector determined by the start and end positions. This vector is rotated so "
    "that the start position is placed at latitude 0, longitude 0. The vector is then rotated "
    "so that it is placed along the equator and with direction eastwards.";
inline constexpr const char* kRotateDialogText2 =
    "The selected track is then moved using the same rotation constants.";

// The stored positions as the edits show them.
RotateTrackFields rotate_track_dialog_fields();
// Checks the four edits in order ("Missing start latitude input", "Bad start
// latitude input", ... the end, "Positions are too close", and a start at a
// pole or an end opposite the start); each failure is an error box
// captioned "Decode position". Good input is stored.
bool rotate_track_dialog_accept(WindowHandle owner, const RotateTrackFields& fields);

// "Rotate Track". 0 after the track was replaced, -1 otherwise.
int cmd_track_rotate(WindowHandle owner);

}  // namespace kestrix
