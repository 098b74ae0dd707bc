// A simulated Digifly Air or Leonardo Pro on a pseudo-terminal, written from
// the protocol's description: it answers the identity and flight-list
// requests from its script, serves memory reads from a 256 x 4096 image per
// memory type and takes memory writes only in the waypoint pages 228 to 231
// (a write elsewhere is refused and recorded), with checksums both ways, and
// can misbehave on purpose at a chosen stage.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pty_instrument.h"

namespace kestrix::sim {

struct DigiflySimFlight {
  uint32_t start = 0;  // GPS seconds
  uint32_t end = 0;
  int start_page = 0;
  int start_offset = 0;
  int end_page = 0;
  int end_offset = 0;
};

struct DigiflySimScript {
  std::string product = "Digifly  AIR";
  std::string software = "2.1";
  std::string serial = "4711";
  std::string user_name = "Sim Pilot";
  std::vector<DigiflySimFlight> flights;
  // When set, sent as the flight list's hex digits in place of the flights'.
  bool list_override = false;
  std::string list_hex;
  int list_count = 0;
  int byte_delay_us = 0;  // a slow instrument: the pause per byte sent
};

enum class DigiflySimStage { kIdentity, kFlightList, kMemoryRead, kWriteAck };

class DigiflySim {
 public:
  explicit DigiflySim(DigiflySimScript script = {});

  const std::string& port_path() const { return pty_.port_path(); }
  PtyInstrument& pty() { return pty_; }

  void set_script(DigiflySimScript script);
  // The `nth` request of the stage (1 = the first) and every later one
  // misbehave; kAnswerOnlyRetry ignores only that one.
  void set_fault(DigiflySimStage stage, Misbehaviour fault, int nth = 1);

  // The memory images (type 1 waypoints, type 2 flights), erased to 0xFF.
  void poke(int type, int page, int offset, const Bytes& bytes);
  Bytes peek(int type, int page, int offset, size_t count) const;

  // Every sentence the host sent (CR LF removed), in order.
  std::vector<std::string> lines() const;
  int count_lines(const std::string& prefix) const;
  // Writes outside pages 228 to 231 (refused, never acknowledged).
  int refused_writes() const;

  // Records as the instrument stores them.
  static Bytes flight_record(uint32_t gps_time, float latitude, float longitude,
                             int16_t pressure_altitude, int16_t gnss_altitude, bool first);
  static Bytes waypoint_record(const std::string& id, float latitude, float longitude,
                               int16_t altitude, uint8_t type, const std::string& name);
  static std::string sentence(const std::string& body);  // "$" body "*hh\r\n"

 private:
  void handle(Bytes& input);
  void answer(const std::string& line);
  void reply(DigiflySimStage stage, const std::string& text);

  mutable std::mutex mutex_;
  DigiflySimScript script_;
  std::vector<Bytes> memory_;  // index type - 1
  std::vector<std::string> lines_;
  std::array<int, 4> seen_{};
  std::array<Misbehaviour, 4> fault_{};
  std::array<int, 4> fault_nth_{};
  int refused_ = 0;
  // Last: it goes first, so its thread has stopped before the state it
  // serves from is gone.
  PtyInstrument pty_;
};

}  // namespace kestrix::sim
