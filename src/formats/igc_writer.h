// Writing a track log as the text of an IGC file, with the program's own
// security record when the track came straight from an instrument.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/program_version.h"
#include "core/records.h"
#include "core/timebase.h"

namespace kestrix {

// The text block starts at this size and doubles when a piece does not fit.
inline constexpr size_t kIgcWriterInitialCapacity = 10000;
// Every formatted line, its "\r\n" included, fits this many bytes (the
// reader keeps no more of a line).
inline constexpr size_t kIgcWriterLineLength = 80;

// Appends `text` to the buffer; with a register, the bytes also go through
// the CRC. 0 / -1 (the buffer could not grow; it is then freed).
int igc_text_append(std::string& buffer, std::string_view text, uint32_t* crc);

// What an IGC file says besides its fixes. Empty texts write nothing after
// their labels. Header texts come from outside (the instrument, the pilot),
// so control characters in them become blanks.
struct IgcHeader {
  std::string_view pilot;
  std::string_view competition_id;
  std::string_view glider_type;
  std::string_view glider_id;
  std::string_view competition_class;
  std::string_view site;
  std::string_view a_record_text;  // behind the serial in the A record
  std::string_view serial = "000";
  SystemTime download_time{};
  bool g_allowed = true;  // the G record may be written
  bool enl = false;       // the I record and the ENL column
  bool task = false;      // the C records of `CurrentTask`, when it has points
};

// Every B record needs its time: a track whose points carry none (read from
// a file without times) would be dated 1989-12-31 and read back as one
// instant, so it is not written as IGC. The savers show kIgcNoTimesText.
bool igc_track_has_times(std::span<const TrackPoint> positions);
inline constexpr const char* kIgcNoTimesText = "Track log has no times, cannot be saved as IGC";

// Builds the whole IGC text of `positions` (at least one). The G record is
// written when `header.g_allowed` is set and `signature_state` is
// SIGNATURE_FROM_INSTRUMENT; `g_written` is 1 exactly for that state.
// Returns the length of the text; 0 when the first block cannot be had (or
// no position was given), -1 when the block cannot grow (it is then freed).
int igc_write_buffer(std::span<const TrackPoint> positions, int32_t signature_state,
                     const IgcHeader& header, std::string& text, int& g_written);

// A text from outside made safe for one IGC line: control characters
// (and DEL) become blanks.
std::string igc_line_text(std::string_view text);

}  // namespace kestrix
