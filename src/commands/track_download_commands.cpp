#include "commands/track_download_commands.h"

#include <memory>
#include <utility>

#include "analysis/filters.h"
#include "core/menu_commands.h"
#include "core/messages.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "drivers/digifly/digifly_driver.h"

namespace kestrix {

bool track_source_keeps_igc_text(int32_t track_source) {
  switch (track_source) {
    case TRACK_SOURCE_FLYTEC:
    case TRACK_SOURCE_FLYMASTER:
    case TRACK_SOURCE_DSX:
    case TRACK_SOURCE_IQ_BASIC:
    case TRACK_SOURCE_DIGIFLY:
    case TRACK_SOURCE_SYRIDE:
      return true;
    default:
      return false;
  }
}

int32_t pilot_id_upload_variant(int32_t protocol, int32_t download_variant) {
  return protocol == PROTOCOL_DIGIFLY ? digifly_pilot_id_upload_variant(download_variant) : 0;
}

bool track_source_keeps_top_navigator_log(int32_t track_source) {
  return track_source == TRACK_SOURCE_TOP_NAVIGATOR;
}

TrackCommandHooks& track_command_hooks() {
  static TrackCommandHooks hooks;
  return hooks;
}

namespace {

void show_track_log(WindowHandle owner) {
  if (auto& show = track_command_hooks().show_track_log) show(owner);
}

}  // namespace

void post_job_message(JobEndMessage message) {
  gui_post([message] {
    if (auto& ended = track_command_hooks().job_ended) ended(message);
  });
}

int cmd_track_download(WindowHandle owner, int32_t protocol, int32_t variant) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", "Download track log");
    return -1;
  }
  if (!CurrentTrack.empty() && !TrackSaved && !CommandLine) {
    if (msg_ok_cancel(owner, "Continue without saving current track log ?", "Unsaved track log") !=
        MSG_OK)
      return -1;
  }
  free_track_log();
  if (!(CommandLine && CommandLine->exit_when_done)) show_track_log(owner);
  GpsDriverBusy = true;
  // The job keeps the filter settings of its start: the menu may change
  // them on this thread while the worker filters.
  const DownloadFilters filters = download_filters_from_settings();
  auto done = [filters](GpsJob& job) { track_download_done(job, filters); };
  if (gps_job_start(owner, JOB_DOWNLOAD_TRACK_LOG, protocol, variant, done, {}, 0) != 0) {
    GpsDriverBusy = false;
    return -1;
  }
  return 0;
}

void cmd_track_erase(WindowHandle owner, int32_t protocol, int32_t variant) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", "Erase track log");
    return;
  }
  if (msg_ok_cancel(owner, "Are you sure ?", "Erase Track Log(s)") != MSG_OK) return;
  if (protocol != PROTOCOL_LOGIT && protocol != PROTOCOL_MTK && protocol != PROTOCOL_ASCENT) return;
  GpsDriverBusy = true;
  if (gps_job_start(owner, JOB_ERASE_TRACK_LOG, protocol, variant, nullptr, {}, 0) != 0) {
    GpsDriverBusy = false;
  }
}

int flightlist_download_start(WindowHandle owner, int32_t protocol, int32_t variant) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", "Download flightlist");
    return -1;
  }
  GpsDriverBusy = true;
  if (gps_job_start(owner, JOB_DOWNLOAD_FLIGHT_LIST, protocol, variant, &flightlist_download_done,
                    {}, 0) != 0) {
    GpsDriverBusy = false;
    return -1;
  }
  return 0;
}

namespace {

// What a successful download hands to the GUI thread.
struct DownloadedTrack {
  TrackLog points;
  std::unique_ptr<TaskDeclaration> task;
  int32_t times_utc = 0;
  int32_t signature_state = 0;
  int32_t has_pressure_altitude = 0;
  int32_t protocol_type = 0;
  int32_t variant = 0;
  int32_t track_source = TRACK_SOURCE_NONE;
  // The competition check's pilot IDs, when it ran.
  bool pilot_ids_checked = false;
  int32_t comp_id = -1;
  int32_t civl_id = -1;
  std::string model;
  std::string identity;
  std::string product_line;
  InstrumentIgcCopy igc;
  std::vector<uint8_t> top_navigator_log;
};

bool job_still_current(const GpsJob& job) {
  return GpsDriverBusy && gps_driver_busy_owner() == job.serial;
}

// Whether a completion hands the job's result on: not after a failure (the
// run's exit code becomes 1) nor after an abort or a newer job (the result
// is dropped, the release frees it); GpsDriverBusy is then cleared here.
bool job_result_wanted(const GpsJob& job) {
  if (job.result < 0) ExitCode = 1;
  if (job.result >= 0 && job_still_current(job)) return true;
  gps_driver_busy_clear_for(job.serial);
  return false;
}

void install_downloaded_track(DownloadedTrack& track) {
  CurrentTrack = std::move(track.points);
  TrimUndoTrack.clear();
  CurrentTask = std::move(track.task);
  if (track_source_keeps_igc_text(track.track_source) && track.igc.valid) {
    InstrumentIgcText = std::move(track.igc.text);
    InstrumentIgcFirstTime = track.igc.first_time;
    InstrumentIgcMaker = track.igc.maker;
    InstrumentIgcSerial = track.igc.serial;
  } else {
    // A joined download, or a family without its own text: the IGC writer
    // saves it (an older text would belong to another flight).
    InstrumentIgcText.clear();
    InstrumentIgcFirstTime = 0;
  }
  if (track_source_keeps_top_navigator_log(track.track_source)) {
    TopNavigatorLog = std::move(track.top_navigator_log);
  } else {
    TopNavigatorLog.clear();
  }
  TrackTimesUtc = track.times_utc;
  TrackSignatureState = track.signature_state;
  TrackHasPressureAltitude = track.has_pressure_altitude;
  TrackProtocol = track.protocol_type;
  TrackVariant = track.variant;
  if (track.pilot_ids_checked || CompetitionMode) {
    // The IDs describe the new track's pilot (none when the instrument's
    // were not read); the name is found for it anew.
    CurrentCompId = track.comp_id;
    CurrentCivlId = track.civl_id;
    CurrentPilotName.clear();
  }
  TrackSaved = 0;
  if (!track.model.empty()) InstrumentModel = track.model;
  if (!track.identity.empty()) InstrumentIdentity = track.identity;
  if (!track.product_line.empty()) InstrumentProductLine = track.product_line;
  TrackDownloadTime = timestamp_now().seconds;
}

// Posts the job's message after its result was handled on the GUI thread.
void post_outcome(JobEndFor for_whom, std::shared_ptr<bool> installed) {
  gui_post([for_whom, installed] {
    if (auto& ended = track_command_hooks().job_ended) ended({for_whom, *installed});
  });
}

}  // namespace

