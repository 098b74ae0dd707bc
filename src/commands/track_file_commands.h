// The commands that move the current track log between the program and
// files or the clipboard: Open log, Save log As, the two clipboard copies,
// and the step that copies the points selected in the track-log view.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/file_dialogs.h"
#include "core/messages.h"
#include "core/records.h"
#include "formats/track_formats.h"

namespace kestrix {

inline constexpr const char* kTrackOpenCaption = "Read track log";
inline constexpr const char* kTrackSaveCaption = "Save track log";
inline constexpr const char* kClipboardCaption = "Copy track to clip board";

// Menu 40117 "&Open log" (Ctrl+O).
void cmd_track_open(WindowHandle owner);
// Menu 40116 "Save log &As...".
void cmd_track_save_as(WindowHandle owner);
// Ctrl+C (first_only 0: every selected point) and Ctrl+Alt+F (first_only 1:
// the first selected point in degrees, minutes and seconds).
void cmd_track_copy_to_clipboard(WindowHandle owner, int first_only);

// Copies the points selected in the track-log view, in log order, and lets
// the person choose one part when they span time gaps (Split Log). The
// number of points; 0 when none is selected or the choice was cancelled; -1
// when there is no memory for the copy.
int track_collect_selected_points(WindowHandle owner, TrackLog& points);
// The selected points, or 0 / -1 after the box that says why there are none
// ("No position(s) selected" captioned `caption`, or the system's
// "Track log memory allocation").
int collect_selected_or_say(WindowHandle owner, const char* caption, TrackLog& points);

// The vario filter on a copy of points, with the box that tells how many it
// removed (under `caption`).
void track_vario_filter_and_tell(WindowHandle owner, const char* caption, TrackLog& points);

// The filters of Open log (or Save log As): first every format's own
// "<description> files (*<extension>)", then every format again with "*.*".
// `rows` are the offered formats in their order.
std::vector<FileDialogFilter> track_dialog_filters(const std::vector<const TrackFormat*>& rows);
// The dialog's filter index for a stored setting (a format's open_index or
// save_index); 1 for 0 or a value that names no offered row.
int track_dialog_filter_for_setting(const std::vector<const TrackFormat*>& rows, uint32_t setting,
                                    int TrackFormat::*index);
// The row of a filter index (either of its two filters); null beyond them.
const TrackFormat* track_dialog_format(const std::vector<const TrackFormat*>& rows,
                                       int filter_index);

// The clipboard texts. Every point: one line per point, "date, time,
// latitude, longitude, altitude, speed\r\n"; first only: "d mm ss, d mm ss,
// altitude" with no line end.
std::string track_clipboard_text(std::span<const TrackPoint> points, bool first_only);

// The clipboard for the bridge: true when the text was put there.
struct ClipboardRequest {
  using Answer = bool;
  std::string text;
  WindowHandle owner = nullptr;
  Answer cancelled() const { return false; }
};

// Dialog 143 "New Track Log": the current and the new track's first and last
// times and durations; "&Overwrite" 0, "&Append" 1, "&Cancel" or closing 2.
struct TrackSpanTexts {
  std::string first;     // "%d-%02d-%02d  %02d:%02d:%02d"
  std::string last;      // the same
  std::string duration;  // "%02d:%02d:%02d", the hours not limited
};
TrackSpanTexts track_span_texts(std::span<const TrackPoint> points);

inline constexpr int kNewTrackOverwrite = 0;
inline constexpr int kNewTrackAppend = 1;
inline constexpr int kNewTrackCancel = 2;
struct NewTrackLogDialog {
  using Answer = int;
  WindowHandle owner = nullptr;
  TrackSpanTexts current;
  TrackSpanTexts next;
  Answer cancelled() const { return kNewTrackCancel; }
};

}  // namespace kestrix
