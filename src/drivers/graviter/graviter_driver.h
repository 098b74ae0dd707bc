// The jobs of the Graviter instrument: product data, the track log read out
// of its whole memory, and the user-name write, at 38400 baud.
#pragma once

#include <string>

#include "core/messages.h"
#include "device/job_runner.h"
#include "drivers/graviter/graviter_protocol.h"

namespace kestrix {

// Dialog 107 "No log positions": a block of the memory holds no position.
// The answer is 1 when "Skip further notifications" was ticked.
struct GraviterNoLogPositionsDialog {
  using Answer = int;
  WindowHandle owner = nullptr;
  std::string text;  // "The track log starting at ... does not contain any valid GPS positions"
  Answer cancelled() const { return 0; }
};
std::string graviter_no_log_positions_text(const GraviterBlockStart& start);

// The user name the name write sends: exactly 20 bytes (blank-padded).
void graviter_user_name_set(const std::string& name);
std::string graviter_user_name();

int graviter_product_data(GpsJob& job);
int graviter_read_track(GpsJob& job);
int graviter_upload_user_name(GpsJob& job);
int graviter_write_byte(GpsJob& job, uint32_t address, uint8_t value);

void graviter_download_track_log_thread(GpsJob& job);
void graviter_write_settings_thread(GpsJob& job);

}  // namespace kestrix
