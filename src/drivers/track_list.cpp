#include "drivers/track_list.h"

#include <cmath>
#include <cstdio>

#include "core/program_state.h"
#include "core/settings.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "drivers/driver_frame.h"

namespace kestrix {
namespace {

bool slot_used(const GpsJob& job, int slot) {
  return job.track_start_time[slot] != 0;
}

void clear_selection(GpsJob& job) {
  job.track_selection.fill(0);
}

}  // namespace

std::string track_list_row_text(int slot, uint32_t start_time, uint32_t duration) {
  SystemTime start;
  timestamp_to_systemtime(TimeStamp{start_time, 0}, start);
  char line[96];
  std::snprintf(line, sizeof line, "%02d   %d-%02d-%02d   %02d:%02d:%02d   %u:%02u:%02u", slot + 1,
                start.year, start.month, start.day, start.hour, start.minute, start.second,
                duration / 3600, duration / 60 % 60, duration % 60);
  return line;
}

std::string track_list_title(const std::string& port_name, const std::string& model) {
  return "Track List (" + port_name + ", " + model + ")";
}

std::vector<TrackListRow> track_list_rows(const GpsJob& job) {
  std::vector<TrackListRow> rows;
  for (int slot = 0; slot < kTrackListSlots; ++slot) {
    if (!slot_used(job, slot)) continue;
    rows.push_back(
        {slot, track_list_row_text(slot, job.track_start_time[slot], job.track_duration[slot])});
  }
  return rows;
}

int track_list_apply_choice(GpsJob& job, const std::vector<TrackListRow>& rows,
                            const TrackListChoice& choice) {
  std::vector<int> slots;
  if (choice.button == TRACK_LIST_ALL) {
    for (const TrackListRow& row : rows) slots.push_back(row.slot);
  } else if (choice.button == TRACK_LIST_OK) {
    for (int index : choice.selected_rows) {
      if (index >= 0 && index < static_cast<int>(rows.size())) slots.push_back(rows[index].slot);
    }
  }
  if (slots.empty()) return 0;
  clear_selection(job);
  for (int slot : slots) track_select(job, slot);
  return 1;
}

int track_list_dialog_open(GpsJob& job) {
  TrackListRequest request;
  request.title = track_list_title(PortName, job.instrument_model);
  request.rows = track_list_rows(job);
  request.owner = job.owner_window;
  // Nobody can answer a hidden command line: nothing is chosen.
  if (command_line_hidden()) return 0;
  TrackListChoice choice = ui_ask(request);
  return track_list_apply_choice(job, request.rows, choice);
}

int track_select_from_command_line(GpsJob& job) {
  if (!CommandLine || CommandLine->track_list[0] < 0) return -1;
  clear_selection(job);
  for (int32_t slot : CommandLine->track_list) {
    if (slot >= 0 && slot < kTrackListSlots && slot_used(job, slot)) track_select(job, slot);
  }
  return 0;
}

int track_choose(GpsJob& job) {
  if (track_select_from_command_line(job) == 0) return 0;
  return track_list_dialog_open(job) == 0 ? -1 : 0;
}

int flightlist_deliver(GpsJob& job) {
  if (CommandLine) return flightlist_build_text(job);
  track_list_dialog_open(job);
  return 0;
}

int flightlist_build_text(GpsJob& job) {
  // Lines end in a line feed; the NOTIFY file's delivery writes CR LF.
  const char* line_end = "\n";
  std::string text = "Flightlist:";
  text += line_end;
  bool any = false;
  for (int slot = 0; slot < kTrackListSlots; ++slot) {
    if (!slot_used(job, slot)) continue;
    any = true;
    SystemTime start;
    timestamp_to_systemtime(TimeStamp{job.track_start_time[slot], 0}, start);
    uint32_t duration = job.track_duration[slot];
    char line[96];
    std::snprintf(line, sizeof line, "%02d.%02d.%02d,%02d:%02d:%02d,%u:%02u:%02u%s", start.year,
                  start.month, start.day, start.hour, start.minute, start.second, duration / 3600,
                  duration / 60 % 60, duration % 60, line_end);
    text += line;
  }
  // The capacity holds the terminating NUL as well.
  if (text.size() > kFlightListTextCapacity - 1) text.resize(kFlightListTextCapacity - 1);
  job.flight_list_text = std::move(text);
  return any ? 0 : -1;
}

int download_time_remaining(const GpsJob& job, uint32_t now_ms) {
  constexpr int kMaximum = 5999;
  // Nothing received yet: there is no rate to go by (and no last point to read).
  if (job.count <= 0) return kMaximum;
  double elapsed_s = static_cast<uint32_t>(now_ms - job.progress_start_tick) / 1000.0;
  double left = 0;
  double done = 0;
  if (job.progress_total != 0) {
    left = static_cast<double>(job.progress_total) - job.count;
    done = job.count;
  } else {
    const TrackLog* points = std::any_cast<TrackLog>(&job.data);
    if (points == nullptr || points->size() < static_cast<size_t>(job.count)) return kMaximum;
    int64_t last = (*points)[job.count - 1].time.seconds;
    done = static_cast<double>(last - static_cast<int64_t>(job.progress_first_time));
    if (done == 0) return kMaximum;
    left = static_cast<double>(static_cast<int64_t>(job.progress_first_time) +
                               job.progress_duration - last);
    if (left < 0) left = 0;
  }
  double estimate = left * elapsed_s / done;
  if (!std::isfinite(estimate)) return kMaximum;
  if (estimate < 0) return 0;
  if (estimate > kMaximum) return kMaximum;
  return static_cast<int>(estimate);
}

int download_time_remaining(const GpsJob& job) {
  return download_time_remaining(job, tick_count_ms());
}

}  // namespace kestrix
