#include "commands/waypoint_commands.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "commands/competition_commands.h"
#include "core/competition_state.h"
#include "core/encoding.h"
#include "core/file_dialogs.h"
#include "core/geodesy.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "core/waypoint_list.h"
#include "drivers/pilot_id.h"
#include "formats/waypoint_files.h"
#include "formats/waypoint_formats.h"

namespace kestrix {

Waypoint ScratchWaypoint = [] {
  Waypoint w;
  w.position = GeoSemi{715827883, 119304648};  // 60 N, 10 E
  return w;
}();

WaypointCommandHooks& waypoint_command_hooks() {
  static WaypointCommandHooks hooks;
  return hooks;
}

namespace {

WaypointDownloadEnded DownloadEnded;

std::vector<int> selected_rows() {
  auto& hooks = waypoint_command_hooks();
  std::vector<int> rows = hooks.selected_rows ? hooks.selected_rows() : std::vector<int>{};
  std::vector<int> valid;
  for (int row : rows) {
    if (row >= 0 && static_cast<size_t>(row) < WaypointList.size()) valid.push_back(row);
  }
  return valid;
}

void show_waypoints(bool force) {
  auto& hooks = waypoint_command_hooks();
  if (hooks.show_waypoints) hooks.show_waypoints(force);
}

void refill(int index) {
  auto& hooks = waypoint_command_hooks();
  if (hooks.refill) hooks.refill(index);
}

void status_line(const std::string& text) {
  ui_notify(StatusLineNotice{text});
}
void product_line(const std::string& text) {
  ui_notify(ProductLineNotice{text});
}

// The guard of edit and delete: the view, a list, a selection. The selected
// rows, or nothing after the box.
std::optional<std::vector<int>> selection_for(WindowHandle owner, const char* caption) {
  if (require_view_mode(owner, caption, VIEW_WAYPOINTS) != 0) return std::nullopt;
  if (WaypointList.empty()) {
    msg_error(owner, "No waypoints in list", caption);
    return std::nullopt;
  }
  std::vector<int> rows = selected_rows();
  if (rows.empty()) {
    msg_error(owner, "No waypoint selected", caption);
    return std::nullopt;
  }
  return rows;
}

bool job_still_current(const GpsJob& job) {
  return GpsDriverBusy && gps_driver_busy_owner() == job.serial;
}

}  // namespace

int waypoint_list_insert(WindowHandle owner, const Waypoint& waypoint) {
  const std::string question = waypoint_exists_question(waypoint.id);
  waypoint_list_insert(WaypointList, waypoint, [&](size_t) {
    return msg_yes_no(owner, question, kInsertWaypointCaption) == MSG_YES;
  });
  return 0;
}

// ---- New, edit, delete, sort ----

void cmd_waypoint_new(WindowHandle owner) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", "New waypoint");
    return;
  }
  WaypointEditRequest request;
  request.owner = owner;
  request.mode = kWaypointEditNew;
  request.waypoint.position = ScratchWaypoint.position;
  request.waypoint.time = timestamp_now().seconds;
  const auto entered = ui_ask(request);
  if (!entered) return;
  ScratchWaypoint = *entered;
  if (waypoint_list_insert(owner, *entered) == 0) show_waypoints(true);
}

void cmd_waypoint_edit(WindowHandle owner) {
  const auto rows = selection_for(owner, "Edit waypoint");
  if (!rows) return;
  const int index = rows->front();
  WaypointEditRequest request;
  request.owner = owner;
  request.mode = kWaypointEditChange;
  request.waypoint = WaypointList[index];
  const auto entered = ui_ask(request);
  if (!entered || static_cast<size_t>(index) >= WaypointList.size()) return;
  ScratchWaypoint = *entered;
  WaypointList[index] = *entered;
  refill(index);
}

void cmd_waypoint_delete(WindowHandle owner) {
  const auto rows = selection_for(owner, "Delete waypoint(s)");
  if (!rows) return;
  waypoint_list_delete(WaypointList, *rows);
  refill(-1);
}

void cmd_waypoint_sort(WindowHandle owner, int mode) {
  if (waypoint_list_sort(WaypointList, mode) != 0) {
    msg_error(owner, "No waypoints", "Sort waypoints");
    return;
  }
  show_waypoints(true);
}

// ---- Open and save ----

