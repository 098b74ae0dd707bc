// Reading IGC flight-recorder files into a track log.
//
// Only what the program needs is read: the A record (manufacturer and
// serial), the HFDTE date, the TDS extension of the I record and the B
// records. Every other record is skipped; G records are not checked here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/messages.h"
#include "core/records.h"
#include "formats/format_read.h"

namespace kestrix {

// The reader keeps at most this many bytes of a line; the rest is cut off.
inline constexpr size_t kIgcLineLength = 80;
// The error text size most callers pass.
inline constexpr size_t kIgcErrorTextSize = 80;
// Positions the track array holds at first (it doubles when full).
inline constexpr size_t kIgcReaderInitialCapacity = 1000;

// Reads an IGC text of `length` bytes (no NUL needed). Returns the number of
// positions kept and hands them out in `points`; on any failure returns 0,
// leaves `points` empty and writes the reason into `error`, cut to
// `error_capacity` - 1 bytes (the capacity counts a terminating NUL, as the
// instrument drivers size it). `serial` and `manufacturer` receive the A
// record's three characters each.
int igc_read_buffer(const char* text, size_t length, TrackLog& points, std::string& serial,
                    std::string& manufacturer, std::string& error,
                    size_t error_capacity = kIgcErrorTextSize);

// The same as a pure reader: the points, the A record's maker code and
// serial, or the failure's text.
TrackRead igc_parse_track(std::string_view text);

// After a successful read of a whole file: keeps the text as the
// instrument's raw IGC text (so that it can be saved unchanged), with its
// first time, serial and maker.
void igc_keep_instrument_text(std::string_view text, const TrackRead& read);

// The caption of the IGC savers' boxes.
inline constexpr const char* kIgcSaveCaption = "Save IGC log";

// The record parsers; each takes the line's text after its record letters.
// 0 / -1.
int igc_parse_a_record(std::string_view text, std::string& serial, std::string& manufacturer);
// 0 / -1; `day_base` receives the date at 00:00:00 as TimeStamp seconds.
int igc_parse_date_record(std::string_view text, uint32_t& day_base);
// The number of extension groups / -1. The columns are written only when a
// TDS group is present (the last one wins).
int igc_parse_i_record(std::string_view text, int& tds_start, int& tds_finish);
// 0 / a negative stage code. Fills the time of day (seconds, in
// `point.time.seconds`), the milliseconds, the position and both altitudes.
int igc_parse_b_record(std::string_view text, TrackPoint& point, int tds_start, int tds_finish);

// The "Open log" reader for .igc files. On failure shows the reason in an
// error box captioned "Reading IGC log file" and returns 0. On success hands
// out the points, sets the signature state and the times-are-UTC flag to 0,
// and keeps the whole text as the instrument's raw IGC text so that it can
// be saved unchanged.
int igc_read_track(WindowHandle owner, const char* text, size_t length, TrackLog& points,
                   int32_t& signature_state, int32_t& times_utc);

// The box caption of both wrappers.
inline constexpr const char* kIgcReadCaption = "Reading IGC log file";

// The command line's track-file reader: reads the file named by the command
// line's file name with ".igc" appended. Returns nothing after an error box;
// `count` receives the number of positions (0 on failure).
std::optional<TrackLog> igc_read_file(WindowHandle owner, int& count);

}  // namespace kestrix
