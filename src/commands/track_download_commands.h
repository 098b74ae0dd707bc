// The current track log's commands: download, erase and flight-list
// download on an instrument, the completion that installs a downloaded track
// (filters, raw instrument texts), the freeing of the track and the filter
// settings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/filters.h"
#include "core/messages.h"
#include "core/records.h"
#include "device/job_runner.h"

namespace kestrix {

// The families whose downloads deliver the instrument's own IGC text, and
// the one that delivers the raw Top Navigator log.
bool track_source_keeps_igc_text(int32_t track_source);
bool track_source_keeps_top_navigator_log(int32_t track_source);
// The variant of the pilot-ID upload that follows a competition download
// (TrackProtocol, TrackVariant): the Digifly instruments are answered as the
// same instrument (its speed and waypoint types) in their competition set,
// which the check reads back; every other family takes 0.
int32_t pilot_id_upload_variant(int32_t protocol, int32_t download_variant);

// The message the main window gets when a job ends: whom the end concerns,
// and whether the job succeeded (its result was installed).
enum class JobEndFor { kCommandLine, kCompetition };
struct JobEndMessage {
  JobEndFor for_whom = JobEndFor::kCommandLine;
  bool success = false;
};
// Queues the message for the GUI thread.
void post_job_message(JobEndMessage message);

// What the window does at these commands' moments; the user interface
// installs them (an empty one does nothing).
struct TrackCommandHooks {
  // Shows the track-log view (refreshed).
  std::function<void(WindowHandle owner)> show_track_log;
  // A job's end message, on the GUI thread.
  std::function<void(const JobEndMessage& message)> job_ended;
  // The rows selected in the track-log view, in order.
  std::function<std::vector<int>()> selected_track_rows;
  // The check mark of a menu item.
  std::function<void(int menu_id, bool checked)> set_check;
};
TrackCommandHooks& track_command_hooks();

int cmd_track_download(WindowHandle owner, int32_t protocol, int32_t variant);
void cmd_track_erase(WindowHandle owner, int32_t protocol, int32_t variant);
int flightlist_download_start(WindowHandle owner, int32_t protocol, int32_t variant);

// The completion callbacks; called on the worker thread.
void track_download_done(GpsJob& job, const DownloadFilters& filters);
void flightlist_download_done(GpsJob& job);

void free_track_log();

// The filter toggles and the vario filter dialog.
void cmd_toggle_filters_during_download(WindowHandle owner);
void cmd_toggle_speed_filter(WindowHandle owner);
void cmd_toggle_timestamp_filter(WindowHandle owner);
void cmd_toggle_fai_rule(WindowHandle owner);
// The vario filter dialog's OK: 0 with VarioFilter set from the edit's
// text, -1 after "Bad input" (the dialog stays open).
int vario_filter_accept(WindowHandle dialog, const std::string& text);

}  // namespace kestrix