namespace {

constexpr const char* kSaveCaption = "Save waypoints";
constexpr const char* kOpenCaption = "Read waypoint file";

// The folder of a chosen path (for WaypointFolder).
std::string folder_of(const std::string& path) {
  std::string folder;
  split_path(&folder, nullptr, path);
  return folder;
}

bool has_extension(const std::string& path) {
  std::string name;
  split_path(nullptr, &name, path);
  return name.find('.') != std::string::npos;
}

// A name chosen under one of the formats' own filters gets the format's
// extension when it has none; 0, or -1 after "Too long file name".
int with_extension(WindowHandle owner, std::string& path, const char* extension) {
  if (has_extension(path)) return 0;
  std::string name;
  split_path(nullptr, &name, path);
  if (file_name_too_long(name)) {
    msg_error(owner, "Too long file name", "Error opening file");
    return -1;
  }
  path += extension;
  return 0;
}

}  // namespace

void cmd_waypoint_save_as(WindowHandle owner) {
  if (require_view_mode(owner, kSaveCaption, VIEW_WAYPOINTS) != 0) return;
  if (WaypointList.empty()) return;
  WaypointArray copy;
  waypoint_collect_selected(WaypointList, selected_rows(), copy, WAYPOINT_NAME_KEEP);
  if (copy.empty()) {
    msg_error(owner, "No waypoints selected", kSaveCaption);
    return;
  }
  FileDialogRequest request;
  request.mode = FILE_DIALOG_SAVE;
  request.title = "Save waypoints";
  request.folder = WaypointFolder;
  request.owner = owner;
  const auto formats = waypoint_save_formats();
  for (const WaypointFormatRow& row : formats) {
    request.filters.push_back({std::string(row.filter_name) + " files (*" + row.extension + ")",
                               std::string("*") + row.extension});
  }
  for (const WaypointFormatRow& row : formats) {
    request.filters.push_back({std::string(row.filter_name) + " files (*.*)", "*"});
  }
  request.initial_filter =
      WptExportExt == 0 || WptExportExt > formats.size() ? 1 : static_cast<int>(WptExportExt);
  const FileDialogAnswer answer = ui_ask(request);
  if (answer.status == FILE_DIALOG_FAILED) {
    msg_error(owner, "GetSaveFileNameW() failed", "Unexpected error");
    return;
  }
  if (answer.status != FILE_DIALOG_CHOSEN) return;
  const WaypointFormatRow* row = waypoint_save_format(answer.filter_index);
  if (row == nullptr) row = &formats[0];
  std::string path = answer.path;
  if (answer.filter_index <= static_cast<int>(formats.size()) &&
      with_extension(owner, path, row->extension) != 0) {
    return;
  }
  WaypointFolder = folder_of(path);
  WptExportExt = static_cast<uint32_t>(row->format);
  OutputFile file;
  bool written = false;
  if (create_output_file(owner, path, file) == 0 && row->write(owner, file, copy) == 0) {
    written = file.commit();
    if (!written) msg_system_error(owner, "File write error", errno);
  }
  if (!written) {
    status_line("");
    product_line("");
    return;
  }
  status_line(format_percent_template("% waypoints written", static_cast<long long>(copy.size())));
  product_line(path);
  if (!CommandLine) msg_info(owner, "File written", kSaveCaption);
}

