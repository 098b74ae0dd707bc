#include "commands/logit_commands.h"

#include "core/program_state.h"
#include "device/job_runner.h"

namespace kestrix {

int cmd_logit_read_data(WindowHandle owner) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", "Read LogIt data");
    return -1;
  }
  GpsDriverBusy = true;
  if (gps_job_start(owner, JOB_READ_PRODUCT_DATA, PROTOCOL_LOGIT, 0, nullptr, {}, 0) != 0) {
    GpsDriverBusy = false;
    return -1;
  }
  return 0;
}

}  // namespace kestrix
