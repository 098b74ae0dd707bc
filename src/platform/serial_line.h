// A serial line on a termios device: exclusive open, raw 8N1 at a chosen
// rate, XON/XOFF only on request, and reads and writes bounded by deadlines.
// A pseudo-terminal is a valid line (it has no modem lines; that is fine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kestrix {

class SerialLine {
 public:
  // Opens `path` for reading and writing without becoming its controlling
  // terminal, non-blocking, and takes it for this process alone (TIOCEXCL
  // and an exclusive flock). Returns the line, or nullptr with `error` set
  // to the errno value.
  static std::unique_ptr<SerialLine> open(const std::string& path, int* error);

  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Raw mode, 8 data bits, no parity, one stop bit, receiver on, modem
  // control lines ignored, no hardware flow control; IXON and IXOFF exactly
  // when `xon_xoff`; DTR and RTS raised where the device has them. Rates
  // without a B constant are set through termios2. Returns 0 or an errno value.
  int configure(uint32_t baud_rate, bool xon_xoff);
  // Discards what waits in both directions. 0 or an errno value.
  int purge();

  // Waits at most `timeout_ms` for bytes and reads up to `size` of them.
  // Returns the count (> 0), 0 when nothing came in time, -1 on an error
  // (the device went away, a hang-up), with last_error() set.
  int read_some(uint8_t* buffer, size_t size, int timeout_ms);
  // Writes all `size` bytes before `deadline_ms` has passed. A line held by
  // the peer's XOFF (or a peer that stops reading) ends in -1 at the
  // deadline, never in a hang: a short write is a failed write. 0 on success.
  int write_all(const uint8_t* data, size_t size, int deadline_ms);

  // Which step of configure() failed.
  enum class Step { kNone, kGetState, kSetState };
  Step failed_step() const { return failed_step_; }
  // The rate of the last successful configure() (0 before).
  uint32_t baud_rate() const { return baud_rate_; }

  int last_error() const { return last_error_; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  SerialLine(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  int last_error_ = 0;
  Step failed_step_ = Step::kNone;
  uint32_t baud_rate_ = 0;
};

// The line's current rate as the device reports it (0 when unknown), for
// tests and the debug buffer.
uint32_t serial_line_baud_rate(int fd);

}  // namespace kestrix
