// The Ascent instruments' binary protocol: the commands, the product and
// track-list replies, the IGC-block and binary-log packets and the records of
// a binary log. Pure functions without a port, so they can be tested and
// fuzzed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/records.h"

namespace kestrix {

inline constexpr uint32_t kAscentBaudRate = 128000;
inline constexpr size_t kAscentProductReplySize = 18;
inline constexpr size_t kAscentTrackListRecordSize = 15;
inline constexpr size_t kAscentIgcPacketSize = 300;
inline constexpr size_t kAscentLogPacketSize = 259;
inline constexpr size_t kAscentPilotReplyHeader = 11;
// The first firmware that sends pilot data, pressure altitudes and
// 15-byte location records.
inline constexpr int kAscentFirmwarePilotData = 1300;

struct AscentDeviceState {
  int32_t firmware = 0;
  int32_t igc_mode = 0;
  int32_t sector_count = 0;
  std::array<uint8_t, 4> serial{};
};

// True when the firmware delivers flights as IGC blocks.
constexpr bool ascent_igc_mode(int firmware) {
  return (firmware > 1355 && firmware < 2000) || firmware > 2367;
}

std::vector<uint8_t> ascent_product_request();
std::vector<uint8_t> ascent_pilot_data_request(uint32_t x, uint32_t n, uint16_t s);
std::vector<uint8_t> ascent_track_list_request();
std::vector<uint8_t> ascent_log_block_request(uint16_t flight);
std::vector<uint8_t> ascent_igc_block_request(uint16_t flight, uint8_t block_type);
std::vector<uint8_t> ascent_erase_request();

// A product (or erase) reply: true when it has 18 bytes and starts with 2;
// `state` then holds the firmware, the IGC mode, the sector count and the serial.
bool ascent_parse_product_reply(const uint8_t* bytes, size_t count, AscentDeviceState& state);
// "Ascent, SNR 0A0B0C0D, SW 1.300".
std::string ascent_product_text(const AscentDeviceState& state);

struct AscentPilotReply {
  uint32_t x = 0, n = 0;
  uint16_t s = 0;
};
// A pilot-data reply: true when it has at least 11 bytes and starts with 0x0E.
bool ascent_parse_pilot_reply(const uint8_t* bytes, size_t count, AscentPilotReply& reply);

struct AscentTrackListRecord {
  uint8_t id = 0;
  int block = 0;
  bool empty_list = false;  // bytes 4 and 5 both 0
  int flight = 0;
  uint32_t start = 0;  // TimeStamp seconds; 0 when the date is not valid
  uint32_t duration = 0;
};
AscentTrackListRecord ascent_parse_track_list_record(const uint8_t* bytes);

// The IGC text of a flight's blocks, one buffer per block type (1 to 5).
class AscentIgcBlocks {
 public:
  // One 300-byte packet: its block type (1..5), or -1 when the packet is not
  // an IGC packet; -2 when the text grew beyond what a flight can be.
  int add_packet(const uint8_t* packet, size_t count);
  // True when types 1 to 4 all hold text.
  bool complete() const;
  // Types 2, 3 and 4 joined.
  std::string igc_text() const;
  int lines() const { return lines_; }

 private:
  std::array<std::string, 5> text_;
  size_t total_ = 0;
  int lines_ = 0;
};

struct AscentLogPacket {
  int block = 0;
  std::vector<uint8_t> data;
};
// A 259-byte binary-log packet: false when it does not start with 0x04.
bool ascent_parse_log_packet(const uint8_t* packet, size_t count, AscentLogPacket& out);

// Decodes a flight's joined log data: 0 with the points (the first starts a
// segment), or -1 with the error's text. `points_progress` is called for
// each point kept (may be empty).
int ascent_decode_log(const std::vector<uint8_t>& log, int firmware, uint32_t flight_number,
                      TrackLog& points, std::string& error);

// A latitude or longitude of a location record as semicircles (not yet
// rounded or signed): the two u16 values of degrees x 100 + minutes and the
// minute's fraction in ten-thousandths.
double ascent_coordinate_semicircles(uint16_t degrees_minutes, uint16_t fraction);

}  // namespace kestrix
