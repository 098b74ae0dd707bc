// The line protocol of the IQ Basic and the Flytec 6015, without a port: the
// command lines, the reply line assembly, the product replies in hex pairs,
// the track-list and waypoint lines, the flights' IGC lines and the waypoint
// upload line. Bytes in, records and a result code out; the jobs that talk
// to the instrument are in iqbasic_driver.
//
// The host sends short command lines ended by CR LF ("RPA_..." reads product
// data, "ACT_..." acts); the instrument answers with lines ended by CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/geodesy.h"
#include "core/records.h"
#include "drivers/brauniger/brauniger_protocol.h"

namespace kestrix {

inline constexpr uint32_t kIqBasicBaudRate = 57600;

inline constexpr std::string_view kIqBasicSerialRequest = "RPA_00\r\n";
inline constexpr std::string_view kIqBasicTypeRequest = "RPA_01\r\n";
inline constexpr std::string_view kIqBasicSoftwareRequest = "RPA_02\r\n";
inline constexpr std::string_view kIqBasicTrackListRequest = "ACT_20_  \r\n";
inline constexpr std::string_view kIqBasicWaypointsRequest = "ACT_31_00\r\n";
inline constexpr std::string_view kIqBasicStoreWaypointCommand = "ACT_32_00\r\n";

// "ACT_21_" + the reference as two upper-case hex digits + CR LF. A
// reference above 255 cannot be written in two digits: nullopt (the low
// byte alone would fetch another flight).
inline constexpr uint32_t kIqBasicMaxTrackReference = 255;
std::optional<std::string> iqbasic_track_request(uint32_t reference);

// Hex pairs after optional blanks, the first pair the least significant
// byte, at most four pairs: 0, or -1 (odd digit count, a character that is
// not a hex digit, no pair, more than four pairs).
int iqbasic_parse_hex_le(std::string_view text, uint32_t& out);

// The reply lines: bytes up to LF; once a CR has come, the characters up to
// the LF are dropped; at most 1000 characters are kept. XON and XOFF are
// dropped before (by the read loop).
class IqBasicLineAssembler {
 public:
  static constexpr size_t kCapacity = 1000;
  // True when `byte` completed a line (then line() holds it until the next byte).
  bool feed(uint8_t byte);
  const std::string& line() const { return line_; }
  void reset();

 private:
  std::string line_;
  bool after_cr_ = false;
  bool complete_ = false;
};

// ---- Product data -------------------------------------------------------------

// The value of a product reply "RPA_0n_" + hex pairs: 0, or -1 when the
// reply does not begin with the prefix (`prefix_missing` set) or its hex
// pairs do not parse.
int iqbasic_decode_product_reply(std::string_view line, std::string_view prefix, uint32_t& value,
                                 bool& prefix_missing);

// "6015" for device type 0, "IQ-BASIC" for any other.
const char* iqbasic_model_name(uint32_t device_type);
// "%s, SW %d.%d.%02d, S/N %d".
std::string iqbasic_product_line(uint32_t device_type, uint32_t software, uint32_t serial);

// ---- Track list ------------------------------------------------------------------

struct IqBasicTrackListEntry {
  uint32_t reference = 0;
  uint32_t start_time = 0;  // TimeStamp seconds
  uint32_t duration = 0;    // seconds
};

// "3;12.06.21;10:15:00;x;01:30:00": number, date yy.mm.dd, start time, a
// field not used, duration. 0, or -1 when a field does not parse.
int iqbasic_parse_track_list_line(std::string_view line, IqBasicTrackListEntry& out);

// ---- Flights as IGC text -------------------------------------------------------------

// The shared IGC line parser with this family's HFDTE rule (every one of
// the six date characters a digit; any fault -1).
int iqbasic_igc_line_parse(BraunigerIgcState& state, std::string_view line, TrackLog& points);

// ---- Waypoints -------------------------------------------------------------------------

// "N 46'12.345", "E 007'30.5": hemisphere letter, whole degrees (below 90
// or 180), apostrophe, whole minutes (below 60) with optional decimals,
// blanks allowed before each part. 0 / -1; south and west negative.
int iqbasic_parse_coordinate(std::string_view text, bool latitude, double& radians);

// One downloaded waypoint line "name;lat;lon[;alt]": 0 a waypoint (`out`
// and its position in radians), 1 an end line ("No Data", "Done"), -1 empty
// name, -2 fewer than three fields, -3 bad altitude, -4 bad latitude, -5
// bad longitude. The name is decoded from Latin-1; the ID is its first word,
// at most six characters of A-Z, 0-9 and '-'.
int iqbasic_parse_waypoint_line(std::string_view line, uint32_t time, Waypoint& out,
                                GeoRad& position);

// The upload line "%s;%c  %02d'%02d.%03d;%c %03d'%02d.%03d;%6d;   400\r\n":
// the name as 16 characters without ';' or control characters (they would
// shift the fields or end the command), the altitude clamped to -2000..10000.
std::string iqbasic_waypoint_upload_line(const Waypoint& waypoint);

}  // namespace kestrix