void cmd_waypoint_open(WindowHandle owner) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", kOpenCaption);
    return;
  }
  FileDialogRequest request;
  request.mode = FILE_DIALOG_OPEN;
  request.title = "Read waypoints";
  request.folder = WaypointFolder;
  request.owner = owner;
  const auto types = waypoint_open_types();
  for (const WaypointOpenType& type : types) {
    if (*type.extension) {
      request.filters.push_back({std::string(type.filter_name) + " files (*" + type.extension + ")",
                                 std::string("*") + type.extension});
    } else {
      request.filters.push_back({std::string(type.filter_name) + " (*.*)", "*"});
    }
  }
  const int typed = static_cast<int>(types.size()) - 1;  // the formats before "All files"
  request.initial_filter =
      WptImportExt == 0 || WptImportExt > static_cast<uint32_t>(typed) ? 1 : WptImportExt;
  const FileDialogAnswer answer = ui_ask(request);
  if (answer.status == FILE_DIALOG_FAILED) {
    msg_error(owner, "GetOpenFileNameW() failed", "Unexpected error");
    return;
  }
  if (answer.status != FILE_DIALOG_CHOSEN) return;
  std::string path = answer.path;
  if (answer.filter_index >= 1 && answer.filter_index <= typed &&
      with_extension(owner, path, types[answer.filter_index - 1].extension) != 0) {
    return;
  }
  WaypointFolder = folder_of(path);
  if (answer.filter_index >= 1 && answer.filter_index <= typed) {
    WptImportExt = static_cast<uint32_t>(answer.filter_index);
  }
  std::string bytes;
  if (!waypoint_file_load(owner, path, kOpenCaption, bytes)) return;
  product_line(path);
  WaypointArray read;
  const int count = waypoint_file_read(owner, bytes, read, 1);
  if (count <= 0) return;
  status_line(format_percent_template("% waypoints read", count));
  if (WaypointList.empty() ||
      msg_yes_no(owner, "Append new waypoints to existing list ?", kOpenCaption) != MSG_YES) {
    WaypointList = std::move(read);
  } else {
    for (const Waypoint& w : read) waypoint_list_insert(owner, w);
  }
  show_waypoints(true);
}

int waypoint_file_convert(WindowHandle owner) {
  if (!CommandLine) return -1;
  const auto format = waypoint_format_from_destination(CommandLine->dest_file_name);
  if (!format) return -1;
  std::string bytes;
  if (!waypoint_file_load(owner, CommandLine->file_name, kReadingWaypointFile, bytes)) return -1;
  WaypointArray waypoints;
  if (waypoint_file_read(owner, bytes, waypoints, 1) <= 0) return -1;
  OutputFile file;
  if (create_output_file(owner, CommandLine->dest_file_name, file) != 0) return -1;
  if (waypoint_write(*format, owner, file, waypoints) != 0) return -1;
  if (!file.commit()) {
    msg_system_error(owner, "File write error", errno);
    return -1;
  }
  return 0;
}

// ---- Device jobs ----

void waypoint_download_set_ended(WaypointDownloadEnded ended) {
  DownloadEnded = std::move(ended);
}

int cmd_waypoint_download(WindowHandle owner, int32_t protocol, int32_t variant) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", "Download waypoints");
    return -1;
  }
  GpsDriverBusy = true;
  if (gps_job_start(owner, JOB_DOWNLOAD_WAYPOINTS, protocol, variant, &waypoint_download_done, {},
                    0) != 0) {
    GpsDriverBusy = false;
    return -1;
  }
  return 0;
}

namespace {

struct DownloadedWaypoints {
  WaypointArray list;
  std::string model, identity, product_line;
};

void install_downloaded(DownloadedWaypoints& d) {
  WaypointList = std::move(d.list);
  WaypointList.shrink_to_fit();
  if (!d.model.empty()) InstrumentModel = d.model;
  if (!d.identity.empty()) InstrumentIdentity = d.identity;
  if (!d.product_line.empty()) InstrumentProductLine = d.product_line;
}

void report_download_end(std::shared_ptr<bool> installed) {
  if (!CommandLine) return;
  gui_post([installed] {
    if (DownloadEnded) DownloadEnded(*installed);
  });
}

}  // namespace

void waypoint_download_done(GpsJob& job) {
  const uint64_t serial = job.serial;
  auto installed = std::make_shared<bool>(false);
  if (job.result != 0) {
    ExitCode = 1;
    gps_driver_busy_clear_for(serial);
  } else if (job_still_current(job)) {
    auto d = std::make_shared<DownloadedWaypoints>();
    if (WaypointArray* list = std::any_cast<WaypointArray>(&job.data)) d->list = std::move(*list);
    job.data.reset();
    d->model = job.instrument_model;
    d->identity = job.instrument_identity;
    d->product_line = job.instrument_product_line;
    gps_job_post_result(serial, [serial, d, installed] {
      install_downloaded(*d);
      *installed = true;
      // The view refuses to switch while the job still holds the busy flag.
      gps_driver_busy_clear_for(serial);
      if (!(CommandLine && CommandLine->exit_when_done)) show_waypoints(true);
    });
  } else {
    // Aborted: the result is dropped and the release frees the list.
    gps_driver_busy_clear_for(serial);
  }
  report_download_end(installed);
}

