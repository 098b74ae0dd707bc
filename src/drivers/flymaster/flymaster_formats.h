// The three track-log formats of the Flymaster instruments, as bytes in and
// records or text out:
//   generation 0: binary packets, each acknowledged by the program;
//   generation 1: 4096-byte blocks of compact records (format 2), with the task;
//   generation 2: blocks of format 4 and the instrument's signature, rebuilt
//                 into IGC text that carries the signature as its G record.
//
// Common units: latitude and longitude in 1/60000 degree (the longitude of a
// fix positive to the west, of a task turnpoint positive to the east); GNSS
// altitude in metres; pressure in 0.1 hPa; time in seconds since 2000-01-01.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/records.h"

namespace kestrix {

// ---- Generation 0: packets ----------------------------------------------------------

enum FlymasterPacketId : uint8_t {
  FLYMASTER_PACKET_FLIGHT_INFO = 0xA0,
  FLYMASTER_PACKET_KEY_FIX = 0xA1,
  FLYMASTER_PACKET_FIX_DELTAS = 0xA2,
  FLYMASTER_PACKET_END = 0xA3,
};

// The program's one-byte answers.
inline constexpr uint8_t kFlymasterAnswerGood = 0xB1;
inline constexpr uint8_t kFlymasterAnswerBadChecksum = 0xB2;
inline constexpr uint8_t kFlymasterAnswerGiveUp = 0xB3;

// Every packet starts with its id twice; all but the end packet then carry a
// length n, n data bytes and the XOR of n and the data.
class FlymasterPacketReader {
 public:
  // 1 more bytes needed, 0 a packet is complete, -1 checksum error. Either
  // of the last two goes back to waiting for a packet.
  int byte(uint8_t value);
  void reset() { *this = FlymasterPacketReader{}; }
  uint8_t id() const { return id_; }
  const uint8_t* data() const { return data_.data(); }
  size_t size() const { return size_; }

 private:
  enum class State { kIdle, kIdSeen, kLength, kData, kChecksum };
  State state_ = State::kIdle;
  uint8_t id_ = 0;
  uint8_t length_ = 0;
  uint8_t checksum_ = 0;
  size_t size_ = 0;
  std::array<uint8_t, 256> data_{};
};

// A fix as the instruments keep it.
struct FlymasterFix {
  int32_t latitude = 0;
  int32_t longitude = 0;  // positive west
  int32_t altitude = 0;   // metres
  int32_t pressure = 0;   // 0.1 hPa
  uint32_t time = 0;      // seconds since 2000-01-01
};

// The fix as a track point; nullopt for a position or time outside its range.
std::optional<TrackPoint> flymaster_fix_to_track_point(const FlymasterFix& fix);

// The pressure altitude of generations 0 and 1, in whole metres.
int32_t flymaster_pressure_altitude(int32_t pressure);

// Decodes the packets of one track as they come in.
class FlymasterPacketTrack {
 public:
  // A complete packet: 0 good (answer 0xB1), 1 the end of the track (no
  // answer), -1 refused (answer 0xB3) with error() holding the message.
  int packet(uint8_t id, const uint8_t* data, size_t size);
  const std::string& error() const { return error_; }
  TrackLog& points() { return points_; }
  bool has_flight_info() const { return has_flight_info_; }
  uint32_t serial() const { return serial_; }
  // "Flymaster F1, V<major>.<minor>, S/N <serial>" once the flight information came.
  std::string identity() const;

 private:
  int store();
  int fail(const char* text);
  TrackLog points_;
  FlymasterFix fix_;
  bool has_key_fix_ = false;
  bool has_flight_info_ = false;
  uint8_t firmware_major_ = 0;
  uint8_t firmware_minor_ = 0;
  uint32_t serial_ = 0;
  std::string error_;
};

// ---- Formats 2 and 4: the flight memory ------------------------------------------------

inline constexpr size_t kFlymasterBlockSize = 4096;
inline constexpr size_t kFlymasterReceiveBufferSize = 1048576;

// One format-2 log (blocks and their 8-byte checksum) into its points and,
// when it has turnpoints, its task (takeoff, turnpoints, landing; every
// point's time `download_time`). 0; -1 with `error` holding the box text, or
// empty when the log held no fix (no box).
int flymaster_parse_format2_log(const uint8_t* data, size_t length, uint32_t download_time,
                                TrackLog& points, std::unique_ptr<TaskDeclaration>& task,
                                std::string& error);

// The pressure altitude of format 4, in metres, as the instrument's own
// table gives it (computed outside 1000..10999).
int32_t flymaster_format4_pressure_altitude(int32_t pressure);

// One format-4 log (blocks, checksum, device type and signature) into IGC
// text. `serial_number` goes into the A record. 0; -1 with `error`.
int flymaster_format4_to_igc(const uint8_t* data, size_t length, int32_t serial_number,
                             std::string& text, std::string& error);

// The header lines a format-4 device type selects.
std::string flymaster_fr_type_name(uint16_t device_type);

}  // namespace kestrix
