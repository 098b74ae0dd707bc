#include "commands/device_name.h"

#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/ui_bridge.h"
#include "device/job_runner.h"

namespace kestrix {

std::optional<std::string> device_name_finish(std::string typed, size_t length) {
  if (typed.size() > length) typed.resize(length);
  collapse_blanks(typed);
  if (typed.empty()) return std::nullopt;
  typed.resize(length, ' ');
  return typed;
}

int device_name_dialog_open(WindowHandle owner, std::string& name, size_t length) {
  DeviceNameRequest request;
  request.owner = owner;
  request.name = name.substr(0, length);
  request.length = length;
  const auto typed = ui_ask(request);
  if (!typed) return -1;
  const auto finished = device_name_finish(*typed, length);
  if (!finished) return -1;
  name = *finished;
  return 0;
}

void cmd_logit_read_data(WindowHandle owner, int32_t protocol) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", "Read product data");
    return;
  }
  if (protocol != PROTOCOL_LOGIT) return;
  GpsDriverBusy = true;
  if (gps_job_start(owner, JOB_READ_PRODUCT_DATA, PROTOCOL_LOGIT, 0, nullptr, {}, 0) != 0) {
    GpsDriverBusy = false;
  }
}

}  // namespace kestrix