void track_download_done(GpsJob& job, const DownloadFilters& filters) {
  uint64_t serial = job.serial;
  auto installed = std::make_shared<bool>(false);
  if (job_result_wanted(job)) {
    auto track = std::make_shared<DownloadedTrack>();
    if (TrackLog* points = std::any_cast<TrackLog>(&job.data)) {
      track->points = std::move(*points);
    }
    job.data.reset();
    // The filters work on the job's own points here on the worker; the
    // program's track is only touched on the GUI thread.
    int removed = track_apply_download_filters(track->points, filters);
    if (removed > 0) {
      msg_warning(job.owner_window, std::to_string(removed) + " points removed by filter(s)",
                  "Analyze track");
    }
    track->task = std::move(job.task);
    track->times_utc = job.times_utc;
    track->signature_state = job.signature_state;
    track->has_pressure_altitude = job.has_pressure_altitude;
    track->protocol_type = job.protocol_type;
    track->variant = job.variant;
    track->pilot_ids_checked = job.pilot_ids_checked;
    track->comp_id = job.comp_id;
    track->civl_id = job.civl_id;
    track->track_source = job.track_source;
    track->model = job.instrument_model;
    track->identity = job.instrument_identity;
    track->product_line = job.instrument_product_line;
    track->igc = std::move(job.instrument_igc);
    track->top_navigator_log = std::move(job.top_navigator_log);
    void* owner = job.owner_window;
    gps_job_post_result(serial, [serial, track, installed, owner] {
      install_downloaded_track(*track);
      *installed = true;
      gps_driver_busy_clear_for(serial);
      if (!(CommandLine && CommandLine->exit_when_done)) {
        show_track_log(owner);
      }
    });
  }
  if (CommandLine) {
    post_outcome(JobEndFor::kCommandLine, installed);
  } else if (CompetitionMode) {
    post_outcome(JobEndFor::kCompetition, installed);
  }
}

void flightlist_download_done(GpsJob& job) {
  uint64_t serial = job.serial;
  auto installed = std::make_shared<bool>(false);
  if (job_result_wanted(job)) {
    auto text = std::make_shared<std::string>(std::move(job.flight_list_text));
    gps_job_post_result(serial, [text, installed] {
      FlightListText = std::move(*text);
      *installed = true;
    });
  }
  if (CommandLine) post_outcome(JobEndFor::kCommandLine, installed);
}

void free_track_log() {
  CurrentTrack.clear();
  CurrentTrack.shrink_to_fit();
  TrimUndoTrack.clear();
  TrimUndoTrack.shrink_to_fit();
  InstrumentIgcText.clear();
  TopNavigatorLog.clear();
  CurrentTask.reset();
  TrackSignatureState = SIGNATURE_NONE;
  TrackSaved = 0;
  TrackHasPressureAltitude = 0;
  InstrumentIgcFirstTime = 0;
}

namespace {

void toggle(uint32_t& setting, int menu_id) {
  setting = setting ? 0 : 1;
  if (auto& set = track_command_hooks().set_check) set(menu_id, setting != 0);
}

}  // namespace

void cmd_toggle_filters_during_download(WindowHandle) {
  toggle(DownloadFilter, MENU_FILTERS_DURING_DOWNLOAD);
}
void cmd_toggle_speed_filter(WindowHandle) {
  toggle(LogFilter, MENU_SPEED_FILTER);
}
void cmd_toggle_timestamp_filter(WindowHandle) {
  toggle(TimestampFilter, MENU_TIMESTAMP_FILTER);
}
void cmd_toggle_fai_rule(WindowHandle) {
  toggle(UseFaiMaxDistanceRules, MENU_FAI_MAX_DISTANCE);
}

int vario_filter_accept(WindowHandle dialog, const std::string& text) {
  if (text.empty()) {
    VarioFilter = 0;
    return 0;
  }
  int32_t value = 0;
  if (parse_unsigned_int(text, value) != 0) {
    msg_error(dialog, "Bad input", "Set vario filter");
    return -1;
  }
  VarioFilter = static_cast<uint32_t>(value);
  return 0;
}

}  // namespace kestrix
