// The compressed flight container in which SYS-Evolution instruments deliver
// their flights: the FastLZ project's 6pack archive holding one IGC file.
//
// Layout (little-endian): the 8-byte signature 89 36 50 4B 0D 0A 1A 0A, then
// chunks back to back up to the end, each a 16-byte header (id u16, options
// u16, size u32, Adler-32 of the data u32, extra u32) and `size` bytes of
// data. Id 1 with 11 to 511 data bytes is the file entry (bytes 0-3: the
// unpacked size); id 17 is the next piece of the file, stored (options 0) or
// one FastLZ block (options 1). Every other chunk is skipped, though its
// checksum is still tested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/records.h"

namespace kestrix {

inline constexpr size_t kSixpackSignatureSize = 8;
inline constexpr size_t kSixpackChunkHeaderSize = 16;
inline constexpr uint16_t kSixpackFileEntryId = 1;
inline constexpr uint16_t kSixpackFileDataId = 17;

// Adler-32 (RFC 1950) continued from `running` (1 for a new sum).
uint32_t sixpack_adler32(uint32_t running, const uint8_t* data, size_t length);

// Walks the container and unpacks the file. 0 with `file` filled; -1 with
// the reason in `message` ("Decompress: ..."). A damaged container never
// leads to a read or write outside a buffer.
int sixpack_unpack(const uint8_t* data, size_t length, std::vector<uint8_t>& file,
                   std::string& message);

// A flight taken out of the container.
struct SixpackFlight {
  TrackLog points;
  std::string igc_text;  // the unpacked IGC file, as the instrument wrote it
  std::string serial;    // the A record's logger serial
  std::string maker;     // the A record's manufacturer code
};

// Unpacks the container and reads its IGC text. Returns the number of points
// (at least 1) with `flight` filled, or -1 with the reason in `message`, cut
// to `message_capacity` - 1 bytes; `flight` is then left as it was.
int sixpack_read_igc(const uint8_t* data, size_t length, SixpackFlight& flight,
                     std::string& message, size_t message_capacity = 80);

}  // namespace kestrix
