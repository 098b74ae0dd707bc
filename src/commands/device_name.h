// Dialog 102 "Write GPS name", with which an instrument driver asks for the
// owner name it writes into the instrument, and the "Read LogIt &Data" command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/messages.h"

namespace kestrix {

// The dialog's question for the bridge: the name as typed (the edit holds at
// most `length` characters), or nothing (Cancel, closing).
struct DeviceNameRequest {
  using Answer = std::optional<std::string>;
  WindowHandle owner = nullptr;
  std::string name;  // shown at first
  size_t length = 0;
  Answer cancelled() const { return std::nullopt; }
};

// The typed name as the instrument takes it: blanks at either end removed,
// runs of blanks made one, then padded with blanks to exactly `length`
// characters (cut there). Nothing when no character is left.
std::optional<std::string> device_name_finish(std::string typed, size_t length);

// Asks for the name: 0 with `name` exactly `length` characters, -1 cancelled
// (`name` untouched).
int device_name_dialog_open(WindowHandle owner, std::string& name, size_t length);

// The LogIt owner name the name write sends (9 characters once asked).
std::string& logit_name();
// Dialog 102 on the LogIt name: 0 OK, -1 cancelled.
int logit_name_dialog_open(WindowHandle owner);

// "Write LogIt &Name" (and the Graviter name write): refused while a job runs
// ("Busy GPS driver", caption "Write owner name"); asks the protocol's name
// and starts the settings write with no completion. Any other protocol does
// nothing. 0 when the write started, -1 otherwise.
int cmd_owner_name_write(WindowHandle owner, int32_t protocol);

// Menu 40016 "Read LogIt &Data": starts the product data read of a LogIt
// instrument; any other protocol does nothing.
void cmd_logit_read_data(WindowHandle owner, int32_t protocol);

}  // namespace kestrix
