// A small encoder of the Flymaster track formats, written from the formats'
// description, so that tests and the simulator have byte fixtures: the
// generation-0 packets, and the flight memory of formats 2 and 4 (4096-byte
// blocks, records from offset 12, the first block's first record skipped,
// the 8-byte XOR checksum and, for format 4, the device type and signature).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/pty_instrument.h"

namespace kestrix::sim {

// ---- Generation 0 ----
Bytes flymaster_packet(uint8_t id, const Bytes& data);  // id id n data xor
Bytes flymaster_end_packet();                           // A3 A3
Bytes flymaster_flight_info_packet(uint8_t major, uint8_t minor, uint32_t serial);
Bytes flymaster_key_fix_packet(int32_t latitude, int32_t longitude, int16_t altitude,
                               int16_t pressure, uint32_t time);
struct FlymasterDelta {
  int8_t latitude = 0, longitude = 0, altitude = 0, pressure = 0;
  uint8_t time = 1;
};
Bytes flymaster_deltas_packet(const std::vector<FlymasterDelta>& deltas);

// ---- Records of formats 2 and 4 ----
Bytes flymaster_f2_key_fix(int32_t latitude, int32_t longitude, int16_t altitude, uint16_t pressure,
                           uint32_t time);
Bytes flymaster_f2_delta(const FlymasterDelta& delta);
// Latitude and longitude (positive east) in 1/60000 degree.
Bytes flymaster_f2_turnpoint(int16_t altitude, int32_t latitude, int32_t longitude,
                             std::string_view name);

// Format 4. Stream A carries the pressure (0.1 hPa), stream B the pressure altitude (m).
Bytes flymaster_f4_key_fix(bool stream_b, bool valid, int32_t latitude, int32_t longitude,
                           int16_t altitude, int16_t second, uint32_t time);
Bytes flymaster_f4_delta(bool stream_b, bool valid, const FlymasterDelta& delta);
Bytes flymaster_f4_pressure_fix(uint32_t time, int16_t pressure_altitude);
Bytes flymaster_f4_task_start(uint8_t points, uint32_t declaration_time);
Bytes flymaster_f4_turnpoint(int16_t altitude, int32_t latitude, int32_t longitude,
                             std::string_view name);
Bytes flymaster_f4_pilot_name(std::string_view name, bool long_form);
Bytes flymaster_f4_firmware(uint16_t code);

// The flight memory: records appended in order; a record that does not fit
// in the rest of a block starts the next block.
class FlymasterMemory {
 public:
  FlymasterMemory();
  void add(const Bytes& record);
  // Starts the next block now.
  void next_block();
  // Places raw bytes at an offset of the current block (for odd layouts).
  void put(size_t offset, const Bytes& bytes);
  const Bytes& blocks() const { return blocks_; }
  Bytes format2_log() const;  // blocks + checksum
  Bytes format4_log(uint16_t device_type, const std::array<uint8_t, 32>& signature) const;

 private:
  Bytes blocks_;
  size_t offset_ = 0;
};

// The checksum of the blocks: byte i XORed into checksum byte i mod 8.
std::array<uint8_t, 8> flymaster_blocks_checksum(const Bytes& blocks);

}  // namespace kestrix::sim
