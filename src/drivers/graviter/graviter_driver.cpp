#include "drivers/graviter/graviter_driver.h"

#include <mutex>
#include <new>
#include <vector>

#include "core/encoding.h"
#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/ui_bridge.h"
#include "device/serial_port.h"
#include "drivers/driver_frame.h"

namespace kestrix {
namespace {

const char* const kUserNameCaption = "Upload user name";
const TrackResultWords kGraviterTrackWords{TRACK_SOURCE_GRAVITER, 0, 1, 0};
constexpr int kReadoutSilenceMs = 2000;

std::mutex user_name_mutex;
std::string user_name_buffer(kGraviterUserNameLength, ' ');

std::string with_number(std::string_view pattern, long long a) {
  return format_percent_template(pattern, a);
}

// A field of the product reply: Latin-1 into UTF-8, control characters as blanks.
std::string instrument_text(const std::string& raw) {
  std::string text = raw;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return latin1_to_utf8(text);
}

}  // namespace

std::string graviter_no_log_positions_text(const GraviterBlockStart& s) {
  char text[160];
  std::snprintf(text, sizeof text,
                "The track log starting at %d-%02d-%02d  %02d:%02d does not contain any valid GPS "
                "positions",
                s.year, s.month, s.day, s.hour, s.minute);
  return text;
}

void graviter_user_name_set(const std::string& name) {
  std::string fixed = name.substr(0, std::min(name.size(), kGraviterUserNameLength));
  fixed.resize(kGraviterUserNameLength, ' ');
  std::lock_guard<std::mutex> lock(user_name_mutex);
  user_name_buffer = fixed;
}

std::string graviter_user_name() {
  std::lock_guard<std::mutex> lock(user_name_mutex);
  return user_name_buffer;
}

// ---- Product data ----------------------------------------------------------------------

int graviter_product_data(GpsJob& job) {
  gps_job_show_product(job, "");
  GraviterProductParser parser;
  ProductDataLoop loop;
  loop.baud_rate = kGraviterBaudRate;
  loop.xon_xoff = false;
  loop.window_ms = 2000;
  loop.send_request = [](GpsJob& j) {
    if (port_write_text(j, "V") == 0) return 0;
    return driver_fail(j, "E100 COM port write error", kRequestingProductDataCaption);
  };
  loop.read_reply = [&](GpsJob& j, int window_ms) {
    parser = {};
    ReadWindow window;
    window.kind = WindowKind::kAnswer;
    window.window_ms = window_ms;
    ReadEnd end = driver_read_loop(
        j, window, [&](uint8_t byte) { return graviter_product_line_byte(parser, byte) == 0; });
    return driver_product_reply_state(j, end);
  };
  loop.on_success = [&](GpsJob& j) {
    const std::string product = instrument_text(parser.fields[1]);
    driver_set_instrument(j, "Graviter", product, "Graviter: " + instrument_text(parser.fields[3]));
    gps_job_show_product(j, product);
  };
  return driver_product_data_loop(job, loop);
}

// ---- Track log -------------------------------------------------------------------------

int graviter_read_track(GpsJob& job) {
  TrackLog points;
  std::vector<uint8_t> readout;
  try {
    points.reserve(100);
  } catch (const std::bad_alloc&) {
    return driver_fail(job, "E200 Track log memory allocation", kReadTrackLogCaption);
  }
  gps_job_show_status(job, "Requesting track log");
  gps_job_pause(job, 300);
  if (port_write_text(job, "y") != 0) {
    return driver_fail(job, "E201 COM port write error", kReadTrackLogCaption);
  }
  try {
    readout.reserve(kGraviterImageSize);
  } catch (const std::bad_alloc&) {
    return driver_fail(job, "E202 Serial data buffer allocation", kReadTrackLogCaption);
  }
  // The 'y' lands at 1696; nothing may be stored beyond the image.
  const size_t room = kGraviterImageSize - (kGraviterReadoutStart - 1);
  bool overflow = false;
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = kReadoutSilenceMs;
  window.chunk = 100;
  ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
    if (readout.size() >= room) {
      overflow = true;
      return true;
    }
    readout.push_back(byte);
    if (readout.size() % 2000 == 0) {
      gps_job_show_status(job, with_number("% bytes received", readout.size()));
      driver_notify_text("Byte count " + std::to_string(readout.size()));
    }
    return false;
  });
  if (overflow) return driver_fail(job, "E206 Serial data buffer overflow", kReadTrackLogCaption);
  if (end == ReadEnd::kPortError) {
    return driver_fail(job, "E203 COM port read error", kReadTrackLogCaption);
  }
  if (end == ReadEnd::kAborted) return -1;
  gps_job_show_status(job, with_number("% bytes received", readout.size()));

  GraviterDecodeHooks hooks;
  hooks.aborted = [&job] { return job.abort_requested.load(); };
  hooks.no_positions = [&job](const GraviterBlockStart& start) {
    // Nobody could answer a hidden command line's dialog.
    if (command_line_hidden()) return false;
    GraviterNoLogPositionsDialog dialog;
    dialog.owner = job.owner_window;
    dialog.text = graviter_no_log_positions_text(start);
    return ui_ask(dialog) == 1;
  };
  const int r = graviter_decode_readout(readout, points, hooks);
  if (r == kGraviterAborted) {
    gps_job_show_status(job, kTransferAborted);
    return -1;
  }
  if (r == kGraviterAllocationFailed) {
    return driver_fail(job, "E204 Track log memory allocation", kReadTrackLogCaption);
  }
  if (r < 0) return driver_fail(job, driver_format_error_text("E205", r), kReadTrackLogCaption);
  driver_points_received(job, static_cast<int>(points.size()));
  job.count = static_cast<int32_t>(points.size());
  job.data = std::move(points);
  return 0;
}

