#include "commands/dsx_commands.h"

#include "core/program_state.h"
#include "device/job_runner.h"
#include "drivers/dsx/dsx_driver.h"

namespace kestrix {

int cmd_dsx_pilot_data_write(WindowHandle owner) {
  if (GpsDriverBusy) {
    msg_error(owner, "Busy GPS driver", kDsxPilotDataCaption);
    return -1;
  }
  GpsDriverBusy = true;
  if (gps_job_start(owner, JOB_WRITE_SETTINGS, PROTOCOL_DSX, 0, nullptr, {}, 0) != 0) {
    GpsDriverBusy = false;
    return -1;
  }
  return 0;
}

}  // namespace kestrix
