// Opening the job's port, setting its line, changing its speed, writing to
// it and reading from it. Everything here runs on the job's worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/job_runner.h"

namespace kestrix {

// The number of open attempts: the command line's TIMEOUT when one runs and
// gave a value above 0, otherwise 30.
int serial_port_open_attempts();

// Opens the job's port_name with the attempts above (one second apart),
// sets the line (raw 8N1 at `baud_rate`, XON/XOFF when `xon_xoff`) and
// purges it. 0 with job.port open; -1 after a message ("Transfer aborted"
// on the Status line when aborted).
int serial_port_open(GpsJob& job, uint32_t baud_rate, bool xon_xoff);

// The same line at a new rate on the open port; XON/XOFF on exactly for the
// Brauniger and XC Trainer protocols. 0 / -1 after a box; the port stays open.
int serial_port_reconfigure(GpsJob& job, uint32_t baud_rate);

// True for the protocols whose line runs with XON/XOFF.
bool protocol_uses_xon_xoff(int32_t protocol_type);

// The write deadline of `length` bytes at `baud_rate`: 3 ms per byte at
// 4800 baud, 2 ms per byte at any other rate.
int serial_write_deadline_ms(uint32_t baud_rate, size_t length);

// Copies the bytes into the debug buffer (as a hexadecimal listing) or the
// text (as it is), then writes them all. 0, or -1 when the write failed or
// stopped short (the port stays open).
int port_write_bytes(GpsJob& job, const uint8_t* bytes, size_t length);
int port_write_text(GpsJob& job, std::string_view text);

// One read on the job's port: waits at most `timeout_ms` (default: the
// line's 50 ms) and returns the bytes read (0 when none came) or -1 when the
// port failed. Callers poll job.abort_requested between reads.
inline constexpr int kPortReadTimeoutMs = 50;
int port_read(GpsJob& job, uint8_t* buffer, size_t size, int timeout_ms = kPortReadTimeoutMs);

// Turns a port name into a device path: a text starting with '/' is a path
// as it is; "COMn" (any case) is the n-th port of the system's list, counted
// from 1. Any other text is returned unchanged.
std::string serial_port_path_from_name(std::string_view name);

// The texts of the open.
inline constexpr const char* kConnectingToGps = "Connecting to GPS (%)";
inline constexpr const char* kConnectingToGpsOn = "Connecting to GPS on %s";
inline constexpr const char* kCouldNotOpenSerialPort =
    "Could not open serial port (sure it's the right one ?)";
inline constexpr const char* kErrorInitialisingPort = "Error while initialising port";

}  // namespace kestrix
