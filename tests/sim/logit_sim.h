// A simulated LogIt / Tracklogger on a pseudo-terminal, written from the
// protocol description: it answers identification and (as "TRACKLOGGER")
// the point count at 4800 baud, follows the switch to the transfer rate the
// baud sentence names through the terminal's settings, streams its start,
// data (15 records) and end packets, resumes from the point the host asks
// for with a RESTART packet and records numbered from 1, and misbehaves on
// purpose.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/pty_instrument.h"
#include "sim/sender_thread.h"

namespace kestrix::sim {

// A LogIt packet: start ('D'), end ('F'), resume ('R') or data (0, with records).
Bytes logit_packet(uint8_t sequence, char kind, const std::vector<Bytes>& records = {});
// "$PMLR,IDGPS,01,f1,f2,f3,f4*hh\r\n" (a wrong check when `bad_checksum`).
std::string logit_idgps_reply(const std::array<std::string, 4>& fields, bool bad_checksum = false);
std::string logit_point_count_reply(int64_t count);

enum class LogitSimFault {
  kNone,
  kSilence,        // no packets after the switch
  kGarbage,        // bytes of no packet before each packet
  kCutLine,        // half the packets, then nothing
  kDamageAt300,    // the packet that holds point 301 is damaged the first time
  kAlwaysDamaged,  // every second data packet is damaged, every time
  kBadChecksum,    // the identification's check is wrong
};

struct LogitSimScript {
  std::array<std::string, 4> fields = {"TRACKLOGGER", "  Sim   Pilot", "A0042", "2.10b"};
  int points = 600;
  uint32_t first_gps_seconds = 1373000000;
  LogitSimFault fault = LogitSimFault::kNone;
};

class LogitSim {
 public:
  explicit LogitSim(LogitSimScript script = {});
  ~LogitSim();
  LogitSim(const LogitSim&) = delete;
  LogitSim& operator=(const LogitSim&) = delete;

  const std::string& port_path() const { return pty_.port_path(); }
  PtyInstrument& pty() { return pty_; }
  std::vector<std::string> lines() const;
  std::vector<uint32_t> line_rates() const;
  // The rates the packets were sent at.
  std::vector<uint32_t> stream_rates() const;

 private:
  void on_line(const std::string& line);
  void stream(uint32_t rate);
  LogitSimScript script_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<uint32_t> rates_;
  std::vector<uint32_t> stream_rates_;
  std::string partial_;
  int resume_from_ = 0;  // 0: a fresh transfer
  bool damaged_once_ = false;
  SenderThread sender_;
  PtyInstrument pty_;  // last: its thread ends first
};

}  // namespace kestrix::sim
