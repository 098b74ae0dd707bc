// Cleaning a track log in place: the spike filter driven by the track's own
// speed distribution, the vario filter, the time-order functions, and the
// Split Log step that cuts a log at time gaps and keeps the pieces the user
// picks. Every function works on the caller's array and never reallocates
// it: dropping a point moves the later points down, and the new count comes
// back to the caller, who shortens the array.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "core/records.h"

namespace kestrix {

// The spike filter. Below 20 points, or when nothing is dropped, the count
// comes back unchanged. It anchors on the longest stretch of slow legs, so a
// cluster of fixes logged at one spot before the receiver had a fix does not
// decide what the flight is. A track without 10 consecutive slow legs (no
// stable stretch to anchor on) is left as it was.
int32_t track_speed_filter(TrackPoint* points, int32_t count);

// Drops points whose climb or sink rate against the last kept point reaches
// VarioFilter m/s, and points that repeat the kept point's time. Returns the
// number dropped and lowers `count` by it; 0 below 2 points or with the filter
// off (VarioFilter 0).
int32_t track_vario_filter(TrackPoint* points, int32_t& count);
// The same with the limit given (m/s; 0: off).
int32_t track_vario_filter(TrackPoint* points, int32_t& count, uint32_t limit);

// The filters a download applies, as the settings held them when the job
// started (a worker never reads the settings the menu changes).
struct DownloadFilters {
  bool enabled = false;    // DownloadFilter
  bool timestamp = false;  // TimestampFilter
  bool speed = false;      // LogFilter
  uint32_t vario = 0;      // VarioFilter, m/s
};
// Reads them from the settings (on the GUI thread).
DownloadFilters download_filters_from_settings();
// Applies them (nothing unless `enabled`); returns the number of points removed.
int track_apply_download_filters(TrackLog& points, const DownloadFilters& filters);

// Counts the points whose time is earlier than the latest time before them;
// `first_index` gets the index of the first such point (0 when none).
int32_t track_count_time_reversals(const TrackPoint* points, int32_t count, int32_t& first_index);

// Keeps the first point and every point not earlier than the last kept one
// (equal times are kept); returns the new count.
int32_t track_drop_time_reversals(TrackPoint* points, int32_t count);

// One piece of a log between time gaps.
struct SplitPart {
  int32_t first_index = 0;
  int32_t last_index = 0;
  int32_t keep = 0;
};

inline constexpr int32_t kSplitPartMax = 100;

// The parts found by the last track_split_by_gaps call; its dialog reads them.
extern std::array<SplitPart, kSplitPartMax> SplitPartTable;
extern int32_t SplitPartCount;

// Dialog 140 "Split Log". The list shows one line per part, the newest part
// first and preselected. The answer is the part numbers (indices into
// SplitPartTable) the user selected; nothing when the dialog was cancelled or
// closed. OK with no line selected does not end the dialog.
struct SplitLogDialog {
  using Answer = std::optional<std::vector<int32_t>>;
  WindowHandle owner = nullptr;
  std::string title;                // "Split track (%s)" or "Split track (%s, %s)"
  std::vector<std::string> lines;   // the list, newest part first
  std::vector<int32_t> line_parts;  // the part number shown on each line
  Answer cancelled() const { return std::nullopt; }
};

inline constexpr const char* kSplitLogCaption = "Split Log";
inline constexpr const char* kSplitLogPrompt = "Select the part(s) to save.";
inline constexpr const char* kSplitLogNote = "The track contains several parts.";

// Cuts the log where the time rises by more than TrackGapTime seconds or a
// point starts a recorded segment, and keeps the parts the user chooses, moved
// together in log order. Returns the new count: unchanged with one part, with
// the command line's NOSPLIT, and with a hidden command line (nobody can
// choose, so every part is kept); 0 when the user cancels.
int32_t track_split_by_gaps(WindowHandle owner, TrackPoint* points, int32_t count);

// The texts of the Split Log dialog for the current SplitPartTable.
std::string split_log_title();
std::string split_log_line(const TrackPoint* points, const SplitPart& part);

}  // namespace kestrix
