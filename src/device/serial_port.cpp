#include "device/serial_port.h"

#include <cctype>
#include <charconv>
#include <string>
#include <thread>

#include "core/debug_buffer.h"
#include "core/messages.h"
#include "core/program_state.h"
#include "platform/serial_line.h"
#include "platform/serial_ports.h"

namespace kestrix {
namespace {

std::string with_number(std::string_view pattern, int number) {
  std::string text(pattern);
  size_t at = text.find('%');
  if (at != std::string::npos) text.replace(at, 1, std::to_string(number));
  return text;
}

std::string open_caption(const GpsJob& job) {
  return "Connecting to GPS on " + job.port_name;
}

}  // namespace

int serial_port_open_attempts() {
  if (CommandLine && CommandLine->open_timeout_s > 0) return CommandLine->open_timeout_s;
  return 30;
}

bool protocol_uses_xon_xoff(int32_t protocol_type) {
  return protocol_type == PROTOCOL_BRAUNIGER || protocol_type == PROTOCOL_XC_TRAINER ||
         protocol_type == PROTOCOL_XC_TRAINER_MXP || protocol_type == PROTOCOL_BRAUNIGER_ALL_TRACKS;
}

int serial_write_deadline_ms(uint32_t baud_rate, size_t length) {
  size_t per_byte = baud_rate == 4800 ? 3 : 2;
  size_t total = per_byte * length;
  return total > 0x7fffffff ? 0x7fffffff : static_cast<int>(total);
}

int serial_port_open(GpsJob& job, uint32_t baud_rate, bool xon_xoff) {
  int attempts = serial_port_open_attempts();
  for (int left = attempts; left >= 1; --left) {
    if (job.abort_requested) {
      gps_job_show_status(job, kTransferAborted);
      return -1;
    }
    int error = 0;
    std::unique_ptr<SerialLine> line = SerialLine::open(job.port_name, &error);
    if (!line) {
      // Missing, or held by another program: it may come free (or be
      // plugged in) while we wait.
      gps_job_show_status(job, with_number(kConnectingToGps, left));
      gps_job_pause(job, 1000);
      continue;
    }
    gps_job_pause(job, 100);
    if (line->configure(baud_rate, xon_xoff) != 0 || line->purge() != 0) {
      msg_error(job.owner_window, kErrorInitialisingPort, open_caption(job));
      return -1;
    }
    job.port = std::move(line);
    gps_job_pause(job, 100);
    return 0;
  }
  msg_error(job.owner_window, kCouldNotOpenSerialPort, open_caption(job));
  return -1;
}

int serial_port_reconfigure(GpsJob& job, uint32_t baud_rate) {
  static const char* kCaption = "Initialising COM port";
  if (!job.port) {
    msg_error(job.owner_window, "Error getting COM port state", kCaption);
    return -1;
  }
  if (job.port->configure(baud_rate, protocol_uses_xon_xoff(job.protocol_type)) != 0) {
    msg_error(job.owner_window,
              job.port->failed_step() == SerialLine::Step::kGetState
                  ? "Error getting COM port state"
                  : "Error setting COM port state",
              kCaption);
    return -1;
  }
  if (job.port->purge() != 0) {
    msg_error(job.owner_window, "Error purging COM port buffers", kCaption);
    return -1;
  }
  // The instrument switches its own rate meanwhile; this wait is not abortable.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return 0;
}

namespace {

int write_to_port(GpsJob& job, const uint8_t* bytes, size_t length) {
  if (!job.port) return -1;
  if (length == 0) return 0;
  int deadline = serial_write_deadline_ms(job.port->baud_rate(), length);
  // A short write is a failed write: a half-sent packet is not a success.
  return job.port->write_all(bytes, length, deadline) == 0 ? 0 : -1;
}

}  // namespace

int port_write_bytes(GpsJob& job, const uint8_t* bytes, size_t length) {
  debug_buffer_append_hex_bytes(bytes, length);
  return write_to_port(job, bytes, length);
}

int port_write_text(GpsJob& job, std::string_view text) {
  debug_buffer_append(text.data(), text.size());
  return write_to_port(job, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

int port_read(GpsJob& job, uint8_t* buffer, size_t size, int timeout_ms) {
  if (!job.port) return -1;
  return job.port->read_some(buffer, size, timeout_ms);
}

std::string serial_port_path_from_name(std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  if (name.size() > 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(name[2])) == 'M') {
    int number = 0;
    auto [end, error] = std::from_chars(name.data() + 3, name.data() + name.size(), number);
    if (error == std::errc() && end == name.data() + name.size()) {
      std::vector<std::string> ports = serial_port_list();
      if (number >= 1 && static_cast<size_t>(number) <= ports.size()) return ports[number - 1];
      return std::string();  // no such port: the open fails, it never opens a file "COMn"
    }
  }
  return std::string(name);
}

}  // namespace kestrix
