// The CTR menu's commands on the airspace list: reading OpenAir files,
// editing and creating one airspace as OpenAir text, deleting, showing one
// as waypoints, the OpenAir, GPX and map-API exports, and the uploads to and
// downloads from instruments with their job callbacks.
//
// The window checks the view mode before it calls a command that needs the
// airspace view, and passes the view's selected items (ascending).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/airspace.h"
#include "core/messages.h"
#include "device/job_runner.h"

namespace kestrix {

// What the commands need from the window: showing a list again after it
// changed (also when it is shown already). The window installs them.
struct AirspaceCommandHooks {
  std::function<void(WindowHandle owner)> show_airspaces;
  std::function<void(WindowHandle owner)> show_waypoints;
};
AirspaceCommandHooks& airspace_command_hooks();

// The menu's texts and captions.
inline constexpr const char* kNewCtrTemplate =
    "*Airspace name\r\nAN Put airspace name here\r\n*Airspace floor (Remark)\r\nAL Put floor "
    "remark here\r\n*Airspace ceiling\r\nAH Put ceiling remark here\r\n*Use records V, DP, DA, "
    "DB or DC\r\n*Pos. formats: DD.dd... or DD:MM.mm... or DD:MM:SS.s\r\n";

// Reads an OpenAir file into `out`: with an empty `path` the person picks it
// (the dialog starts in `folder`, which receives the chosen file's folder).
// The number of airspaces, or -1 after its box (or when cancelled).
int openair_read_file(WindowHandle owner, AirspaceArray& out, std::string& folder,
                      const std::string& path);

// Equal names in AirspaceList: asks once, then numbers the repeats.
void ctr_fix_duplicate_names(WindowHandle owner);
// Copies the view's selection into the `selected` marks. The number of
// selected airspaces, or -1 ("Program error") for an item beyond the list.
int ctr_mark_selected(WindowHandle owner, const std::vector<size_t>& selection);

void cmd_ctr_read_file(WindowHandle owner, std::string& folder);
// flag 0: with arcs; 1: as polygons.
void cmd_ctr_write_openair(WindowHandle owner, int flag, const std::vector<size_t>& selection,
                           std::string& folder);
void cmd_ctr_edit(WindowHandle owner, const std::vector<size_t>& selection);
void cmd_ctr_new(WindowHandle owner);
void cmd_ctr_delete(WindowHandle owner, const std::vector<size_t>& selection);
void cmd_ctr_show_as_waypoints(WindowHandle owner, const std::vector<size_t>& selection);
void cmd_ctr_write_gpx(WindowHandle owner, const std::vector<size_t>& selection,
                       std::string& folder);
void cmd_ctr_write_google_api(WindowHandle owner, const std::vector<size_t>& selection,
                              std::string& folder);
// 0 when the job was started.
int cmd_ctr_upload(WindowHandle owner, int32_t protocol, const std::vector<size_t>& selection);
int cmd_ctr_download(WindowHandle owner, int32_t protocol);
void cmd_ctr_segment_accuracy(WindowHandle owner);

// Completion callbacks (on the worker). Neither sets the exit code or tells
// the window that a command-line job ended.
void ctr_download_done(GpsJob& job);
void ctr_upload_done(GpsJob& job);

// Dialog 122 "Edit CTR": the OpenAir text and the warning distance. The
// dialog's OK runs ctr_edit_dialog_apply and stays open while it fails; the
// answer is the edited airspace, or nothing when cancelled.
struct CtrEditRequest {
  using Answer = std::optional<AirspaceRecord>;
  std::string text;
  int32_t warning_distance = kAirspaceDefaultWarningDistance;
  WindowHandle owner = nullptr;
  Answer cancelled() const { return std::nullopt; }
};
std::optional<AirspaceRecord> ctr_edit_dialog_apply(WindowHandle owner,
                                                    const std::string& distance_text,
                                                    const std::string& text);

// Dialog 170 "Set max. segment error". The answer is the new error, or
// nothing when cancelled; OK runs ctr_segment_error_apply.
struct CtrSegmentErrorRequest {
  using Answer = std::optional<uint32_t>;
  uint32_t error = 10;
  WindowHandle owner = nullptr;
  Answer cancelled() const { return std::nullopt; }
};
std::optional<uint32_t> ctr_segment_error_apply(WindowHandle owner, const std::string& text);
inline constexpr const char* kSegmentErrorText1 =
    "Set the maximum error (in meters) allowed when approximating circles/arcs with straight "
    "lines. Minimum value is 1 meter.";
inline constexpr const char* kSegmentErrorText2 =
    "The number of segments for a full circle can be found from N=2.2*sqrt(radius/error). For a "
    "10km circle and 10m error this gives 70 segments.";

}  // namespace kestrix
