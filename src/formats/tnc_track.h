// The Top Navigator / XC Trainer track log in its text form: a header line,
// blocks of one time line and up to 40 hexadecimal position lines, and
// "@EOF". The instrument sends it; a .tnc file holds it as it was received.
// One parser serves the download and the file reader.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "formats/format_read.h"

namespace kestrix {

// The line rules of the Top Navigator logs (text and MXP): LF ends a line,
// CR and LF are stored as NUL and counted, a line holds at most 100 stored
// characters.
class TopnavLineBuffer {
 public:
  static constexpr size_t kMaxLine = 100;
  // 1 more to come, 0 the line is complete, -1 the line already holds 100
  // characters (the byte is not stored).
  int byte(uint8_t value);
  // The characters before the first stored CR or LF.
  std::string_view content() const;
  size_t stored() const { return text_.size(); }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};
// The same as a function, as the drivers call it.
inline int topnav_line_byte(TopnavLineBuffer& line, uint8_t value) {
  return line.byte(value);
}

// Fixed-width fields at the start of `text`: `width` hexadecimal digits of
// either case, or decimal digits; 0, or -1 when the text is shorter or a
// character is no such digit.
int topnav_hex_field(std::string_view text, size_t width, uint32_t& out);
int topnav_decimal_field(std::string_view text, size_t width, uint32_t& out);
// A two's complement value of `bits` bits.
int32_t topnav_sign_extend(uint32_t value, int bits);

// One position line, as a slot of its block.
struct TopnavSlot {
  bool valid = false;
  GeoSemi position;
  int32_t altitude_gnss = 0;      // decimetres
  int32_t altitude_pressure = 0;  // metres
};

// The block parser's state.
struct TopnavLogParser {
  // Local minus UTC in seconds; subtracted from every time.
  int64_t utc_offset = 0;
  // A Top Navigator (type 2) is always model 1; otherwise the header says.
  bool model_from_header = true;
  int state = 0;  // 0 waiting for the header, 1 for the first time line, 2 in blocks
  int model = 1;
  uint32_t device_number = 0;
  int64_t day_base = 0;
  int64_t day_offset = 0;
  int64_t block_start = 0;
  std::vector<TopnavSlot> slots;
  int block_errors = 0;
  TrackLog points;
  // Called for every stored point, and after every block with the count.
  std::function<void(const TrackPoint&)> on_point;
  std::function<void(int count)> on_block;
};

inline constexpr size_t kTopnavBlockSlots = 40;

// A line (without its CR/LF) through the block parser: 1 more, 0 the log is
// complete, negative a format error (-1 no time line after the header, -2
// blocks less than 30 s apart, -3 a 41st position line, -10 .. -14 the
// block flush's failures, -20 .. -24 the same when a time line flushed).
int topnav_parse_line(TopnavLogParser& parser, std::string line);
// 0 when the line is a valid header (model, device number and day base
// taken), -1 otherwise.
int topnav_parse_header(TopnavLogParser& parser, std::string_view line);
// 0 with the seconds of the day, -1 when it is no time line.
int topnav_parse_time_line(std::string_view line, int64_t& seconds_of_day);
// 0 with the slot filled, -1 when the line does not parse (the slot invalid).
int topnav_parse_position_line(std::string_view line, int model, TopnavSlot& slot);
// Stores the block's points: 0, or -10 (a point after a gap in the last
// block), -11 (a gap after the trailing points), -12 (a time outside the
// time base), -13 (a leading point beyond slot 29), -14 (trailing points
// that do not fit in 30 s).
int topnav_flush_block(TopnavLogParser& parser, bool final);

// A .tnc file: the points, or "Error 1 on line %d" (a line too long),
// "Error %d on block line %d", "Missing start record", "Missing
// end-of-file record". A log without points gives no record and no error.
TrackRead tnc_parse_track(std::string_view bytes, int64_t utc_offset);
// The same with the UtcOffsetForTN setting (the track formats' row).
TrackRead tnc_read_track(std::string_view bytes);

inline constexpr const char* kTncReadCaption = "Reading Top Navigator Log File";

}  // namespace kestrix
