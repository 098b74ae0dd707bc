#include "commands/competition_commands.h"

#include <sys/stat.h>

#include <cerrno>

#include "analysis/filters.h"
#include "analysis/flight_analysis.h"
#include "analysis/optimiser.h"
#include "automation/notify.h"
#include "commands/track_download_commands.h"
#include "commands/waypoint_commands.h"
#include "core/encoding.h"
#include "core/file_dialogs.h"
#include "core/number_format.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "device/job_runner.h"
#include "drivers/pilot_id.h"
#include "formats/igc_writer.h"
#include "formats/kml_trip.h"

namespace kestrix {
namespace {

constexpr const char* kSaveLogCaption = "Save log for competition";
constexpr const char* kSavePilotListCaption = "Save pilot list";
constexpr const char* kCheckIdCaption = "Check ID";
constexpr const char* kPilotParameterCaption = "Pilot parameter check";
constexpr const char* kReadCompTimeCaption = "Read comp. time";
constexpr int kStatisticsMinimum = 10;

void status_line(const std::string& text) {
  ui_notify(StatusLineNotice{text});
}
void product_line(const std::string& text) {
  ui_notify(ProductLineNotice{text});
}

std::string id_text(int32_t id) {
  return id >= 0 ? std::to_string(id) : std::string();
}

// A dialog's ID edit: empty is -1; 0 / -1 for a text that is no number.
int read_id(const std::string& text, int32_t& out) {
  std::string trimmed = text;
  collapse_blanks(trimmed);
  if (trimmed.empty()) {
    out = -1;
    return 0;
  }
  int32_t value = 0;
  if (parse_unsigned_int_wide(utf8_to_utf16(trimmed), value) != 0) return -1;
  out = value;
  return 0;
}

std::string title_with_port(const char* base) {
  std::string title = std::string(base) + " (" + PortName;
  if (!InstrumentModel.empty()) title += ", " + InstrumentModel;
  return title + ")";
}

}  // namespace

CompetitionHooks& competition_hooks() {
  static CompetitionHooks hooks;
  return hooks;
}

// ---- The pilot list ----

int pilot_list_install(WindowHandle owner, PilotListRead&& read, const char* caption,
                       bool no_confirm) {
  if (read.failed()) {
    std::string text = read.error;
    if (read.error_line > 0)
      text += "\r\n" + format_percent_template("Bad line %", read.error_line);
    msg_error(owner, text, caption);
    return -1;
  }
  if (!PilotList.empty() && !no_confirm && !CommandLine &&
      msg_ok_cancel(owner, "Current list will be overwritten, continue ?",
                    kDecodingPilotListCaption) != MSG_OK) {
    return -1;
  }
  PilotList = std::move(read.records);
  return 0;
}

int pilot_list_read_file(WindowHandle owner, const std::optional<std::string>& given) {
  std::string path;
  if (given) {
    path = *given;
  } else {
    std::string folder = PilotListFolder;
    if (file_dialog_choose(owner, FILE_DIALOG_OPEN, "Read pilot list file", "FS Database files",
                           ".fsdb", path, folder) != 0) {
      return -1;
    }
  }
  std::string bytes;
  if (!read_whole_file(owner, path,
                       {.open = "Error opening database file",
                        .read = "Database file read error",
                        .empty = "Database file is empty",
                        .empty_caption = kReadPilotListCaption},
                       bytes)) {
    return -1;
  }
  split_path(&PilotListFolder, nullptr, path);
  PilotListFile = path;
  const char* caption = kDecodingPilotListCaption;
  PilotListRead read = pilot_list_parse(bytes, &caption);
  return pilot_list_install(owner, std::move(read), caption, given.has_value());
}

int cmd_pilot_list_save_csv(WindowHandle owner) {
  if (PilotList.empty()) {
    msg_error(owner, "No pilot list stored", kSavePilotListCaption);
    return -1;
  }
  const std::string text = pilot_list_csv_text(PilotList);
  std::string path;
  std::string folder = PilotListFolder;
  OutputFile file;
  if (save_file_dialog(owner, kSavePilotListCaption, "Pilot list files", ".csv", path, folder,
                       &file) != 0) {
    return -1;
  }
  if (!file.write(text) || !file.commit()) {
    msg_system_error(owner, "File write error", errno);
    return -1;
  }
  return 0;
}

// ---- Dialog 130 ----

std::string pilot_select_dialog_title() {
  return title_with_port("Select pilot");
}

int pilot_select_dialog_read_ids(WindowHandle dialog, int pilot_index, const std::string& civl_text,
                                 const std::string& comp_text, bool nnn_waypoint) {
  if (!PilotList.empty() &&
      (pilot_index < 0 || static_cast<size_t>(pilot_index) >= PilotList.size())) {
    msg_error(dialog, "Dialog box error", kCheckIdCaption);
    return -1;
  }
  int32_t comp = -1, civl = -1;
  if (read_id(comp_text, comp) != 0) {
    msg_error(dialog, "Bad comp. ID", kCheckIdCaption);
    return -1;
  }
  if (read_id(civl_text, civl) != 0) {
    msg_error(dialog, "Bad CIVL ID", kCheckIdCaption);
    return -1;
  }
  if (comp < 0 && civl < 0 &&
      msg_yes_no(dialog, "Both IDs missing, continue ?", kCheckIdCaption) != MSG_YES) {
    return -1;
  }
  SelectedPilot = Pilot{};
  SelectedPilot.comp_id = comp;
  SelectedPilot.civl_id = civl;
  if (!PilotList.empty()) {
    Pilot& chosen = PilotList[static_cast<size_t>(pilot_index)];
    chosen.civl_id = civl;
    chosen.comp_id = comp;
    SelectedPilot.name = chosen.name;
  }
  CompetitionNnnWaypoint = nnn_waypoint ? 1 : 0;
  return 0;
}

int pilot_select_dialog(WindowHandle owner) {
  return ui_ask(PilotSelectDialog{owner, pilot_select_dialog_title()});
}

// ---- Dialog 132 ----

std::string comp_log_dialog_title() {
  return title_with_port("Save competition log");
}

int comp_log_dialog_initial_pilot() {
  int found = pilot_find_by_civl_id(PilotList, CurrentCivlId);
  if (found < 0) found = pilot_find_by_comp_id(PilotList, CurrentCompId);
  return found;
}

CompLogLookup comp_log_dialog_lookup(bool typed_comp, const std::string& typed,
                                     const std::string& other) {
  CompLogLookup out;
  if (PilotList.empty()) return out;
  auto find = [](bool comp, int32_t id) {
    return comp ? pilot_find_by_comp_id(PilotList, id) : pilot_find_by_civl_id(PilotList, id);
  };
  int32_t other_id = -1;
  if (read_id(other, other_id) == 0 && other_id >= 0 && find(!typed_comp, other_id) < 0) {
    return out;  // the other number belongs to nobody: the person is typing a new pilot
  }
  int32_t id = -1;
  const int found = read_id(typed, id) == 0 ? find(typed_comp, id) : -1;
  if (found < 0) {
    out.kind = CompLogLookup::kNotFound;
    return out;
  }
  const Pilot& pilot = PilotList[static_cast<size_t>(found)];
  out.kind = CompLogLookup::kFound;
  out.pilot = found;
  const int32_t known = typed_comp ? pilot.civl_id : pilot.comp_id;
  out.other_id = known >= 0 ? std::to_string(known) : other;
  out.name = pilot.name;
  return out;
}

int comp_log_dialog_accept(WindowHandle dialog, const std::string& comp_text,
                           const std::string& civl_text, const std::string& name) {
  int32_t comp = -1, civl = -1;
  if (read_id(comp_text, comp) != 0) {
    msg_error(dialog, "Bad comp. pilot ID", kPilotParameterCaption);
    return -1;
  }
  if (read_id(civl_text, civl) != 0) {
    msg_error(dialog, "Bad CIVL pilot ID", kPilotParameterCaption);
    return -1;
  }
  CurrentPilotName = std::string(utf8_prefix_characters(name, kPilotNameChars));
  CurrentCompId = comp;
  CurrentCivlId = civl;
  return 0;
}

int comp_log_dialog(WindowHandle owner) {
  if (command_line_hidden()) {
    const int pilot = comp_log_dialog_initial_pilot();
    if (pilot < 0) return -1;
    const Pilot& p = PilotList[static_cast<size_t>(pilot)];
    CurrentPilotName = p.name;
    CurrentCompId = p.comp_id;
    CurrentCivlId = p.civl_id;
  } else if (ui_ask(CompLogDialog{owner, comp_log_dialog_title()}) != 0) {
    return -1;
  }
  const std::string text = format_percent_template("Pilot [%] ", CurrentCompId) + CurrentPilotName;
  notify_text(utf8_truncate(text, 79));
  return 0;
}

// ---- Dialogs 139 and 133 ----

std::string comp_time_text(uint32_t seconds, const std::string& none) {
  if (seconds == 0) return none;
  SystemTime t;
  timestamp_to_systemtime(TimeStamp{seconds, 0}, t);
  return std::to_string(t.year) + "-" + format_int(t.month, 2, true) + "-" +
         format_int(t.day, 2, true) + "  " + format_int(t.hour, 2, true) + ":" +
         format_int(t.minute, 2, true) + ":" + format_int(t.second, 2, true);
}

int comp_times_dialog_accept(WindowHandle dialog, const std::string& start_text,
                             const std::string& stop_text) {
  auto read = [](const std::string& text, uint32_t& out) {
    std::string trimmed = text;
    collapse_blanks(trimmed);
    out = 0;
    if (trimmed.empty()) return true;
    SystemTime calendar;
    TimeStamp stamp;
    if (parse_date_time(trimmed, calendar) != 0 || systemtime_to_timestamp(calendar, stamp) != 0) {
      return false;
    }
    out = stamp.seconds;
    return true;
  };
  uint32_t start = 0, stop = 0;
  if (!read(start_text, start)) {
    msg_error(dialog, "Bad start time", kReadCompTimeCaption);
    return -1;
  }
  if (!read(stop_text, stop)) {
    msg_error(dialog, "Bad stop time", kReadCompTimeCaption);
    return -1;
  }
  if (start != 0 && stop != 0 && start >= stop) {
    msg_error(dialog, "Stop time before start time", kReadCompTimeCaption);
    return -1;
  }
  CompetitionStart = start;
  CompetitionStop = stop;
  return 0;
}

int cmd_comp_mode(WindowHandle owner) {
  PilotListChanged = 0;
  const auto answer = ui_ask(CompModeDialog{owner, {CompetitionMode != 0, AddKmlToCompOut != 0}});
  if (answer) {
    CompetitionMode = answer->mode ? 1 : 0;
    AddKmlToCompOut = answer->kml ? 1 : 0;
  }
  auto& hooks = competition_hooks();
  if (hooks.update_window_title) hooks.update_window_title(owner);
  if (PilotListChanged) {
    if (hooks.show_pilots) hooks.show_pilots(owner);
    status_line(
        format_percent_template("% pilots registered", static_cast<long long>(PilotList.size())));
  }
  return answer ? 0 : -1;
}

// ---- Settings ----

void comp_settings_load(WindowHandle owner) {
  CompetitionMode = CompMode ? 1 : 0;
  CompetitionSpecial = CompSpecial ? 1 : 0;
  CompetitionNnnWaypoint = CompWptNNN ? 1 : 0;
  CompetitionStart = CompTimeStart;
  CompetitionStop = CompTimeStop;
  CompetitionFolder = CompDir;
  PilotListFolder = PilotListDir;
  PilotListFile = PilotListName;
  struct stat st {};
  // The setting's first value is a folder: there is no list to read yet.
  if (CompetitionMode && !PilotListName.empty() && ::stat(PilotListName.c_str(), &st) == 0 &&
      S_ISREG(st.st_mode)) {
    pilot_list_read_file(owner, PilotListName);
  }
}

void comp_settings_store() {
  CompMode = CompetitionMode ? 1 : 0;
  CompSpecial = CompetitionSpecial ? 1 : 0;
  CompWptNNN = CompetitionNnnWaypoint ? 1 : 0;
  CompTimeStart = CompetitionStart;
  CompTimeStop = CompetitionStop;
  CompDir = std::string(utf8_truncate(CompetitionFolder, 260));
  PilotListDir = std::string(utf8_truncate(PilotListFolder, 260));
  PilotListName = std::string(utf8_truncate(PilotListFile, 260));
}

// ---- The competition log ----

bool comp_time_window_keeps(uint32_t time, uint32_t start, uint32_t stop) {
  if (start == 0 && stop == 0) return true;
  if (start == 0) return time <= stop;
  if (stop == 0) return time >= start;
  if (start >= stop) return true;
  return start <= time && time <= stop;
}

int comp_collect_positions(WindowHandle owner, TrackLog& points, bool all_points, int& reason) {
  points.clear();
  reason = 0;
  if (CurrentTrack.empty()) return 0;
  std::vector<int> rows;
  if (all_points) {
    rows.resize(CurrentTrack.size());
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  } else if (auto& selected = competition_hooks().selected_track_rows) {
    rows = selected();
  }
  bool bad_time = false, filtered = false;
  for (int row : rows) {
    if (row < 0 || static_cast<size_t>(row) >= CurrentTrack.size()) continue;
    const TrackPoint& p = CurrentTrack[static_cast<size_t>(row)];
    const uint32_t t = p.time.seconds;
    if (t == 0 || t == 2147483647u || t == 4294967295u) {
      bad_time = true;
    } else if (comp_time_window_keeps(t, CompetitionStart, CompetitionStop)) {
      points.push_back(p);
    } else {
      filtered = true;
    }
  }
  if (points.empty()) {
    reason = (bad_time ? 1 : 0) | (filtered ? 2 : 0);
    return 0;
  }
  const int32_t kept =
      track_split_by_gaps(owner, points.data(), static_cast<int32_t>(points.size()));
  if (kept <= 0) {
    points.clear();
    return 0;
  }
  points.resize(static_cast<size_t>(kept));
  return kept;
}

std::string comp_log_base_name(const std::string& pilot, int32_t civl_id, int32_t comp_id,
                               uint32_t now) {
  SystemTime t;
  timestamp_to_systemtime(TimeStamp{now, 0}, t);
  const std::string name = pilot.empty() ? "[pilot name]" : file_name_component(pilot);
  return name + "." + std::to_string(t.year) + format_int(t.month, 2, true) +
         format_int(t.day, 2, true) + "-" + format_int(t.hour, 2, true) +
         format_int(t.minute, 2, true) + format_int(t.second, 2, true) + "." +
         (civl_id >= 0 ? std::to_string(civl_id) : "[CIVLID]") + "." +
         (comp_id >= 0 ? std::to_string(comp_id) : "[COMPID]");
}

namespace {

// Creates one file of the log: new under a command line (1 when it exists:
// the caller hears it was processed already), else replacing through a
// temporary file. 0 open, 1 exists, -1 after the box.
int open_log_file(WindowHandle owner, const std::string& path, OutputFile& file) {
  if (CommandLine) {
    if (file.begin(path, false)) return 0;
    if (errno == EEXIST) return 1;
  } else {
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (file.begin(path, exists)) return 0;
  }
  msg_system_error(owner, "Error opening file", errno);
  return -1;
}

// Writes `text` and places the file; 1 when it appeared meanwhile under a
// command line, -1 after the box.
int finish_log_file(WindowHandle owner, OutputFile& file, std::string_view text) {
  if (file.write(text) && file.commit()) return 0;
  if (CommandLine && errno == EEXIST) return 1;
  msg_system_error(owner, "File write error", errno);
  return -1;
}

}  // namespace

CompLogResult comp_save_log(WindowHandle owner, bool all_points) {
  if (CurrentTrack.empty()) return CompLogResult::kNothing;
  TrackLog points;
  int reason = 0;
  int32_t count = comp_collect_positions(owner, points, all_points, reason);
  if (count < 0) {
    msg_error(owner, "Memory allocation error", kSaveLogCaption);
    return CompLogResult::kFailed;
  }
  if (count == 0) {
    std::string text = "No positions found";
    if (reason & 1) text += "\r\nSome removed due to bad timestamp";
    if (reason & 2) text += "\r\nSome removed due to time filtering";
    msg_error(owner, text.substr(0, 100), kSaveLogCaption);
    return CompLogResult::kFailed;
  }
  if (count < kStatisticsMinimum) {
    msg_error(owner, "Too few positions for statistics analysis", kSaveLogCaption);
    return CompLogResult::kFailed;
  }
  if (track_vario_filter(points.data(), count) > 0) {
    points.resize(static_cast<size_t>(count));
    msg_info(owner, "Position(s) have been removed due to vario filtering", kSaveLogCaption);
    if (count < kStatisticsMinimum) {
      msg_error(owner, "Too few positions for statistics analysis", kSaveLogCaption);
      return CompLogResult::kFailed;
    }
  }
  if (LogFilter != 0) {
    const int32_t kept = track_speed_filter(points.data(), count);
    if (kept < count) {
      count = kept;
      points.resize(static_cast<size_t>(count));
      if (count < kStatisticsMinimum) {
        msg_error(owner, "Too few positions left after track speed analysis", kSaveLogCaption);
        return CompLogResult::kFailed;
      }
      msg_info(owner, "Position(s) have been removed during track speed analysis", kSaveLogCaption);
    }
  }

  const uint32_t now = timestamp_now().seconds;
  std::string folder = CompetitionFolder;
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  const std::string base =
      folder + comp_log_base_name(CurrentPilotName, CurrentCivlId, CurrentCompId, now);
  const std::string prefix = "File \"" + base;
  if (utf8_character_count(prefix) >= 261 ||
      file_name_too_long(base.substr(folder.size()) + ".igc")) {
    msg_error(owner, "Too long filename", kSaveLogCaption);
    return CompLogResult::kFailed;
  }

  FlightAnalysis analysis;
  analysis.owner_window = owner;
  analysis.points = points.data();
  analysis.point_count = count;
  analysis.first_time = points.front().time.seconds;
  analysis.last_time = points.back().time.seconds;
  analysis.duration = analysis.last_time - analysis.first_time;
  analysis.signed_ = TrackSignatureState == SIGNATURE_FROM_INSTRUMENT ? 1 : 0;
  analysis.write_pilot_ids = 1;
  analysis.comp_id = CurrentCompId;
  analysis.civl_id = CurrentCivlId;
  analysis.times_utc = TrackTimesUtc;
  analysis.has_pressure_altitude = TrackHasPressureAltitude;
  analysis.download_time = analysis.signed_ ? static_cast<int32_t>(now & 0x7FFFFFFF) : -1;
  track_statistics_compute(analysis);

  OutputFile igc;
  const int opened = open_log_file(owner, base + ".igc", igc);
  if (opened == 1) {
    notify_text(prefix + ".igc\" already processed");
    return CompLogResult::kAlreadyProcessed;
  }
  if (opened < 0) return CompLogResult::kFailed;
  const std::string comp_id_text = id_text(CurrentCompId);
  IgcHeader header;
  header.pilot = CurrentPilotName;
  header.competition_id = comp_id_text;
  header.a_record_text = InstrumentIdentity;
  header.serial = "000";
  timestamp_to_systemtime(TimeStamp{TrackDownloadTime, 0}, header.download_time);
  header.g_allowed = true;
  header.enl = false;
  header.task = true;
  std::string text;
  int g_written = 0;
  if (igc_write_buffer(points, TrackSignatureState, header, text, g_written) <= 0) {
    msg_error(owner, "Memory allocation error", kSaveLogCaption);
    return CompLogResult::kFailed;
  }
  const int written = finish_log_file(owner, igc, text);
  if (written == 1) {
    notify_text(prefix + ".igc\" already processed");
    return CompLogResult::kAlreadyProcessed;
  }
  if (written < 0) return CompLogResult::kFailed;
  product_line(base + ".igc");
  status_line(g_written ? "File saved, signature OK" : "File saved, NO signature");
  notify_text(prefix + ".igc\" written");
  TrackSaved = 1;

  if (!((CommandLine && CommandLine->comp_log_kml) || AddKmlToCompOut)) {
    return CompLogResult::kSaved;
  }
  if (optimiser_run(analysis, {}, &analysis.halt_requested) != 0) {
    msg_error(owner, "Memory allocation error", "Analysing track");
    return CompLogResult::kFailed;
  }
  std::string trip;
  if (kml_trip_folder_text(analysis, "Tracklog from Kestrix competition mode",
                           InstrumentIdentity.c_str(), trip) != 0) {
    msg_error(owner, "Memory allocation error", kSaveLogCaption);
    return CompLogResult::kFailed;
  }
  OutputFile kml;
  const int kml_opened = open_log_file(owner, base + ".kml", kml);
  if (kml_opened == 1) {
    notify_text(prefix + ".kml\" already processed");
    return CompLogResult::kAlreadyProcessed;
  }
  if (kml_opened < 0) return CompLogResult::kFailed;
  const std::string document = std::string(kKmlDocumentHead) + trip + std::string(kKmlDocumentTail);
  const int kml_written = finish_log_file(owner, kml, document);
  if (kml_written == 1) {
    notify_text(prefix + ".kml\" already processed");
    return CompLogResult::kAlreadyProcessed;
  }
  if (kml_written < 0) return CompLogResult::kFailed;
  product_line(base + ".kml");
  status_line(analysis.signed_ ? "File saved, signature OK" : "File saved, NO signature");
  notify_text(prefix + ".kml\" written");
  TrackSaved = 1;
  return CompLogResult::kSaved;
}

int cmdline_comp_log_save(WindowHandle owner) {
  if (!PilotList.empty() && comp_log_dialog(owner) != 0) return -1;
  const CompLogResult result = comp_save_log(owner, true);
  return result == CompLogResult::kSaved || result == CompLogResult::kAlreadyProcessed ? 0 : -1;
}

void cmd_comp_save_log(WindowHandle owner) {
  if (comp_log_dialog(owner) != 0) return;
  comp_save_log(owner, false);
}

void comp_track_done(WindowHandle owner) {
  const bool had_id = CurrentCompId >= 0 || CurrentCivlId >= 0;
  if (comp_log_dialog(owner) != 0) return;
  comp_save_log(owner, true);
  if (!had_id) pilot_id_upload(owner);
}

// ---- The pilot-ID upload ----

bool pilot_id_upload_supported(int32_t protocol) {
  switch (protocol) {
    case PROTOCOL_GARMIN_SERIAL:
    case PROTOCOL_MLR:
    case PROTOCOL_TOP_NAVIGATOR:
    case PROTOCOL_BRAUNIGER:
    case PROTOCOL_MAGELLAN:
    case PROTOCOL_XC_TRAINER:
    case PROTOCOL_GARMIN_USB:
    case PROTOCOL_FLYMASTER:
    case PROTOCOL_IQ_BASIC:
    case PROTOCOL_DIGIFLY:
    case PROTOCOL_SYRIDE:
      return true;
    default:
      return false;
  }
}

int pilot_id_upload(WindowHandle owner) {
  constexpr const char* kCaption = "Upload pilot ID";
  if (CurrentCompId < 0 && CurrentCivlId < 0) return -1;
  if (!pilot_id_upload_supported(TrackProtocol)) return -1;
  std::string refusal;
  auto waypoints = pilot_id_waypoints(CurrentCompId, CurrentCivlId, CompetitionNnnWaypoint != 0,
                                      timestamp_now().seconds, &refusal);
  if (!waypoints) {
    msg_error(owner, refusal, kCaption);
    return -1;
  }
  NoPilotIdDialog dialog{owner, id_text(CurrentCompId), id_text(CurrentCivlId), CurrentPilotName,
                         std::string(utf8_prefix_characters(InstrumentProductLine, 79))};
  if (!ui_ask(dialog)) return -1;
  // From the download's own variant: a family whose variant is its model or
  // its speed answers the upload as it answered the download.
  const int32_t variant = pilot_id_upload_variant(TrackProtocol, TrackVariant);
  return waypoint_upload_start(owner, TrackProtocol, variant, std::move(*waypoints),
                               &waypoint_upload_done);
}

}  // namespace kestrix
