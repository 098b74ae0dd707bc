// WR_CTR: an OpenAir file sent to the instrument unattended.
#include <string>

#include "automation/cmdline.h"
#include "automation/cmdline_actions.h"
#include "automation/notify.h"
#include "core/file_dialogs.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/ui_bridge.h"
#include "formats/airspace_geometry.h"
#include "formats/openair_reader.h"

namespace kestrix {

namespace {

// The airspace action cannot be carried out: the run fails.
int failed() {
  ExitCode = 1;
  return CommandLine->exit_when_done ? -1 : 0;
}

}  // namespace

int cmdline_upload_airspaces(WindowHandle owner, int32_t protocol) {
  CommandLineSession& r = *CommandLine;
  WholeFileTexts texts;
  texts.open = "Error opening CTR file";
  texts.read = "CTR file read error";
  texts.empty_caption = "Reading CTR file";
  std::string text;
  if (!read_whole_file(owner, r.file_name, texts, text)) return failed();
  AirspaceArray list;
  const int count = openair_read_buffer(owner, text, list);
  if (count < 0) return failed();
  // Every airspace of the file is sent.
  AirspaceList = std::move(list);
  for (AirspaceRecord& airspace : AirspaceList) airspace.selected = 1;
  if (count == 0) return failed();
  if (!r.exit_when_done) {
    ui_notify(StatusLineNotice{format_percent_template("% CTRs read", count)});
    if (auto& show = cmdline_action_hooks().show_view) show(VIEW_AIRSPACES);
  }
  if (protocol != PROTOCOL_GARMIN_SERIAL && protocol != PROTOCOL_GARMIN_USB) {
    protocol = PROTOCOL_BRAUNIGER;
    if (!ctr_check_upload_names(AirspaceList)) {
      msg_error(owner, "CTR(s) contains > 100 segments", "Upload CTR");
      return failed();
    }
  }
  AirspaceUpload upload;
  upload.airspaces = AirspaceList;
  upload.segment_error = CtrSegError;
  GpsDriverBusy = true;
  if (gps_job_start(owner, JOB_UPLOAD_CTR, protocol, 0, &cmdline_job_done_callback,
                    std::move(upload), 0) != 0) {
    GpsDriverBusy = false;
    return failed();
  }
  notify_text("Transfer started");
  return 0;
}

}  // namespace kestrix
