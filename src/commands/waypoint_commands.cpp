#include "commands/waypoint_commands.h"

#include <memory>
#include <utility>

#include "core/file_dialogs.h"
#include "core/geodesy.h"
#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "core/waypoint_list.h"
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

// The guard of the commands that work on the waypoint view.
int require_waypoint_view(WindowHandle owner, const char* caption) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", caption);
    return -1;
  }
  if (CurrentViewMode != VIEW_WAYPOINTS) {
    msg_error(owner, "Incorrect view mode", caption);
    return -1;
  }
  return 0;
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
  constexpr const char* kCaption = "Edit waypoint";
  if (require_waypoint_view(owner, kCaption) != 0) return;
  if (WaypointList.empty()) {
    msg_error(owner, "No waypoints in list", kCaption);
    return;
  }
  const std::vector<int> rows = selected_rows();
  if (rows.empty()) {
    msg_error(owner, "No waypoint selected", kCaption);
    return;
  }
  const int index = rows.front();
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
  constexpr const char* kCaption = "Delete waypoint(s)";
  if (require_waypoint_view(owner, kCaption) != 0) return;
  if (WaypointList.empty()) {
    msg_error(owner, "No waypoints in list", kCaption);
    return;
  }
  const std::vector<int> rows = selected_rows();
  if (rows.empty()) {
    msg_error(owner, "No waypoint selected", kCaption);
    return;
  }
  waypoint_list_delete(WaypointList, rows);
  refill(-1);
}

void cmd_waypoint_sort(WindowHandle owner, int mode) {
  if (waypoint_list_sort(WaypointList, mode) != 0) {
    msg_error(owner, "No waypoints", "Sort waypoints");
    return;
  }
  show_waypoints(true);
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
    gps_job_post_result(serial, [d, installed] {
      install_downloaded(*d);
      *installed = true;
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
  if (require_waypoint_view(owner, kCaption) != 0) return -1;
  const int32_t variant = protocol == PROTOCOL_DIGIFLY ? second : 0;
  const int name_mode = protocol == PROTOCOL_DIGIFLY ? WAYPOINT_NAME_KEEP : second;
  if (WaypointList.empty()) return -1;
  WaypointArray copy;
  waypoint_collect_selected(WaypointList, selected_rows(), copy, name_mode);
  if (copy.empty()) {
    msg_error(owner, "No waypoints selected", kCaption);
    return -1;
  }
  return waypoint_upload_start(owner, protocol, variant, std::move(copy), &waypoint_upload_done);
}

void waypoint_upload_done(GpsJob& job) {
  if (job.result < 0) ExitCode = 1;
  gps_driver_busy_clear_for(job.serial);
}

int cmd_waypoint_upload_as_track(WindowHandle owner, int32_t protocol) {
  constexpr const char* kCaption = "Upload wpts. as a track log";
  if (require_waypoint_view(owner, kCaption) != 0) return -1;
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
