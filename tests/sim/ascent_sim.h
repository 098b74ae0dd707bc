// A simulated Ascent instrument on a pseudo-terminal, written from the
// protocol's description: the product reply, the pilot-data exchange, the
// track list one record per request, a flight as IGC blocks or as binary-log
// packets one per request, and the erase sector by sector; with named
// misbehaviours at a chosen stage.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/pty_instrument.h"

namespace kestrix::sim {

struct AscentSimFlight {
  uint16_t number = 1;
  int hour = 10, minute = 0, day = 14, month = 7, year = 2023;
  uint16_t duration_minutes = 90;
  Bytes log;  // the joined binary-log data (header and records)
  // The IGC texts of block types 1 to 5 (LF line ends).
  std::array<std::string, 5> igc;
};

struct AscentSimScript {
  std::array<uint8_t, 4> serial{0x0A, 0x0B, 0x0C, 0x0D};
  uint16_t firmware = 1300;
  uint16_t sectors = 0;
  std::vector<AscentSimFlight> flights;
  // The pilot-data replies' statuses in turn (the last one repeats).
  std::vector<uint16_t> pilot_statuses{0};
  bool stray_list_record = false;     // a record of block 7 before block 1
  bool stray_log_packet = false;      // a packet of block 9 before block 1
  bool log_fillers = false;           // a 0xFFFE packet after block 1
  bool log_last_block_first = false;  // block 0 answers the first request
  bool erase_stuck = false;           // the sector count never goes down
  int byte_delay_us = 0;
};

enum class AscentSimStage { kProduct, kPilot, kList, kTrack, kErase };

class AscentSim {
 public:
  explicit AscentSim(AscentSimScript script = {});

  const std::string& port_path() const { return pty_.port_path(); }
  PtyInstrument& pty() { return pty_; }

  void set_script(AscentSimScript script);
  void set_fault(AscentSimStage stage, Misbehaviour fault, int nth = 1);
  // How many commands starting with these bytes came.
  int commands(const Bytes& prefix) const;
  uint16_t sectors() const;

  // Binary-log records.
  static Bytes log_header(uint16_t flight);
  static Bytes time_record(int hour, int minute, int second, int day, int month, int year);
  // Latitude and longitude as degrees x 100 + minutes and ten-thousandths.
  static Bytes location_record(bool wide, bool south, bool east, uint16_t lat, uint16_t lat_frac,
                               uint16_t lon, uint16_t lon_frac, uint16_t seconds, int16_t pressure,
                               int16_t gnss);

 private:
  void handle(Bytes& input);
  void reply(AscentSimStage stage, Bytes bytes);
  Bytes product_reply() const;
  Bytes list_record(size_t index) const;

  mutable std::mutex mutex_;
  AscentSimScript script_;
  std::vector<Bytes> commands_;
  std::array<int, 5> seen_{};
  std::array<Misbehaviour, 5> fault_{};
  std::array<int, 5> fault_nth_{};
  size_t list_cursor_ = 0;
  bool stray_list_sent_ = false;
  int log_flight_ = -1;
  size_t log_cursor_ = 0;
  size_t pilot_cursor_ = 0;
  std::vector<Bytes> log_packets_;
  int igc_flight_ = -1;
  size_t igc_cursor_ = 0;
  std::vector<Bytes> igc_packets_;
  // Last: it goes first, so its thread has stopped before the state it
  // serves from is gone.
  PtyInstrument pty_;
};

}  // namespace kestrix::sim
