// The pure decoders of the Top Navigator and XC Trainer instruments: the MXP
// track stream (a header line and hexadecimal position lines, each with its
// XOR check), the XC Trainer's 31-byte binary waypoint records (which the
// program also sends to both instruments), and the Top Navigator's "TPT"
// waypoint lines. The text track log is parsed in formats/tnc_track.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/records.h"
#include "device/job_runner.h"

namespace kestrix {

// ---- MXP stream ----------------------------------------------------------------

// Fixed-width fields: 6 hex digits signed 24-bit, 4 hex digits 16-bit, 2 hex
// digits, 2 decimal digits. 0, or -1 (short text or a bad digit).
int mxp_parse_hex24(std::string_view text, int32_t& out);
int mxp_parse_hex16(std::string_view text, uint16_t& out);
int mxp_parse_hex8(std::string_view text, uint8_t& out);
int mxp_parse_dec2(std::string_view text, int& out);

struct MxpParser {
  int32_t protocol_type = PROTOCOL_TOP_NAVIGATOR_MXP;
  int64_t utc_offset = 0;  // subtracted from a Top Navigator's times
  bool header_read = false;
  bool first_record = true;
  uint32_t expected_record = 0;
  int64_t previous_offset = -1;
  int64_t wrap_offset = 0;
  int64_t start_time = 0;
  uint32_t serial_number = 0;
  int32_t positions = 0;
  int32_t interval = 0;
  int record_format = 1;
  std::string identity;
  TrackLog points;
  std::function<void(const TrackPoint&)> on_point;
};

// 1 header read, 0 the header announces no positions, negative: the decode
// code (see mxp_decode_error_text).
int mxp_parse_header(MxpParser& parser, std::string_view line);
// 1 more, 0 the last announced position stored, negative: the decode code.
int mxp_parse_position_record(MxpParser& parser, std::string_view line);
// "E202 Too long line" for 1 (or -1), ... "E202 Unknown error".
const char* mxp_decode_error_text(int code);

// ---- XC Trainer binary waypoint records ------------------------------------------

inline constexpr size_t kXcTrainerRecordSize = 31;
using XcTrainerRecord = std::array<uint8_t, kXcTrainerRecordSize>;

// 0 with the waypoint; -2 bad check byte, -3 .. -6 bytes 0 .. 3 not '@' '@'
// 'W' 'P', -7 a position beyond the globe.
int xctrainer_decode_waypoint(std::span<const uint8_t> record, uint32_t download_time,
                              Waypoint& out);
// The record the program sends (and the XC Trainer sends back).
XcTrainerRecord topnav_waypoint_record(const Waypoint& waypoint);

// ---- Top Navigator waypoint lines ---------------------------------------------------

enum class TopnavWaypointLine {
  kTaken,    // a waypoint
  kSkipped,  // a comment, an empty line or a line of another form
  kEnd,      // "@EOF"
};
TopnavWaypointLine topnav_parse_waypoint_line(std::string line, uint32_t download_time,
                                              Waypoint& out);
// The token before the next blank; `text` moves on to what follows that
// blank. None when `text` is empty.
std::optional<std::string_view> topnav_next_token(std::string_view& text);

// "@@OK", each record's answer.
inline constexpr std::string_view kTopnavRecordAck = "@@OK";

}  // namespace kestrix
