// The Syride instruments (SYS-Nav, SYS-Nav V3, SYS-Evolution) on USB HID:
// the 64-byte reports, the flight list entries, the memory map, and the
// records the instruments keep (flight points, the task of a SYS-Nav V3
// flight, waypoints). Everything here is pure byte work; the exchanges with
// the device live in syride_driver.cpp.
//
// A report, both ways (multi-byte numbers little-endian):
//   byte 0      report id: 0x01 in a request; ignored in a reply
//   byte 1      request: the command code; reply: payload byte 0
//   bytes 2-61  request: the arguments, then zero bytes; reply: payload 1-60
//   byte 62     request: an argument or zero; reply: status, 0x17 when valid
//   byte 63     8-bit sum of bytes 1-62
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/records.h"

namespace kestrix {

enum SyrideModel : int32_t {
  SYRIDE_SYS_NAV = 0,
  SYRIDE_SYS_NAV_V3 = 1,
  SYRIDE_SYS_EVOLUTION = 2,
};

inline constexpr uint16_t kSyrideVendorId = 0x0483;
// The product id of a model, and the model of a product id.
uint16_t syride_product_id(SyrideModel model);
std::optional<SyrideModel> syride_model_from_product_id(uint16_t product_id);
// "SYS-Nav", "SYS-Nav V3", "SYS-Evolution".
const char* syride_display_name(SyrideModel model);

// ---- Reports --------------------------------------------------------------

inline constexpr size_t kSyrideReportSize = 64;
inline constexpr uint8_t kSyrideReportId = 0x01;
inline constexpr uint8_t kSyrideReplyValid = 0x17;
inline constexpr size_t kSyrideStatusByte = 62;
inline constexpr size_t kSyrideChecksumByte = 63;
// A memory read returns at most this many bytes per exchange.
inline constexpr size_t kSyrideMaxReadPiece = 61;

using SyrideReport = std::array<uint8_t, kSyrideReportSize>;

enum SyrideCommand : uint8_t {
  SYRIDE_CMD_SERIAL_NUMBER = 0x00,
  SYRIDE_CMD_FLIGHT_COUNT = 0x03,
  SYRIDE_CMD_FLIGHT_ENTRY = 0x05,
  SYRIDE_CMD_MEMORY_READ = 0x06,
  SYRIDE_CMD_SOFTWARE_VERSION = 0x09,
  SYRIDE_CMD_LOAD_WRITE_BUFFER = 0x0B,
  SYRIDE_CMD_COMMIT_WRITE_BUFFER = 0x0D,
  SYRIDE_CMD_ERASE_BLOCK = 0x1D,
};

// The 8-bit sum of bytes 1 to 62.
uint8_t syride_report_checksum(const SyrideReport& report);
// A request: the report id, the command, `arguments` from byte 2 (at most
// 60 bytes; more are cut), zeros, byte 62, and the checksum.
SyrideReport syride_request_report(uint8_t command, std::span<const uint8_t> arguments = {},
                                   uint8_t byte62 = 0);
// True when byte 62 is 0x17 and byte 63 is the sum of bytes 1 to 62.
bool syride_reply_valid(const SyrideReport& reply);
// The reply's payload: bytes 1 to 61.
inline std::span<const uint8_t> syride_reply_payload(const SyrideReport& reply) {
  return std::span<const uint8_t>(reply.data() + 1, kSyrideMaxReadPiece);
}

// Command 0x06 by byte address (SYS-Nav, SYS-Nav V3).
SyrideReport syride_memory_read_request(uint32_t address, uint8_t count);
// Command 0x06 by sector and offset within the 512-byte sector (SYS-Evolution).
SyrideReport syride_sector_read_request(uint32_t sector, uint8_t count, uint32_t offset);
// Command 0x0B with at most 59 (SYS-Nav) or 58 (the others) bytes of data.
SyrideReport syride_load_write_buffer_request(SyrideModel model, uint16_t offset,
                                              std::span<const uint8_t> data);
// Command 0x0D: the byte address (SYS-Nav) or the sector number.
SyrideReport syride_commit_request(uint32_t address_or_sector);
// Command 0x1D: erase the 4 KB flash block at a byte address (SYS-Nav).
SyrideReport syride_erase_block_request(uint32_t address);

inline constexpr size_t kSyrideSectorSize = 512;
inline constexpr size_t kSyridePageSize = 256;
inline constexpr size_t kSyrideNavWritePiece = 59;
inline constexpr size_t kSyrideSectorWritePiece = 58;
inline constexpr size_t kSyrideEraseBlockSize = 4096;

// ---- Product data ---------------------------------------------------------

// Whether flight records carry a pressure altitude, from the software version.
bool syride_extended_track_records(SyrideModel model, uint32_t major, uint32_t minor);
// SYS-Evolution instruments below software 2.35 are refused.
bool syride_version_supported(SyrideModel model, uint32_t major, uint32_t minor);

// ---- Flight list ----------------------------------------------------------

inline constexpr size_t kSyrideFlightEntrySize = 20;
inline constexpr size_t kSyrideEvolutionFlightEntrySize = 29;

struct SyrideFlightEntry {
  uint32_t start_time = 0;   // TimeStamp seconds
  uint32_t location = 0;     // first 64 KB block (SYS-Nav) or flight slot
  uint32_t point_count = 0;  // one point a second: also the duration
  uint32_t data_size = 0;    // bytes (SYS-Evolution only)
};

// The entry size of command 0x05 for the model.
size_t syride_flight_entry_size(SyrideModel model);
// Decodes an entry; nullopt when it is too short or its start time lies
// outside the time base.
std::optional<SyrideFlightEntry> syride_decode_flight_entry(SyrideModel model,
                                                            std::span<const uint8_t> payload);

// ---- Memory map -----------------------------------------------------------

inline constexpr uint32_t kSyrideNavBlockSize = 65536;
inline constexpr uint32_t kSyrideNavBlockHeader = 24;  // data starts here; byte 3: next block
inline constexpr uint32_t kSyrideNavBlockData = kSyrideNavBlockSize - kSyrideNavBlockHeader;
inline constexpr uint8_t kSyrideNavChainEnd = 0xFF;
inline constexpr uint64_t kSyrideSlotStride = 0x130000;
inline constexpr uint64_t kSyrideNav3FlightBase = 0x110C800;
inline constexpr uint64_t kSyrideNav3TaskBase = 0x123B000;
inline constexpr uint64_t kSyrideEvolutionFlightBase = 0x304F6000;
inline constexpr size_t kSyrideTaskBlockSize = 6144;
inline constexpr size_t kSyrideFlightHeaderSize = 8;

// Byte addresses, computed in 64 bits (a u16 slot can pass 32 bits).
uint64_t syride_nav3_flight_address(uint32_t slot);
uint64_t syride_nav3_task_address(uint32_t slot);
uint64_t syride_evolution_flight_address(uint32_t slot);

// The bytes of a SYS-Nav or SYS-Nav V3 flight of `points` records: 14 n +
// 5 e + 8, or 15 n + 6 e + 8 with pressure altitudes (e = n / 60 rounded up).
uint64_t syride_flight_size(uint32_t points, bool extended);

// ---- Flight records (SYS-Nav, SYS-Nav V3) ---------------------------------

// Decodes `count` records behind the 8-byte header: an absolute record every
// 60th second, deltas between them (big-endian, signed; a delta is
// subtracted). Point k has the time start_time + k. Points within half a
// degree of 0,0 (no fix) and points whose position lies outside the globe are
// not kept. Returns the number of points appended to `points`; -1 when
// `flight` is shorter than the records need (nothing appended).
int syride_decode_track_records(std::span<const uint8_t> flight, uint32_t count,
                                uint32_t start_time, bool extended, TrackLog& points);

// The task of a SYS-Nav V3 flight from its 6144-byte block, with the points
// downloaded (at least one) and the current time; null when the block holds
// no task (no name, fewer than two turnpoints) or is too short.
std::unique_ptr<TaskDeclaration> syride_decode_task(std::span<const uint8_t> block,
                                                    const TrackLog& points, uint32_t now);

// ---- Waypoint memory ------------------------------------------------------

inline constexpr size_t kSyrideWaypointRecord = 20;
inline constexpr size_t kSyrideWaypointRecordExtended = 52;
inline constexpr uint32_t kSyrideNavWaypointAddress = 0x1A000;
inline constexpr size_t kSyrideNavWaypointAreaSize = 24576;
inline constexpr uint32_t kSyrideNav3WaypointFirstSector = 0x7400;
inline constexpr uint32_t kSyrideNav3WaypointSectors = 1024;
inline constexpr uint32_t kSyrideEvolutionWaypointFirstSector = 1111625;
inline constexpr uint32_t kSyrideEvolutionWaypointSectors = 1564;
// Bytes 508-511 of the first SYS-Evolution waypoint sector: 52-byte records.
inline constexpr std::array<uint8_t, 4> kSyrideExtendedWaypointMark = {0xFE, 0xFE, 0xFE, 0xFE};
inline constexpr size_t kSyrideExtendedWaypointMarkOffset = 508;

size_t syride_waypoint_record_size(bool extended);

enum SyrideWaypointDecode : int {
  SYRIDE_WAYPOINT_OK = 0,
  SYRIDE_WAYPOINT_EMPTY = -1,  // empty or invalid
  SYRIDE_WAYPOINT_END = -2,    // the end mark
};

// Decodes a 20-byte (or, `extended`, 52-byte) record; `now` is the time a
// 20-byte record gets, and a 52-byte record whose own time lies outside the
// time base.
int syride_decode_waypoint(std::span<const uint8_t> record, Waypoint& out, uint32_t now,
                           bool extended);
// Encodes a waypoint; `record` holds 20 or 52 bytes. A 20-byte record
// carries the id when the waypoint has no name, and a 52-byte record an id
// made from the name when it has none, so no record is written as empty.
void syride_encode_waypoint(const Waypoint& waypoint, std::span<uint8_t> record, bool extended);
// True when a waypoint is written at all: it has an id, or a name that is
// not blanks alone.
bool syride_waypoint_writable(const Waypoint& waypoint);

}  // namespace kestrix
