// A simulated Top Navigator / XC Trainer on a pseudo-terminal, written from
// the instruments' line formats: it builds MXP logs and text logs (with
// their XOR checks), binary waypoint records and "TPT" waypoint lines, and
// sends them by itself once the driver has set the line to the rate it
// expects, as the person starting the transmission on the instrument would.
// It can misbehave on purpose.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/pty_instrument.h"

namespace kestrix::sim {

// ---- Encoders ----------------------------------------------------------------------

// An MXP header line with CR LF: "@tn" or "@xc", 4 version characters, the
// serial, the start date and time, the geodetic id 1, the count, the
// interval and the record format character.
struct MxpHeaderFields {
  std::string id = "@tn";
  std::string version = "1234";
  uint16_t serial = 0x1A2B;
  int year = 23, month = 7, day = 14, hour = 10, minute = 30, second = 0;
  int geodetic = 1;
  uint16_t positions = 0;
  uint8_t interval = 1;
  char record_format = '2';
};
std::string mxp_header(const MxpHeaderFields& header);
// A position line with CR LF; `gnss` is written for format 2 only.
std::string mxp_position(uint16_t record, uint16_t offset, int32_t latitude_24000,
                         int32_t longitude_24000, int16_t altitude, int16_t gnss, char format);
// A line with its XOR check (as two upper-case hex digits) and CR LF.
std::string mxp_with_check(const std::string& body);

// The text log's 78-character header, a time line and a position line (no line end).
std::string topnav_text_header(char model, uint16_t device, int yy, int mm, int dd);
std::string topnav_time_line(int hour, int minute, int second);
std::string topnav_position_line(int32_t latitude_6000, int32_t longitude_6000, int16_t first,
                                 int16_t second, int model);

// An XC Trainer waypoint record.
Bytes xctrainer_record(const std::string& name, uint16_t altitude, int32_t latitude_6000,
                       int32_t longitude_6000);

// ---- The instrument ------------------------------------------------------------------

enum class TopnavSimFault {
  kNone,
  kSilence,      // sends nothing
  kGarbage,      // bytes of no protocol in place of the data
  kCutLine,      // the first half, then nothing
  kBadChecksum,  // one byte of the data changed (corrupt_index)
  kSlow,         // the data in small pieces with pauses
};

class TopnavSim {
 public:
  TopnavSim() = default;
  ~TopnavSim();
  TopnavSim(const TopnavSim&) = delete;
  TopnavSim& operator=(const TopnavSim&) = delete;

  PtyInstrument& pty() { return pty_; }
  const std::string& port_path() const { return pty_.port_path(); }

  // Sends `data` once the line runs at `baud_rate`, in pieces of 7 bytes
  // (with XON and XOFF between pieces when `flow_control_bytes`).
  void stream(const std::string& data, uint32_t baud_rate,
              TopnavSimFault fault = TopnavSimFault::kNone, bool flow_control_bytes = false,
              size_t corrupt_index = 40);
  // Sends the items one at a time, each after the "@@OK" of the one before,
  // once the line runs at `baud_rate`; then `tail` (after the last "@@OK").
  void serve_acknowledged(std::vector<Bytes> items, uint32_t baud_rate, const Bytes& tail = {},
                          TopnavSimFault fault = TopnavSimFault::kNone);
  // The "@@OK" answers received.
  int acks() const;
  // Waits for the sending thread to finish.
  void join();

 private:
  bool wait_for_line(uint32_t baud_rate);
  PtyInstrument pty_;
  std::thread sender_;
  std::atomic<bool> stop_{false};
};

}  // namespace kestrix::sim
