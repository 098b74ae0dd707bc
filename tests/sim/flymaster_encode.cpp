#include "sim/flymaster_encode.h"

#include <algorithm>

namespace kestrix::sim {
namespace {

void put16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void put32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// 24 bits low byte first, then a byte whose bit 7 is the sign.
void put24_signed(Bytes& out, int32_t value) {
  uint32_t bits = static_cast<uint32_t>(value) & 0xFFFFFF;
  out.push_back(static_cast<uint8_t>(bits));
  out.push_back(static_cast<uint8_t>(bits >> 8));
  out.push_back(static_cast<uint8_t>(bits >> 16));
  out.push_back(value < 0 ? 0x80 : 0x00);
}
void put_name(Bytes& out, std::string_view name, size_t size) {
  for (size_t i = 0; i < size; ++i) out.push_back(i < name.size() ? name[i] : 0);
}
Bytes fix_body(uint8_t header, int32_t latitude, int32_t longitude, int16_t altitude,
               uint16_t second, uint32_t time) {
  Bytes r{header, 0};
  put24_signed(r, latitude);
  put24_signed(r, longitude);
  put16(r, static_cast<uint16_t>(altitude));
  put16(r, second);
  put32(r, time);
  r.push_back(0);  // 19 bytes
  return r;
}
Bytes delta_body(uint8_t header, const FlymasterDelta& d, size_t size) {
  Bytes r(std::max<size_t>(size, 6), 0);
  r[0] = header;
  r[1] = static_cast<uint8_t>(d.latitude);
  r[2] = static_cast<uint8_t>(d.longitude);
  r[3] = static_cast<uint8_t>(d.altitude);
  r[4] = static_cast<uint8_t>(d.pressure);
  r[5] = d.time;
  return r;
}
Bytes turnpoint_body(int16_t altitude, int32_t latitude, int32_t longitude, std::string_view name) {
  Bytes r{0x1E, 0, 0, 0};
  put16(r, static_cast<uint16_t>(altitude));
  put24_signed(r, latitude);
  put24_signed(r, longitude);
  put_name(r, name, 16);
  return r;
}

}  // namespace

Bytes flymaster_packet(uint8_t id, const Bytes& data) {
  Bytes out{id, id, static_cast<uint8_t>(data.size())};
  uint8_t sum = static_cast<uint8_t>(data.size());
  for (uint8_t b : data) {
    out.push_back(b);
    sum ^= b;
  }
  out.push_back(sum);
  return out;
}

Bytes flymaster_end_packet() {
  return Bytes{0xA3, 0xA3};
}

Bytes flymaster_flight_info_packet(uint8_t major, uint8_t minor, uint32_t serial) {
  Bytes data{major, minor, 0, 0};
  put32(data, serial);
  data.resize(63, 0);
  return flymaster_packet(0xA0, data);
}

Bytes flymaster_key_fix_packet(int32_t latitude, int32_t longitude, int16_t altitude,
                               int16_t pressure, uint32_t time) {
  Bytes data{0};
  put32(data, static_cast<uint32_t>(latitude));
  put32(data, static_cast<uint32_t>(longitude));
  put16(data, static_cast<uint16_t>(altitude));
  put16(data, static_cast<uint16_t>(pressure));
  put32(data, time);
  return flymaster_packet(0xA1, data);
}

Bytes flymaster_deltas_packet(const std::vector<FlymasterDelta>& deltas) {
  Bytes data;
  for (const FlymasterDelta& d : deltas) {
    Bytes group = delta_body(0, d, 6);
    data.insert(data.end(), group.begin(), group.end());
  }
  return flymaster_packet(0xA2, data);
}

Bytes flymaster_f2_key_fix(int32_t latitude, int32_t longitude, int16_t altitude, uint16_t pressure,
                           uint32_t time) {
  return fix_body(0x13, latitude, longitude, altitude, pressure, time);
}

Bytes flymaster_f2_delta(const FlymasterDelta& delta) {
  return delta_body(0x08, delta, 8);
}

Bytes flymaster_f2_turnpoint(int16_t altitude, int32_t latitude, int32_t longitude,
                             std::string_view name) {
  return turnpoint_body(altitude, latitude, longitude, name);
}

Bytes flymaster_f4_key_fix(bool stream_b, bool valid, int32_t latitude, int32_t longitude,
                           int16_t altitude, int16_t second, uint32_t time) {
  uint8_t header = static_cast<uint8_t>((stream_b ? 0x53 : 0x13) | (valid ? 0x80 : 0));
  return fix_body(header, latitude, longitude, altitude, static_cast<uint16_t>(second), time);
}

Bytes flymaster_f4_delta(bool stream_b, bool valid, const FlymasterDelta& delta) {
  uint8_t header = static_cast<uint8_t>((stream_b ? 0x48 : 0x08) | (valid ? 0x80 : 0));
  return delta_body(header, delta, 8);
}

Bytes flymaster_f4_pressure_fix(uint32_t time, int16_t pressure_altitude) {
  Bytes r{0x27};
  put32(r, time);
  put16(r, static_cast<uint16_t>(pressure_altitude));
  return r;
}

Bytes flymaster_f4_task_start(uint8_t points, uint32_t declaration_time) {
  Bytes r{0x47, points, 0};
  put32(r, declaration_time);
  return r;
}

Bytes flymaster_f4_turnpoint(int16_t altitude, int32_t latitude, int32_t longitude,
                             std::string_view name) {
  return turnpoint_body(altitude, latitude, longitude, name);
}

Bytes flymaster_f4_pilot_name(std::string_view name, bool long_form) {
  Bytes r{static_cast<uint8_t>(long_form ? 0x3F : 0x31)};
  put_name(r, name, long_form ? 30 : 16);
  return r;
}

Bytes flymaster_f4_firmware(uint16_t code) {
  Bytes r{0x43};
  put16(r, code);
  return r;
}

FlymasterMemory::FlymasterMemory() {
  blocks_.assign(4096, 0);
  // The first block's first record is skipped by every reader.
  blocks_[12] = 0x04;
  offset_ = 16;
}

void FlymasterMemory::next_block() {
  blocks_.resize(blocks_.size() + 4096, 0);
  offset_ = 12;
}

void FlymasterMemory::add(const Bytes& record) {
  if (offset_ + record.size() > 4096) next_block();
  std::copy(record.begin(), record.end(), blocks_.end() - 4096 + static_cast<long>(offset_));
  offset_ += record.size();
}

void FlymasterMemory::put(size_t offset, const Bytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), blocks_.end() - 4096 + static_cast<long>(offset));
}

std::array<uint8_t, 8> flymaster_blocks_checksum(const Bytes& blocks) {
  std::array<uint8_t, 8> sum{};
  for (size_t i = 0; i < blocks.size(); ++i) sum[i % 8] ^= blocks[i];
  return sum;
}

Bytes FlymasterMemory::format2_log() const {
  Bytes log = blocks_;
  auto sum = flymaster_blocks_checksum(blocks_);
  log.insert(log.end(), sum.begin(), sum.end());
  return log;
}

Bytes FlymasterMemory::format4_log(uint16_t device_type,
                                   const std::array<uint8_t, 32>& signature) const {
  Bytes log = format2_log();
  put16(log, device_type);
  log.insert(log.end(), signature.begin(), signature.end());
  return log;
}

}  // namespace kestrix::sim