// ---- User name -------------------------------------------------------------------------

int graviter_write_byte(GpsJob& job, uint32_t address, uint8_t value) {
  return port_write_text(job, graviter_write_command(address, value)) == 0 ? 0 : -1;
}

int graviter_upload_user_name(GpsJob& job) {
  const std::string name = graviter_user_name();
  gps_job_pause(job, 300);
  if (port_write_text(job, "T") != 0) {
    return driver_fail(job, "E300 COM port write error", kUserNameCaption);
  }
  // The acknowledgement: the first byte of one short read.
  int first = -1;
  ReadWindow window;
  window.kind = WindowKind::kAnswer;
  window.window_ms = 100;
  window.chunk = 100;
  ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
    first = byte;
    return true;
  });
  if (end == ReadEnd::kPortError) {
    return driver_fail(job, "E301 COM port read error", kUserNameCaption);
  }
  if (end == ReadEnd::kAborted) return -1;
  job.read_pending.clear();
  if (first < 0) return driver_fail(job, "E302 Missing command acknowledge", kUserNameCaption);
  if (first != '!') return driver_fail(job, "E303 Bad command acknowledge", kUserNameCaption);
  for (size_t i = 0; i < kGraviterUserNameLength; ++i) {
    // The byte as sent is its unsigned value (0..255).
    const auto value = static_cast<uint8_t>(i < name.size() ? name[i] : ' ');
    if (graviter_write_byte(job, kGraviterUserNameAddress + static_cast<uint32_t>(i), value) != 0) {
      return driver_fail(job, "E304 COM port write error", kUserNameCaption);
    }
  }
  return 0;
}

// ---- The worker procedures -------------------------------------------------------------

void graviter_download_track_log_thread(GpsJob& job) {
  int result = graviter_product_data(job);
  // This family holds no pilot IDs.
  if (result == 0) result = driver_competition_check(job, CompetitionCheck::kNone, {});
  if (result == 0) result = graviter_read_track(job);
  driver_finish(job, result, kGraviterTrackWords);
}

void graviter_write_settings_thread(GpsJob& job) {
  int result = graviter_product_data(job);
  if (result == 0) result = graviter_upload_user_name(job);
  driver_finish(job, result);
}

namespace {

const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GRAVITER, &graviter_download_track_log_thread},
    {JOB_WRITE_SETTINGS, PROTOCOL_GRAVITER, &graviter_write_settings_thread},
};

}  // namespace

}  // namespace kestrix
