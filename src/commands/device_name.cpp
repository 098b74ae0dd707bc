#include "commands/device_name.h"

#include <any>

#include "commands/graviter_commands.h"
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

namespace {
constexpr size_t kLogitNameLength = 9;
}  // namespace

std::string& logit_name() {
  static std::string name;
  return name;
}

int logit_name_dialog_open(WindowHandle owner) {
  return device_name_dialog_open(owner, logit_name(), kLogitNameLength);
}

int cmd_owner_name_write(WindowHandle owner, int32_t protocol) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", "Write owner name");
    return -1;
  }
  std::any data;
  if (protocol == PROTOCOL_LOGIT) {
    if (logit_name_dialog_open(owner) != 0) return -1;
    // The job takes its own copy of the name it sends.
    data = logit_name();
  } else if (protocol == PROTOCOL_GRAVITER) {
    if (graviter_name_dialog_open(owner) != 0) return -1;
  } else {
    return -1;
  }
  GpsDriverBusy = true;
  if (gps_job_start(owner, JOB_WRITE_SETTINGS, protocol, 0, nullptr, std::move(data), 0) != 0) {
    GpsDriverBusy = false;
    return -1;
  }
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
