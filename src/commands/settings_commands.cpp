#include "commands/settings_commands.h"

#include "core/settings.h"

namespace kestrix {

void cmd_settings_load(WindowHandle owner) {
  const int error = settings_load();
  if (error != 0) msg_error(owner, system_error_text(error), "Registry access error");
}

}  // namespace kestrix
