// Writing a track log as the text of an IGC file, with the program's own
// security record when the track came straight from an instrument.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/records.h"
#include "core/timebase.h"

namespace kestrix {

// The program's version times 100 (5.35), written into the L records.
inline constexpr int32_t ProgramVersion = 535;

// The text block starts at this size and doubles when a piece does not fit.
inline constexpr size_t kIgcWriterInitialCapacity = 10000;
// Every formatted line, its "\r\n" included, fits this many bytes (the
// reader keeps no more of a line).
inline constexpr size_t kIgcWriterLineLength = 80;

// Appends `text` to the buffer; with a register, the bytes also go through
// the CRC. 0 / -1 (the buffer could not grow; it is then freed).
int igc_text_append(std::string& buffer, std::string_view text, uint32_t* crc);

// Builds the whole IGC text of `positions` (at least one). Empty texts write
// nothing after their labels. Header texts come from outside (the
// instrument, the pilot), so control characters in them become blanks. With
// `task` 1 the C records of `CurrentTask` are written when it has points;
// with `enl` the I record and the ENL column. The G record is written when
// `g_allowed` is set and `signature_state` is SIGNATURE_FROM_INSTRUMENT;
// `g_written` is 1 exactly for that state.
// Returns the length of the text; 0 when the first block cannot be had (or
// no position was given), -1 when the block cannot grow (it is then freed).
int igc_write_buffer(std::span<const TrackPoint> positions, int32_t signature_state,
                     std::string_view pilot, std::string_view competition_id,
                     std::string_view glider_type, std::string_view glider_id,
                     std::string_view competition_class, std::string_view site,
                     std::string_view a_record_text, std::string_view serial,
                     const SystemTime& download_time, int g_allowed, std::string& text,
                     int& g_written, int enl, int task);

// A text from outside made safe for one IGC line: control characters
// (and DEL) become blanks.
std::string igc_line_text(std::string_view text);

}  // namespace kestrix