int waypoint_upload_start(WindowHandle owner, int32_t protocol, int32_t variant,
                          WaypointArray waypoints, GpsJobCallback done) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", "Upload waypoints");
    return -1;
  }
  const int32_t count = static_cast<int32_t>(waypoints.size());
  GpsDriverBusy = true;
  if (gps_job_start(owner, JOB_UPLOAD_WAYPOINTS, protocol, variant, std::move(done),
                    std::any(std::move(waypoints)), count) != 0) {
    GpsDriverBusy = false;
    return -1;
  }
  return 0;
}

int cmd_waypoint_upload(WindowHandle owner, int32_t protocol, int32_t second) {
  constexpr const char* kCaption = "Upload waypoints";
  if (require_view_mode(owner, kCaption, VIEW_WAYPOINTS) != 0) return -1;
  const int32_t variant = protocol == PROTOCOL_DIGIFLY ? second : 0;
  const int name_mode = protocol == PROTOCOL_DIGIFLY ? WAYPOINT_NAME_KEEP : second;
  if (!CompetitionMode && WaypointList.empty()) return -1;
  WaypointArray copy;
  waypoint_collect_selected(WaypointList, selected_rows(), copy, name_mode);
  if (CompetitionMode) {
    // The pilot's IDs go up with the waypoints, also without any selected.
    if (pilot_select_dialog(owner) != 0) return -1;
    std::string refusal;
    auto ids = pilot_id_waypoints(SelectedPilot.comp_id, SelectedPilot.civl_id,
                                  CompetitionNnnWaypoint != 0, timestamp_now().seconds, &refusal);
    if (!ids) {
      msg_error(owner, refusal, kCaption);
      return -1;
    }
    copy.insert(copy.end(), ids->begin(), ids->end());
  }
  if (copy.empty()) {
    msg_error(owner, "No waypoints selected", kCaption);
    return -1;
  }
  return waypoint_upload_start(owner, protocol, variant, std::move(copy), &waypoint_upload_done);
}

void waypoint_upload_done(GpsJob& job) {
  if (job.result < 0) ExitCode = 1;
  if (job.result == 0 && CompetitionMode) {
    // The instrument now carries the pilot's IDs: it is bound to the pilot,
    // on the GUI thread, which owns the list.
    std::string product_line = job.instrument_product_line;
    gui_post([product_line] {
      pilot_bind_device(PilotList, SelectedPilot.name,
                        product_line.empty() ? InstrumentProductLine : product_line);
    });
  }
  gps_driver_busy_clear_for(job.serial);
}

int cmd_waypoint_upload_as_track(WindowHandle owner, int32_t protocol) {
  constexpr const char* kCaption = "Upload wpts. as a track log";
  if (require_view_mode(owner, kCaption, VIEW_WAYPOINTS) != 0) return -1;
  if (WaypointList.empty()) return -1;
  WaypointArray copy;
  waypoint_collect_selected(WaypointList, selected_rows(), copy, WAYPOINT_NAME_KEEP);
  if (copy.empty()) {
    msg_error(owner, "No waypoints selected", kCaption);
    return -1;
  }
  const int32_t count = static_cast<int32_t>(copy.size());
  GpsDriverBusy = true;
  if (gps_job_start(
          owner, JOB_UPLOAD_WAYPOINTS_AS_TRACK_LOG, protocol, 0,
          [](GpsJob& job) { gps_driver_busy_clear_for(job.serial); }, std::any(std::move(copy)),
          count) != 0) {
    GpsDriverBusy = false;
    return -1;
  }
  return 0;
}

int cmd_waypoint_erase_all(WindowHandle owner, int32_t protocol, int32_t variant) {
  constexpr const char* kCaption = "Erase all waypoints";
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", kCaption);
    return -1;
  }
  // Erasing cannot be undone: it is asked first, as erasing track logs is.
  if (msg_ok_cancel(owner, "Are you sure ?", kCaption) != MSG_OK) return -1;
  GpsDriverBusy = true;
  if (gps_job_start(owner, JOB_ERASE_WAYPOINTS, protocol, variant, &waypoint_erase_done, {}, 0) !=
      0) {
    GpsDriverBusy = false;
    return -1;
  }
  return 0;
}

void waypoint_erase_done(GpsJob& job) {
  gps_driver_busy_clear_for(job.serial);
  if (job.result < 0) ExitCode = 1;
}

}  // namespace kestrix
