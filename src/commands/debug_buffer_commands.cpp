#include "commands/debug_buffer_commands.h"

#include <cerrno>

#include "core/debug_buffer.h"
#include "core/file_dialogs.h"

namespace kestrix {

void cmd_debug_buffer_save(WindowHandle owner, std::string& folder) {
  if (debug_buffer_length() == 0) {
    msg_error(owner, "Buffer is empty", "Save debug buffer");
    return;
  }
  std::string path;
  OutputFile file;
  if (save_file_dialog(owner, "Save debug buffer", "Log files", ".log", path, folder, &file) != 0)
    return;
  // A copy: a job may go on appending while the file is written.
  std::string contents = debug_buffer_contents();
  if (file.write(contents) && file.commit()) {
    msg_info(owner, "File written", "Save debug buffer");
  } else {
    int error = errno;
    file.abandon();
    msg_system_error(owner, "File write error", error);
  }
}

}  // namespace kestrix
