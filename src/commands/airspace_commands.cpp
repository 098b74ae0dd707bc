#include "commands/airspace_commands.h"

#include <cerrno>
#include <iterator>
#include <string>
#include <utility>

#include "core/file_dialogs.h"
#include "core/program_state.h"
#include "core/program_version.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "formats/airspace_export.h"
#include "formats/airspace_geometry.h"
#include "formats/openair_reader.h"
#include "formats/openair_writer.h"

namespace kestrix {

namespace {

constexpr const char* kBusy = "Busy GPS driver";
constexpr const char* kNoneSelected = "No CTR(s) selected";
constexpr const char* kListActionCaption = "CTR list action";

void show_airspaces(WindowHandle owner) {
  if (airspace_command_hooks().show_airspaces) airspace_command_hooks().show_airspaces(owner);
}

void show_waypoints(WindowHandle owner) {
  if (airspace_command_hooks().show_waypoints) airspace_command_hooks().show_waypoints(owner);
}

void status_line(std::string text) {
  ui_notify(StatusLineNotice{std::move(text)});
}

// The selected positions, each checked against the list.
std::optional<std::vector<size_t>> checked_positions(WindowHandle owner,
                                                     const std::vector<size_t>& selection) {
  for (size_t position : selection) {
    if (position >= AirspaceList.size()) {
      msg_error(owner, "Program error", kListActionCaption);
      return std::nullopt;
    }
  }
  return selection;
}

// Writes a finished text into a file the person names.
void save_text(WindowHandle owner, const std::string& text, const char* extension,
               std::string& folder, bool report_path) {
  std::string path;
  OutputFile file;
  if (save_file_dialog(owner, "Save CTR(s)", "CTR files", extension, path, folder, &file) != 0) {
    return;
  }
  if (!file.write(text) || !file.commit()) {
    msg_system_error(owner, "File write error", errno);
    return;
  }
  if (report_path) status_line(path + " written");
}

// An export's polylines end as the current track: the last one written.
void install_last(const WaypointArray& last, uint32_t time) {
  if (!last.empty()) ctr_install_as_track(last, time);
}

void export_text(WindowHandle owner, const std::vector<size_t>& selection, std::string& folder,
                 const char* caption, bool gpx) {
  if (AirspaceList.empty()) return;
  std::optional<std::vector<size_t>> positions = checked_positions(owner, selection);
  if (!positions) return;
  // A file with nothing in it (and bounds that read upside down) helps nobody.
  if (positions->empty()) {
    if (gpx) msg_error(owner, kNoneSelected, caption);
    return;
  }
  AirspaceExportInput input;
  input.airspaces = &AirspaceList;
  input.positions = *positions;
  input.segment_error = CtrSegError;
  input.time = timestamp_now().seconds;
  WaypointArray last;
  input.last_polyline = &last;
  const std::optional<std::string> text =
      gpx ? airspace_gpx_text(input, ProgramVersion) : airspace_map_api_text(input);
  install_last(last, input.time);
  if (!text) {
    msg_error(owner, "Memory allocation error", caption);
    return;
  }
  save_text(owner, *text, gpx ? ".gpx" : ".txt", folder, true);
}

}  // namespace

AirspaceCommandHooks& airspace_command_hooks() {
  static AirspaceCommandHooks hooks;
  return hooks;
}

int openair_read_file(WindowHandle owner, AirspaceArray& out, std::string& folder,
                      const std::string& path) {
  WholeFileTexts texts;
  texts.size = "Error opening CTR file";
  texts.read = "CTR file read error";
  texts.empty_caption = "Reading CTR file";
  std::string text;
  std::string chosen = path;
  if (chosen.empty()) {
    InputFile file;
    if (open_file_dialog(owner, "Read CTR", "OpenAir files", ".txt", chosen, folder, &file) != 0) {
      return -1;
    }
    if (!read_whole_file(owner, file, texts, text)) return -1;
  } else if (!read_whole_file(owner, chosen, texts, text)) {
    return -1;
  }
  ui_notify(ProductLineNotice{chosen});
  return openair_read_buffer(owner, text, out);
}

void ctr_fix_duplicate_names(WindowHandle owner) {
  if (AirspaceList.size() < 2 || !airspace_has_duplicate_names(AirspaceList)) return;
  if (msg_yes_no(owner, "Fix name by appending number ?", "Equal CTR name(s)") != MSG_YES) return;
  airspace_fix_duplicate_names(AirspaceList);
}

int ctr_mark_selected(WindowHandle owner, const std::vector<size_t>& selection) {
  if (AirspaceList.empty()) return 0;
  for (AirspaceRecord& airspace : AirspaceList) airspace.selected = 0;
  int count = 0;
  for (size_t position : selection) {
    if (position >= AirspaceList.size()) {
      msg_error(owner, "Program error", kListActionCaption);
      return -1;
    }
    AirspaceList[position].selected = 1;
    ++count;
  }
  return count;
}

void cmd_ctr_read_file(WindowHandle owner, std::string& folder) {
  if (GpsDriverBusy) {
    msg_error(owner, kBusy, "Read CTR file");
    return;
  }
  AirspaceArray list;
  const int count = openair_read_file(owner, list, folder, {});
  if (count <= 0) return;
  status_line(format_percent_template("% CTRs read", count));
  if (AirspaceList.empty()) {
    AirspaceList = std::move(list);
  } else if (msg_yes_no(owner, "Keep current CTR list ?", "Read CTR file") == MSG_YES) {
    // The new airspaces first, then the ones kept.
    list.insert(list.end(), std::make_move_iterator(AirspaceList.begin()),
                std::make_move_iterator(AirspaceList.end()));
    AirspaceList = std::move(list);
  } else {
    AirspaceList = std::move(list);
  }
  ctr_fix_duplicate_names(owner);
  show_airspaces(owner);
}

void cmd_ctr_write_openair(WindowHandle owner, int flag, const std::vector<size_t>& selection,
                           std::string& folder) {
  const int selected = ctr_mark_selected(owner, selection);
  if (selected < 0) return;
  if (selected == 0) {
    msg_error(owner, kNoneSelected, "Write CTR");
    return;
  }
  std::string text;
  if (flag != 0) {
    const uint32_t time = timestamp_now().seconds;
    WaypointArray last;
    std::optional<std::string> polygons =
        openair_write_polygons(AirspaceList, CtrSegError, time, &last);
    install_last(last, time);
    if (!polygons) {
      msg_error(owner, kOpenAirWriteError, kOpenAirWriteCaption);
      return;
    }
    text = std::move(*polygons);
  } else {
    text = openair_write_text(AirspaceList);
  }
  if (text.empty()) return;
  save_text(owner, text, ".txt", folder, false);
}

void cmd_ctr_edit(WindowHandle owner, const std::vector<size_t>& selection) {
  constexpr const char* kCaption = "Edit CTR";
  if (AirspaceList.empty()) {
    msg_error(owner, "No CTR in list", kCaption);
    return;
  }
  if (selection.empty()) {
    msg_error(owner, "No CTR selected", kCaption);
    return;
  }
  const size_t position = selection.front();
  if (position >= AirspaceList.size()) return;
  CtrEditRequest request;
  request.text = openair_write_text(AirspaceList[position]);
  request.warning_distance = AirspaceList[position].warning_distance;
  request.owner = owner;
  std::optional<AirspaceRecord> edited = ui_ask(request);
  if (!edited || position >= AirspaceList.size()) return;
  AirspaceList[position] = std::move(*edited);
  show_airspaces(owner);
}

void cmd_ctr_new(WindowHandle owner) {
  CtrEditRequest request;
  request.text = kNewCtrTemplate;
  request.warning_distance = kAirspaceDefaultWarningDistance;
  request.owner = owner;
  std::optional<AirspaceRecord> created = ui_ask(request);
  if (!created) return;
  AirspaceList.insert(AirspaceList.begin(), std::move(*created));
  show_airspaces(owner);
}

std::optional<AirspaceRecord> ctr_edit_dialog_apply(WindowHandle owner,
                                                    const std::string& distance_text,
                                                    const std::string& text) {
  constexpr const char* kCaption = "Edit CTR";
  const std::string distance = utf8_cut(distance_text, 20);
  if (distance.empty()) {
    msg_error(owner, "Missing warning distance input", kCaption);
    return std::nullopt;
  }
  int32_t metres = 0;
  if (parse_unsigned_int(distance, metres) != 0) {
    msg_error(owner, "Bad warning distance format", kCaption);
    return std::nullopt;
  }
  if (text.empty()) {
    msg_error(owner, "Missing text", kCaption);
    return std::nullopt;
  }
  AirspaceArray parsed;
  if (openair_read_buffer(owner, text, parsed) <= 0) return std::nullopt;
  // Only the first airspace of the text is kept.
  AirspaceRecord first = std::move(parsed.front());
  first.warning_distance = metres;
  return first;
}

void cmd_ctr_delete(WindowHandle owner, const std::vector<size_t>& selection) {
  const int selected = ctr_mark_selected(owner, selection);
  if (selected < 0) return;
  if (selected == 0) {
    msg_error(owner, kNoneSelected, "Edit CTR");
    return;
  }
  std::erase_if(AirspaceList, [](const AirspaceRecord& a) { return a.selected == 1; });
  show_airspaces(owner);
}

void cmd_ctr_show_as_waypoints(WindowHandle owner, const std::vector<size_t>& selection) {
  if (AirspaceList.empty()) return;
  if (selection.empty()) {
    msg_error(owner, "No CTR selected", "Show CTR");
    return;
  }
  const size_t position = selection.front();
  if (position >= AirspaceList.size()) {
    msg_error(owner, "Program error", kListActionCaption);
    return;
  }
  WaypointArray vertices;
  if (ctr_to_polyline(AirspaceList[position], static_cast<int>(position), vertices) != 0) return;
  WaypointList = std::move(vertices);
  show_waypoints(owner);
}

void cmd_ctr_write_gpx(WindowHandle owner, const std::vector<size_t>& selection,
                       std::string& folder) {
  export_text(owner, selection, folder, "Save CTR(s) in .gpx file", true);
}

void cmd_ctr_write_google_api(WindowHandle owner, const std::vector<size_t>& selection,
                              std::string& folder) {
  export_text(owner, selection, folder, "Save CTR(s) in Google API file", false);
}

int cmd_ctr_upload(WindowHandle owner, int32_t protocol, const std::vector<size_t>& selection) {
  constexpr const char* kCaption = "Upload CTR";
  const int selected = ctr_mark_selected(owner, selection);
  if (selected < 0) return -1;
  if (selected == 0) {
    msg_error(owner, kNoneSelected, kCaption);
    return -1;
  }
  if (protocol == PROTOCOL_BRAUNIGER && !ctr_check_upload_names(AirspaceList)) {
    msg_error(owner, "CTR(s) contains > 100 segments", kCaption);
    return -1;
  }
  // The worker gets its own copy: the list stays the window's.
  AirspaceUpload upload;
  upload.airspaces = AirspaceList;
  upload.segment_error = CtrSegError;
  GpsDriverBusy = true;
  if (gps_job_start(owner, JOB_UPLOAD_CTR, protocol, 0, &ctr_upload_done, std::move(upload), 0) !=
      0) {
    GpsDriverBusy = false;
    return -1;
  }
  return 0;
}

int cmd_ctr_download(WindowHandle owner, int32_t protocol) {
  if (GpsDriverBusy) {
    msg_error(owner, kBusy, "Download CTR");
    return -1;
  }
  if (protocol != PROTOCOL_BRAUNIGER) return -1;
  GpsDriverBusy = true;
  if (gps_job_start(owner, JOB_DOWNLOAD_CTR, protocol, 0, &ctr_download_done, {}, 0) != 0) {
    GpsDriverBusy = false;
    return -1;
  }
  return 0;
}

void ctr_download_done(GpsJob& job) {
  AirspaceArray* received = std::any_cast<AirspaceArray>(&job.data);
  if (job.result != 0 || received == nullptr) {
    gps_driver_busy_clear_for(job.serial);
    return;
  }
  // Installed only while this job is the one the person waits for; a list
  // that arrives after Abort stays with the job, which frees it.
  AirspaceArray list = std::move(*received);
  job.data.reset();
  WindowHandle owner = job.owner_window;
  gps_job_post_result(job.serial, [list = std::move(list), owner]() mutable {
    AirspaceList = std::move(list);
    show_airspaces(owner);
  });
}

void ctr_upload_done(GpsJob& job) {
  gps_driver_busy_clear_for(job.serial);
}

void cmd_ctr_segment_accuracy(WindowHandle owner) {
  CtrSegmentErrorRequest request;
  request.error = CtrSegError;
  request.owner = owner;
  const std::optional<uint32_t> error = ui_ask(request);
  if (error) CtrSegError = *error;
}

std::optional<uint32_t> ctr_segment_error_apply(WindowHandle owner, const std::string& text) {
  constexpr const char* kCaption = "Set segment error";
  if (text.empty()) {
    msg_error(owner, "Missing input", kCaption);
    return std::nullopt;
  }
  int32_t value = 0;
  if (parse_unsigned_int(text, value) != 0) {
    msg_error(owner, "Bad input", kCaption);
    return std::nullopt;
  }
  if (value == 0) {
    msg_error(owner, "Use 1m or greater", kCaption);
    return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace kestrix
