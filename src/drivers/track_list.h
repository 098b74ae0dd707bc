// The choice of tracks on instruments that hold several flights, made on the
// driver's worker thread: the Track List dialog (run by the GUI thread while
// the worker waits), the choice from the command line's TRACK numbers, the
// flight-list text for the command line and the remaining-time estimate of
// long transfers.
//
// Slot i of the job's track list is in use when track_start_time[i] is not
// zero; the person sees it as track number i + 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/job_runner.h"

namespace kestrix {

// One row of the Track List dialog.
struct TrackListRow {
  int slot = 0;
  std::string text;  // "01   2023-07-14   10:05:00   1:05:03"
};

// What the dialog's buttons mean.
enum TrackListButton : int {
  TRACK_LIST_CANCEL = 0,
  TRACK_LIST_OK = 1,   // the selected rows
  TRACK_LIST_ALL = 2,  // every row
};

struct TrackListChoice {
  TrackListButton button = TRACK_LIST_CANCEL;
  std::vector<int> selected_rows;  // row indices, for OK
};

// The Track List dialog for the bridge. The first row starts selected.
struct TrackListRequest {
  using Answer = TrackListChoice;
  std::string title;  // "Track List (PORT, MODEL)"
  std::vector<TrackListRow> rows;
  void* owner = nullptr;
  Answer cancelled() const { return TrackListChoice{}; }
};

inline constexpr const char* kTrackListNote =
    "Multiple track selection is not available on all GPS types.";
inline constexpr size_t kFlightListTextCapacity = 8925;  // bytes with the terminating NUL

// The rows of the used slots in slot order.
std::vector<TrackListRow> track_list_rows(const GpsJob& job);
std::string track_list_row_text(int slot, uint32_t start_time, uint32_t duration);
std::string track_list_title(const std::string& port_name, const std::string& model);

// Turns the dialog's answer into the job's selection mask: 1 when tracks were
// chosen, 0 when cancelled or nothing was chosen (the mask is then left alone).
int track_list_apply_choice(GpsJob& job, const std::vector<TrackListRow>& rows,
                            const TrackListChoice& choice);

// Runs the dialog (through the bridge) and applies its answer: 1 / 0.
int track_list_dialog_open(GpsJob& job);

// 0 with the mask set from the command line's TRACK numbers; -1 without a
// command line or without TRACK numbers.
int track_select_from_command_line(GpsJob& job);

// The choice of a track download: the command line's TRACK numbers, or
// else the Track List dialog. 0 with tracks chosen, -1 when cancelled.
int track_choose(GpsJob& job);

// Builds the flight-list text into job.flight_list_text. 0, or -1 when no slot
// is in use (the text then holds only its first line).
int flightlist_build_text(GpsJob& job);

// The flight-list job's step after the list was read: with a command line
// the flight-list text (its result), otherwise the Track List dialog shown
// for viewing only (0).
int flightlist_deliver(GpsJob& job);

// Seconds left, 0 to 5999, at tick now_ms; the other form reads the tick count.
int download_time_remaining(const GpsJob& job, uint32_t now_ms);
int download_time_remaining(const GpsJob& job);

}  // namespace kestrix
