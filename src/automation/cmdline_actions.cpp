#include "automation/cmdline_actions.h"
#include "automation/cmdline_kml2igc.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "analysis/filters.h"
#include "automation/cmdline.h"
#include "automation/notify.h"
#include "core/competition_state.h"
#include "core/encoding.h"
#include "core/file_dialogs.h"
#include "core/number_format.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/ui_bridge.h"
#include "core/waypoint_list.h"
#include "drivers/driver_frame.h"
#include "drivers/flymaster/flymaster_driver.h"
#include "drivers/pilot_id.h"
#include "formats/dat_track.h"
#include "formats/igc_reader.h"
#include "formats/kml_read.h"
#include "formats/kml_trip.h"
#include "formats/track_formats.h"
#include "formats/waypoint_files.h"

namespace kestrix {
namespace {

constexpr const char* kDownloadCaption = "Download track log";
constexpr const char* kSaveIgcCaption = kIgcSaveCaption;
constexpr size_t kPathLimit = 260;

void status_line(const std::string& text) {
  ui_notify(StatusLineNotice{text});
}
void product_line(const std::string& text) {
  ui_notify(ProductLineNotice{text});
}

void show_view(ViewMode view) {
  if (auto& show = cmdline_action_hooks().show_view) show(view);
}

// A creation fault of a saver with a visible window keeps the program open
// so that the person sees it.
void keep_window_open(ViewMode view) {
  if (!command_line_hidden()) {
    CommandLine->exit_when_done = 0;
    CommandLine->show_mode = 5;
  }
  show_view(view);
}

// Opens a saver's file: with OVERWRITE replacing it, else created new, with
// the overwrite question when a window is shown. 1 open; 0 when the person
// chose not to replace the file; -1 after an error box, or silently for an
// existing file under a hidden window: nobody can be asked, so the file stays
// and the run fails rather than report a save that did not happen.
int open_saver_file(WindowHandle owner, const std::string& path, OutputFile& file, ViewMode view) {
  if (CommandLine->overwrite) {
    if (file.begin(path, true)) return 1;
    const int error = errno;
    keep_window_open(view);
    msg_system_error(owner, "Error opening file", error);
    return -1;
  }
  if (file.begin(path, false)) return 1;
  if (errno != EEXIST) {
    msg_system_error(owner, "Error opening file", errno);
    return -1;
  }
  // The file exists: a hidden run leaves it untouched (and fails).
  if (command_line_hidden()) {
    msg_error(owner, "File already exists", "File creation");
    return -1;
  }
  if (msg_ok_cancel(owner, "File already exists, overwrite ?", "File creation") != MSG_OK) return 0;
  if (file.begin(path, true)) return 1;
  msg_system_error(owner, "Error opening file", errno);
  return -1;
}

// Commits a written file; false after "File write error".
bool commit_file(WindowHandle owner, OutputFile& file) {
  if (file.commit()) return true;
  msg_system_error(owner, "File write error", errno);
  return false;
}

// The first steps of every track saver: a copy of the current track through
// Split Log, and the file name's placeholders filled from its first point.
// The count; 0 when Split Log was cancelled (nothing to save); -1 after a box.
int copy_for_saving(WindowHandle owner, const char* no_positions_caption, TrackLog& copy) {
  if (CurrentTrack.empty()) {
    msg_error(owner, "No positions", no_positions_caption);
    return -1;
  }
  const int count = cmdline_copy_track(owner, copy);
  if (count < 0) {
    msg_error(owner, "Memory allocation error", kDownloadCaption);
    return -1;
  }
  if (count > 0 && cmdline_expand_date_time(*CommandLine, copy.front().time.seconds) != 0) {
    msg_error(owner, "Too long file name", no_positions_caption);
    return -1;
  }
  return count;
}

// What the savers write besides the points: the current track's state.
TrackWriteInfo current_write_info() {
  TrackWriteInfo info;
  info.signature_state = TrackSignatureState;
  info.times_utc = TrackTimesUtc != 0;
  info.pressure_altitude = TrackHasPressureAltitude != 0;
  info.instrument = InstrumentIdentity;
  info.pilot = CommandLine->pilot_name;
  info.glider_id = CommandLine->id_text;
  timestamp_to_systemtime(TimeStamp{TrackDownloadTime, 0}, info.download_time);
  return info;
}

// The shared steps of the KML, MapSource and OziExplorer savers: copy and
// split the track, expand the name, open the file, write with the format's
// writer, report.
int save_track(WindowHandle owner, std::string_view extension) {
  const TrackFormat& format = *track_format_for_extension(extension);
  TrackLog copy;
  const int count = copy_for_saving(owner, kDownloadCaption, copy);
  if (count <= 0) return count;
  OutputFile file;
  const int opened = open_saver_file(owner, CommandLine->file_name, file, VIEW_TRACK_LOG);
  if (opened <= 0) return opened;
  if (format.write(owner, file, copy, current_write_info()) != 0 || !commit_file(owner, file)) {
    return -1;
  }
  status_line(format_percent_template("% positions written", count));
  product_line(CommandLine->file_name);
  return 0;
}

bool ends_with_slash(const std::string& path) {
  return !path.empty() && path.back() == '/';
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The IGC file of a saver: a folder gets the long name with the first free
// flight number 1..35; a file name is used as it is. 1 open, -1 after a box.
int open_igc_file(WindowHandle owner, uint32_t first_time, const std::string& maker_code,
                  const std::string& serial, OutputFile& file) {
  const bool overwrite = CommandLine->overwrite != 0;
  auto creation_fault = [&](const char* text) {
    keep_window_open(VIEW_TRACK_LOG);
    msg_error(owner, text, kSaveIgcCaption);
    return -1;
  };
  const std::string& name = CommandLine->file_name;
  if (!ends_with_slash(name)) {
    if (file.begin(name, overwrite)) return 1;
    return creation_fault(overwrite ? "File open error"
                                    : "File open error, possibly already existing");
  }
  SystemTime day;
  timestamp_to_systemtime(TimeStamp{first_time, 0}, day);
  for (int flight = 1; flight <= 35; ++flight) {
    const std::string path = name + std::to_string(day.year) + "-" +
                             format_int(day.month, 2, true) + "-" + format_int(day.day, 2, true) +
                             "-" + maker_code + "-" + file_name_component(serial) + "-" +
                             format_int(flight, 2, true) + ".igc";
    if (utf8_to_utf16(path).size() >= kPathLimit) return creation_fault("Too long file name");
    if (overwrite) {
      if (file.begin(path, true)) return 1;
      return creation_fault("File open error");
    }
    if (exists(path)) continue;
    if (file.begin(path, false)) return 1;
    if (errno != EEXIST) return creation_fault("File open error, possibly already existing");
  }
  return creation_fault("No free flight number available");
}

std::string with_line_ends(std::string_view text, bool crlf) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    if (c == '\n' && crlf) out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

void completion_text(bool success) {
  notify_text(success ? "Transfer completed" : "Transfer completed (error)");
}

}  // namespace

bool cmdline_ends_with_action() {
  return CommandLine && (CommandLine->exit_when_done != 0 || command_line_hidden());
}

int cmdline_action_failed() {
  if (!CommandLine) return 0;
  // For CHKKML 1 says "the hash verified": an unchecked file must not say it.
  if (CommandLine->action != CMD_ACTION_CHKKML) ExitCode = 1;
  completion_text(false);
  return cmdline_ends_with_action() ? -1 : 0;
}

int cmdline_action_done() {
  return cmdline_ends_with_action() ? -1 : 0;
}

CommandLineActionHooks& cmdline_action_hooks() {
  static CommandLineActionHooks hooks;
  return hooks;
}

bool cmdline_keeps_instrument_igc(CommandLineGpsType type) {
  return type == CMD_GPS_IQCOMPEO || type == CMD_GPS_DSX || type == CMD_GPS_IQBASIC;
}

int cmdline_expand_date_time(CommandLineSession& record, uint32_t seconds) {
  SystemTime t;
  timestamp_to_systemtime(TimeStamp{seconds, 0}, t);
  const std::string date =
      std::to_string(t.year) + format_int(t.month, 2, true) + format_int(t.day, 2, true);
  const std::string time =
      format_int(t.hour, 2, true) + format_int(t.minute, 2, true) + format_int(t.second, 2, true);
  std::string name = record.file_name;
  for (size_t at = 0; at < name.size();) {
    if (name.compare(at, 5, "$date") == 0) {
      name.replace(at, 5, date);
    } else if (name.compare(at, 5, "$time") == 0) {
      name.replace(at, 5, time);
    }
    ++at;
  }
  // A cut name would save under another name (its extension lost) and
  // report a success: too long is refused.
  if (utf8_to_utf16(name).size() > kCommandLinePathUnits) return -1;
  record.file_name = std::move(name);
  return 0;
}

int cmdline_copy_track(WindowHandle owner, TrackLog& points) {
  TrackLog copy = CurrentTrack;
  const int32_t count = track_split_by_gaps(owner, copy.data(), static_cast<int32_t>(copy.size()));
  if (count <= 0) return 0;
  copy.resize(static_cast<size_t>(count));
  points = std::move(copy);
  return count;
}

int cmdline_save_kml(WindowHandle owner) {
  return save_track(owner, ".kml");
}

int cmdline_save_mps(WindowHandle owner) {
  return save_track(owner, ".mps");
}

int cmdline_save_plt(WindowHandle owner) {
  return save_track(owner, ".plt");
}

int cmdline_save_igc(WindowHandle owner) {
  // A download of several flights joined into one keeps no instrument text:
  // it is saved through the IGC writer like any other track.
  const bool joined = InstrumentIgcText.empty() && !CurrentTrack.empty();
  if (cmdline_keeps_instrument_igc(CommandLine->gps_type) && !joined) {
    if (InstrumentIgcText.empty()) {
      msg_error(owner, "No log stored", kSaveIgcCaption);
      return -1;
    }
    if (cmdline_expand_date_time(*CommandLine, InstrumentIgcFirstTime) != 0) {
      msg_error(owner, "Too long file name", kSaveIgcCaption);
      return -1;
    }
    OutputFile file;
    if (open_igc_file(owner, InstrumentIgcFirstTime, "xxx", InstrumentIgcSerial, file) < 0) {
      return -1;
    }
    if (!file.write(InstrumentIgcText) || !commit_file(owner, file)) return -1;
    product_line(file.path());
    return 0;
  }
  TrackLog copy;
  const int count = copy_for_saving(owner, kSaveIgcCaption, copy);
  if (count <= 0) return count;
  OutputFile file;
  if (open_igc_file(owner, copy.front().time.seconds, "xks", "000", file) < 0) return -1;
  if (track_format_for_extension(".igc")->write(owner, file, copy, current_write_info()) != 0 ||
      !commit_file(owner, file)) {
    return -1;
  }
  status_line(format_percent_template("% positions written", count));
  product_line(file.path());
  return 0;
}

int cmdline_deliver_flight_list(WindowHandle owner) {
  if (CommandLine->notify_window) {
    notify_text(with_line_ends(FlightListText, false));
    return 0;
  }
  if (CommandLine->notify_file.empty()) return 0;
  const bool overwrite = CommandLine->overwrite != 0;
  OutputFile file;
  if (!file.begin(CommandLine->notify_file, overwrite)) {
    msg_error(owner, overwrite ? "File open error" : "File open error, possibly already existing",
              "Save flight list");
    return -1;
  }
  if (!file.write(with_line_ends(FlightListText, true)) || !commit_file(owner, file)) return -1;
  product_line(CommandLine->notify_file);
  return 0;
}

int cmdline_open_track_file(WindowHandle owner, const std::string& path) {
  constexpr const char* kCaption = "Parsing command line";
  std::string name;
  split_path(nullptr, &name, path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    msg_error(owner, "Missing track log file extension", kCaption);
    return -1;
  }
  const TrackFormat* format = track_format_for_extension(std::string_view(name).substr(dot));
  if (!format || !format->read) {
    msg_error(owner, "Unsupported track log file extension", kCaption);
    return -1;
  }
  std::string bytes;
  if (!read_whole_file(owner, path,
                       {.size = "Error opening track log file",
                        .read = "Track log file read error",
                        .empty_caption = "Reading track log file"},
                       bytes)) {
    return -1;
  }
  TrackLog points;
  int32_t signature = 0, times_utc = 0;
  TrackRead read = format->read_choosing ? format->read_choosing(bytes, track_choice_asking(owner))
                                         : format->read(bytes);
  if (!read.failed() && format->after_read) format->after_read(bytes, read);
  const bool pressure = read.pressure_altitude.value_or(format->pressure_altitude);
  const int count =
      track_read_show(owner, format->read_caption, std::move(read), points, signature, times_utc);
  if (count <= 0) {
    status_line("No positions found");
    return -1;
  }
  CurrentTrack = std::move(points);
  TrimUndoTrack.clear();
  TrackDownloadTime = timestamp_now().seconds;
  TrackTimesUtc = times_utc;
  TrackHasPressureAltitude = pressure ? 1 : 0;
  TrackSignatureState = SIGNATURE_NONE;  // whatever the reader found
  CurrentPilotName.clear();
  InstrumentIdentity.clear();
  CurrentCompId = -1;
  CurrentCivlId = -1;
  status_line(format_percent_template("% positions read (Signature ignored)", count));
  product_line(path);
  show_view(VIEW_TRACK_LOG);
  return 0;
}

int cmdline_save_waypoints(WindowHandle owner, int action) {
  if (WaypointList.empty()) {
    msg_error(owner, "No waypoints", "Download waypoints");
    return -1;
  }
  OutputFile file;
  const int opened = open_saver_file(owner, CommandLine->file_name, file, VIEW_WAYPOINTS);
  if (opened <= 0) return opened;
  const int written = action == CMD_ACTION_RD_GEO_WPT
                          ? formatgeo_write_waypoints(owner, file, WaypointList)
                          : ozi_write_waypoints(owner, file, WaypointList);
  if (written != 0 || !commit_file(owner, file)) return -1;
  status_line(
      format_percent_template("% waypoints written", static_cast<long long>(WaypointList.size())));
  product_line(CommandLine->file_name);
  return 0;
}

namespace {

// The instrument types that take the waypoints' names as WR_WPT and WR_WPT2 make them.
bool names_from_ids(int32_t gps_type) {
  switch (gps_type) {
    case CMD_GPS_IQCOMPEO:
    case CMD_GPS_FLYMASTER:
    case CMD_GPS_FLYMASTEROLD:
    case CMD_GPS_IQBASIC:
    case CMD_GPS_LEONARDO:
    case CMD_GPS_DIGIFLYAIR:
    case CMD_GPS_SYRIDE:
      return true;
    default:
      return false;
  }
}

// WR_WPT and WR_WPT2: the file's waypoints go up to the instrument. 0 when
// the job was started, -1 otherwise.
int cmdline_upload_waypoints(WindowHandle owner, const CommandLineInstrument& instrument) {
  CommandLineSession& r = *CommandLine;
  std::string bytes;
  if (!waypoint_file_load(owner, r.file_name, kReadingWaypointFile, bytes)) return -1;
  WaypointArray waypoints;
  if (waypoint_file_read(owner, bytes, waypoints, 0) <= 0) return -1;
  if (!r.exit_when_done) WaypointList = waypoints;
  status_line(
      format_percent_template("% waypoints read", static_cast<long long>(waypoints.size())));
  product_line(r.file_name);
  show_view(VIEW_WAYPOINTS);
  if (r.comp_id >= 0 || r.civl_id >= 0) {
    // The pilot's IDs go up as waypoints behind the file's.
    std::string refusal;
    auto ids = pilot_id_waypoints(r.comp_id, r.civl_id, false, timestamp_now().seconds, &refusal);
    if (!ids) {
      msg_error(owner, refusal, "Upload waypoints");
      return -1;
    }
    waypoints.insert(waypoints.end(), ids->begin(), ids->end());
  }
  if (names_from_ids(r.gps_type)) {
    WaypointArray named;
    std::vector<int> all(waypoints.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    waypoint_collect_selected(
        waypoints, all, named,
        r.action == CMD_ACTION_WR_WPT2 ? WAYPOINT_NAME_ID_AND_NAME : WAYPOINT_NAME_ID_WHEN_EMPTY);
    waypoints = std::move(named);
  }
  const int32_t count = static_cast<int32_t>(waypoints.size());
  GpsDriverBusy = true;
  if (gps_job_start(owner, JOB_UPLOAD_WAYPOINTS, instrument.protocol, instrument.variant,
                    &cmdline_job_done_callback, std::any(std::move(waypoints)), count) != 0) {
    GpsDriverBusy = false;
    return -1;
  }
  WaypointReportTick = tick_count_ms();
  return 0;
}

// CHKKML: exit code 1 when the file is a web-service KML whose hash verifies.
// False when the file could not be checked at all.
bool cmdline_check_kml(WindowHandle owner) {
  std::string bytes;
  if (!read_whole_file(owner, CommandLine->file_name,
                       {.size = "Error opening track log file",
                        .read = "Track log file read error",
                        .empty_caption = "Reading track log file"},
                       bytes)) {
    return false;
  }
  TrackLog points;
  int32_t signature = 0, times_utc = 0, pressure = 0;
  bytes.push_back('\0');
  if (kml_read_track(owner, bytes.data(), bytes.size() - 1, points, signature, times_utc, pressure,
                     0) <= 0) {
    status_line("No positions found");
    return false;
  }
  if (signature == SIGNATURE_KML_VERIFIED) ExitCode = 1;
  return true;
}

}  // namespace

int cmdline_start_action(WindowHandle main_window) {
  if (!CommandLine) return 0;
  CommandLineSession& r = *CommandLine;
  if (!r.port_name.empty()) PortName = r.port_name;
  const auto instrument = cmdline_instrument_for_session(r);
  auto start_with = [&](const std::function<int(int32_t, int32_t)>& start) {
    // Not started (an empty cell of the access-function table among the
    // reasons): the caller must not read it as a success.
    if (!instrument || !start || start(instrument->protocol, instrument->variant) != 0) {
      return cmdline_action_failed();
    }
    notify_text("Transfer started");
    return 0;
  };
  auto& hooks = cmdline_action_hooks();
  switch (r.action) {
    case CMD_ACTION_KML_LOG:
    case CMD_ACTION_OZI_LOG:
    case CMD_ACTION_MPS_LOG:
    case CMD_ACTION_IGC_LOG:
      return start_with(hooks.start_track_download);
    case CMD_ACTION_COMP_LOG:
      if (r.filter_start != 0) CompetitionStart = r.filter_start;
      if (r.filter_stop != 0) CompetitionStop = r.filter_stop;
      if (!r.comp_dir.empty()) CompetitionFolder = r.comp_dir;
      // For this run only: the settings are not stored under a command line.
      LogFilter = r.no_check ? 0 : 1;
      return start_with(hooks.start_track_download);
    case CMD_ACTION_RD_WPT:
    case CMD_ACTION_RD_GEO_WPT: {
      const int result = start_with(hooks.start_waypoint_download);
      if (result == 0 && GpsDriverBusy) WaypointReportTick = tick_count_ms();
      return result;
    }
    case CMD_ACTION_FLIGHTLIST:
      return start_with(hooks.start_flightlist_download);
    case CMD_ACTION_WR_WPT:
    case CMD_ACTION_WR_WPT2:
      return start_with([&](int32_t protocol, int32_t variant) {
        return cmdline_upload_waypoints(
            main_window, CommandLineInstrument{static_cast<ProtocolType>(protocol), variant});
      });
    case CMD_ACTION_CHKKML:
      // The answer is the exit code; the program always ends.
      ExitCode = 0;
      // A file that cannot be checked is a failure the caller hears of; the
      // exit code stays 0, which never says "verified".
      if (!cmdline_check_kml(main_window)) cmdline_action_failed();
      return -1;
    case CMD_ACTION_USERNAME:
      // The IDs write ends the run only when it has ended itself: its result
      // is the exit code, so the caller learns whether the IDs arrived.
      if (instrument && instrument->protocol == PROTOCOL_FLYMASTER) {
        GpsDriverBusy = true;
        if (flymaster_ids_write_start(main_window, r.pilot_name.c_str(), r.comp_id, r.civl_id,
                                      cmdline_job_done_callback) == 0) {
          return 0;
        }
        GpsDriverBusy = false;
      }
      return cmdline_action_failed();
    case CMD_ACTION_LOGFILE:
      // A visible window stays open with the track (EXIT has no effect); a
      // hidden one ends: nobody could close it.
      if (cmdline_open_track_file(main_window, r.file_name) != 0) return cmdline_action_failed();
      return command_line_hidden() ? -1 : 0;
    case CMD_ACTION_WR_CTR:
      if (!instrument) return cmdline_action_failed();
      return cmdline_upload_airspaces(main_window, instrument->protocol);
    case CMD_ACTION_NONE:
      // Nothing to do. An ending run keeps its record, so that the exit
      // sequence leaves the settings file alone; a run that goes on is an
      // interactive one.
      if (cmdline_ends_with_action()) return -1;
      cmdline_free();
      return 0;
    default:
      // The actions not available in this version: the run must not look
      // like a success to the caller.
      return cmdline_action_failed();
  }
}

void cmdline_post_job_end(bool success) {
  auto& hooks = cmdline_action_hooks();
  if (hooks.job_ended) {
    hooks.job_ended(success);
  } else {
    gui_post([success] { cmdline_finish(nullptr, success); });
  }
}

void cmdline_job_done_callback(GpsJob& job) {
  GpsDriverBusy = false;
  if (job.result < 0) ExitCode = 1;
  cmdline_post_job_end(job.result == 0);
}

int cmdline_finish(WindowHandle main_window, bool success) {
  if (!CommandLine) return 0;
  CommandLineSession& r = *CommandLine;
  // A saver that could not write its file fails the run: exit code 1 and the
  // error completion text, never a success.
  auto save_and_report = [&](int (*save)(WindowHandle)) {
    const bool saved = success && save(main_window) == 0;
    if (success && !saved) ExitCode = 1;
    completion_text(saved);
  };
  switch (r.action) {
    case CMD_ACTION_KML_LOG:
      save_and_report(&cmdline_save_kml);
      break;
    case CMD_ACTION_OZI_LOG:
      save_and_report(&cmdline_save_plt);
      break;
    case CMD_ACTION_MPS_LOG:
      save_and_report(&cmdline_save_mps);
      break;
    case CMD_ACTION_IGC_LOG:
      save_and_report(&cmdline_save_igc);
      break;
    case CMD_ACTION_COMP_LOG: {
      bool saved = false;
      if (success) {
        if (PilotList.empty()) {
          // Without a pilot list the command line names the pilot.
          CurrentPilotName = std::string(utf8_prefix_characters(r.pilot_name, 260));
          CurrentCompId = r.comp_id;
          CurrentCivlId = r.civl_id;
        }
        auto& save = cmdline_action_hooks().save_competition_log;
        saved = save && save() == 0;
        if (!saved) ExitCode = 1;
      }
      completion_text(saved);
      break;
    }
    case CMD_ACTION_RD_WPT:
    case CMD_ACTION_RD_GEO_WPT: {
      const bool saved = success && cmdline_save_waypoints(main_window, r.action) >= 0;
      if (success && !saved) ExitCode = 1;
      completion_text(saved);
      break;
    }
    case CMD_ACTION_FLIGHTLIST:
      // A failed flight-list job sends nothing.
      if (success) {
        if (cmdline_deliver_flight_list(main_window) != 0) {
          ExitCode = 1;
        } else if (r.notify_window) {
          completion_text(true);
        }
      }
      break;
    default:
      completion_text(success);
      break;
  }
  if (cmdline_ends_with_action()) return 1;
  cmdline_free();
  return 0;
}

void cmdline_actions_install() {
  // The instruments' progress reaches the caller's window.
  DriverNotifyHooks progress;
  progress.text = &notify_text;
  progress.position = &notify_position;
  progress.waypoint_count = &notify_waypoint_count;
  // Every driver's competition check hands its waypoints to the pilot IDs.
  progress.pilot_id_from_waypoint = &pilot_id_from_waypoint;
  driver_install_notify_hooks(progress);

  auto& hooks = cmdline_hooks();
  // Both conversions write the command line's file name plus ".kml".
  hooks.run_dat2kml = [](CommandLineSession&) {
    TrackLog points;
    int32_t times_utc = 0;
    if (dat_read_file(nullptr, points, times_utc) <= 0) return -1;
    return kml_write_track(nullptr, nullptr, points.data(), static_cast<int32_t>(points.size()), 0,
                           0, 0, nullptr) == 0
               ? 0
               : -1;
  };
  hooks.run_igc2kml = [](CommandLineSession&) {
    int count = 0;
    auto points = igc_read_file(nullptr, count);
    if (!points || count <= 0) return -1;
    return kml_write_track(nullptr, nullptr, points->data(), static_cast<int32_t>(points->size()),
                           0, 0, 1, nullptr) == 0
               ? 0
               : -1;
  };
  // Its file name with "igc" for its extension; the exit code says how it went.
  hooks.run_kml2igc = [](CommandLineSession& session) { return cmdline_kml2igc(session); };
}

}  // namespace kestrix
