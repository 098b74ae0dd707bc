// The binary .dat track log of an older instrument: big-endian 32-bit words,
// UTM positions, a checksum word and an optional validation word.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/messages.h"
#include "core/records.h"
#include "formats/format_read.h"

namespace kestrix {

// The modulus of the validation word's remainder.
inline constexpr uint32_t kDatValidationModulus = 0xFFFFFFFBu;

uint32_t dat_validation_step(uint32_t remainder, uint32_t word);

// The caption of a read failure's box.
inline constexpr const char* kDatReadCaption = "Decoding track log file";

// The points of a .dat file, or why it cannot be read.
TrackRead dat_parse_track(std::string_view bytes);

// Returns the number of points, or 0 after an error box (kDatReadCaption).
int dat_read_track(WindowHandle owner, std::string_view bytes, TrackLog& points,
                   int32_t& signature_state, int32_t& times_utc);

// The command line's form: the file named by the command line with ".dat"
// appended. Returns the number of points, or 0 after an error box.
int dat_read_file(WindowHandle owner, TrackLog& points, int32_t& times_utc);

}  // namespace kestrix
