// The Graviter instrument without a port: the product reply and the decoding
// of its whole log memory, a ring of chained blocks of bit-packed records.
// Bytes in, points and a result code out; the jobs are in graviter_driver.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/records.h"

namespace kestrix {

inline constexpr uint32_t kGraviterBaudRate = 38400;

// ---- Product reply ---------------------------------------------------------------

inline constexpr size_t kGraviterFieldLength = 20;  // characters kept of each field

// Five fields separated by blanks, the last ended by LF (a CR before it is
// dropped); blanks before a field are skipped, characters beyond 20 dropped.
struct GraviterProductParser {
  std::array<std::string, 5> fields;
  int field = 0;
  bool in_field = false;
};

// 1 more wanted, 0 complete (fields 2 and 4 are the product and the serial),
// -1 a line that ended before its fifth field (the parser starts again).
int graviter_product_line_byte(GraviterProductParser& parser, uint8_t byte);

// ---- Memory image ----------------------------------------------------------------

inline constexpr uint32_t kGraviterReadoutStart = 1697;  // the first byte after 'y'
inline constexpr uint32_t kGraviterRingStart = 1700;
inline constexpr uint32_t kGraviterRingEnd = 0x1FFFF;  // the last address of the ring
inline constexpr uint32_t kGraviterRingSize = kGraviterRingEnd + 1 - kGraviterRingStart;
inline constexpr size_t kGraviterImageSize = 140000;
inline constexpr uint32_t kGraviterNoBlock = 0xFFFFFF;

// Result codes of the decoding besides the format errors.
inline constexpr int kGraviterAllocationFailed = -99;
inline constexpr int kGraviterAborted = -100;
// A chain of blocks that loops or is longer than the ring.
inline constexpr int kGraviterChainTooLong = -19;

// The date and start of a block that holds no position.
struct GraviterBlockStart {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

struct GraviterDecodeHooks {
  // A block without positions: true when no further block is to be told.
  std::function<bool(const GraviterBlockStart&)> no_positions;
  // Polled between blocks: true ends the decoding with kGraviterAborted.
  std::function<bool()> aborted;
};

// The received read-out (from its 'y' to its LF) into points: 0 (also for a
// memory without a track), or a negative format error: 1 fewer than 21
// bytes, 2 no 'y' or no '*' checksum CR LF at the end, 3 the checksum, 4 the
// first-block address outside the ring, 10 a next-block address outside the
// ring, 11 a header past the block's end, 12-18 the header checks, 19 a chain
// that loops or exceeds the ring, 20-37 a record field past the block's end;
// or kGraviterAllocationFailed, kGraviterAborted.
int graviter_decode_readout(std::span<const uint8_t> readout, TrackLog& points,
                            const GraviterDecodeHooks& hooks = {});

// ---- User name --------------------------------------------------------------------

inline constexpr size_t kGraviterUserNameLength = 20;
inline constexpr uint32_t kGraviterUserNameAddress = 208;

// "W" + the address as six digits + the byte as three digits (0..255).
std::string graviter_write_command(uint32_t address, uint8_t value);

}  // namespace kestrix
