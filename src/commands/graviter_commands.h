// The Graviter user-name write as the person starts it: dialog 102 "Write
// GPS name" on the program's 20-character name, then the settings write.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/messages.h"

namespace kestrix {

// Dialog 102: "Fill in the name:", the edit limited to `length` characters.
// The answer is the text as typed; nothing for Cancel or closing.
struct DeviceNameDialog {
  using Answer = std::optional<std::string>;
  WindowHandle owner = nullptr;
  std::string name;  // shown when the dialog opens
  size_t length = 0;
  Answer cancelled() const { return std::nullopt; }
};

// The OK button's rule: blanks at both ends removed and runs of blanks made
// one; nothing left cancels; otherwise padded with blanks to `length`.
std::optional<std::string> device_name_dialog_read(const std::string& typed, size_t length);

// 0 OK (the name is stored) / -1 cancelled.
int device_name_dialog_open(WindowHandle owner, std::string& name, size_t length);

// Refused while a job runs ("Busy GPS driver"), then the dialog on the
// Graviter name, then the write job (no completion callback). 0 when the
// write started; -1 when refused, cancelled or not started.
int graviter_name_dialog_open(WindowHandle owner);

}  // namespace kestrix
