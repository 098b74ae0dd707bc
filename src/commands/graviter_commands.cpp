#include "commands/graviter_commands.h"

#include "commands/device_name.h"
#include "core/encoding.h"
#include "core/program_state.h"
#include "core/records.h"
#include "device/job_runner.h"
#include "drivers/graviter/graviter_driver.h"

namespace kestrix {

int graviter_name_dialog_open(WindowHandle owner) {
  // The instrument keeps Latin-1 bytes; the dialog shows and takes UTF-8.
  std::string name = latin1_to_utf8(graviter_user_name());
  if (device_name_dialog_open(owner, name, kGraviterUserNameLength) != 0) return -1;
  graviter_user_name_set(utf8_to_latin1(name));
  return 0;
}

}  // namespace kestrix
