// The "$PFM" sentences of the Flymaster instruments as text in and text out:
// the requests the program sends (kept here, in one place), the identity
// reply, the track list, the waypoint sentences and their acknowledgements,
// and the settings writes. Nothing here touches a port.
//
// A checksum is the XOR of the characters between '$' and '*', written after
// the '*' as two hexadecimal digits; received checksums may be in either case.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/geodesy.h"
#include "core/records.h"

namespace kestrix {

// ---- The requests ----------------------------------------------------------------
//
// These are the bytes the instruments we know answer to. Some differ from a
// plain NMEA sentence (the identity request has no checksum and ends in LF
// alone; the track-list request carries the checksum field 72, not its XOR
// 56): they are sent exactly as they stand here.
inline constexpr std::string_view kFlymasterIdentityRequest = "$PFMSNP,\n";          // variant 1
inline constexpr std::string_view kFlymasterOldIdentityRequest = "$PBRSNP,*21\r\n";  // variant 0
inline constexpr std::string_view kFlymasterTrackListRequest = "$PFMDNL,LST,*72\r\n";
inline constexpr std::string_view kFlymasterWaypointListRequest = "$PFMWPL,*3c\r\n";
inline constexpr std::string_view kFlymasterPowerOffRequest = "$PFMOFF*14\r\n";

// The track download request of a generation for a track that starts at
// `start` (TimeStamp seconds): the packet form "$PFMDNL,YYMMDDhhmmss,*hh\r\n"
// (generation 0), and the block forms "$PFMDNL,YYMMDDhhmmss,2\n" and ",4\n".
std::string flymaster_track_packets_request(uint32_t start);
std::string flymaster_track_blocks_request(uint32_t start, int format);

// ---- Device state -------------------------------------------------------------------

enum FlymasterGeneration : int32_t {
  FLYMASTER_GEN_PACKETS = 0,  // variant 0: binary packets
  FLYMASTER_GEN_FORMAT2 = 1,  // variant 1, firmware below "2.02": block format 2
  FLYMASTER_GEN_FORMAT4 = 2,  // variant 1, firmware "2.02" and later: format 4 into IGC text
};

inline constexpr size_t kFlymasterModelLength = 40;     // characters
inline constexpr size_t kFlymasterSerialLength = 40;    // characters
inline constexpr size_t kFlymasterFirmwareLength = 10;  // characters
inline constexpr size_t kFlymasterSummaryLength = 80;   // characters

// The driver's state for one job.
struct FlymasterDeviceState {
  std::string model;        // model field of the identity reply (UTF-8)
  std::string serial_text;  // serial field of a "$PFMSNP" reply; empty with variant 0
  int32_t serial_number = 0;
  std::string firmware;
  FlymasterGeneration generation = FLYMASTER_GEN_PACKETS;
  std::string summary;  // the Product line, "Flymaster <model>  SN<serial>  SW<firmware>"
  uint32_t flight_info_serial = 0;  // from a generation-0 flight-information packet
  // What the identity reply sets in the job.
  std::string instrument_model;         // "Flymaster"
  std::string instrument_product_line;  // "Flymaster: <serial>", at most 50 characters
};

// The XOR of the characters of `text`.
uint8_t flymaster_checksum(std::string_view text);

// The identity reply without its '$' (at most 80 characters, CR removed):
// 0; -1 bad hexadecimal digit, unknown model or firmware too old; -2
// characters after the checksum; -3 checksum differs; -4 empty line or fewer
// than five fields; -6 wrong identifier. `new_protocol` 1 expects "PFMSNP",
// 0 "PBRSNP". `state` is changed only on success.
int flymaster_parse_product_data(std::string_view line, int new_protocol,
                                 FlymasterDeviceState& state);

// ---- Track list ---------------------------------------------------------------------

struct FlymasterTrackListEntry {
  int index = 0;
  uint32_t start_time = 0;  // TimeStamp seconds
  uint32_t duration = 0;    // seconds
};

// One "$PFMLST" sentence (with its '$', without CR LF): 0 with the entry; 1
// for an index above 254 (the line is ignored); -1 with the message ("Too
// few parameters", "Bad NMEA identifier", "Bad track count parameter", ...).
int flymaster_parse_track_list_line(std::string_view line, FlymasterTrackListEntry& entry,
                                    std::string& error);

// ---- Waypoints ------------------------------------------------------------------------

// One "$PFMWPL" sentence (with its '$', without CR LF) into a waypoint whose
// time is `download_time`: 0; -1 bad hexadecimal digit, -2 characters after
// the checksum, -3 checksum differs, -4 no '*', -5 empty or fewer than seven
// fields, -6 bad latitude, -7 hemisphere not 'N' or 'S', -8 bad longitude, -9
// hemisphere not 'E' or 'W', -10 bad altitude, -11 empty name. The position
// is also returned in radians.
int flymaster_parse_waypoint(std::string_view sentence, uint32_t download_time, Waypoint& waypoint,
                             GeoRad& radians);

// The "$PFMWPR" upload sentence of a waypoint, with its checksum and CR LF.
// `name_sent` gets the 16 characters of the name as sent (blank-padded).
std::string flymaster_waypoint_sentence(const Waypoint& waypoint, std::string& name_sent);

// An upload acknowledgement (with its "$PFMWPR,", without CR LF) against the
// name as sent: 0; -1 bad hexadecimal digit, -2 characters after the
// checksum, -3 checksum differs, -4 no '*', -5 too few fields, -6 no "ACK",
// -7 name differs. Firmware "1.14" echoes the name itself; later firmware
// answers "ACK" and the name in upper-case letters and digits.
int flymaster_parse_waypoint_ack(std::string_view line, std::string_view firmware,
                                 std::string_view name_sent);

// A text as the instrument can take it: Latin-1 ('?' for what Latin-1 has
// not), and ',', '*', '$' and control characters (CR and LF among them)
// made blanks, so the text can never end a field or a sentence.
std::string flymaster_sentence_text(std::string_view text);

// ---- Settings ---------------------------------------------------------------------------

enum FlymasterSettingsMode : int32_t {
  FLYMASTER_SETTINGS_PILOT_DATA = 0,
  FLYMASTER_SETTINGS_ALTITUDE_ALARM = 1,
  FLYMASTER_SETTINGS_IDS = 2,
};

inline constexpr size_t kFlymasterPilotNameLength = 14;  // characters
inline constexpr size_t kFlymasterIdLength = 7;          // characters
inline constexpr size_t kFlymasterGliderLength = 14;     // characters
inline constexpr int32_t kFlymasterAltitudeAlarmMax = 11000;
inline constexpr int32_t kFlymasterIdMax = 9999999;  // the most an ID of 7 digits holds

// What the settings write sends. One record for the program run, not stored.
struct FlymasterSettingsRecord {
  int32_t mode = FLYMASTER_SETTINGS_PILOT_DATA;
  std::string pilot_name;      // at most 14 characters
  std::string comp_number;     // at most 7: the pilot data's competition number, the IDs' COMP ID
  std::string civl_id;         // at most 7
  std::string glider_brand;    // at most 14
  std::string glider_model;    // at most 14
  int32_t altitude_alarm = 0;  // metres, 1 to 11000
};

// The program's record. The GUI thread fills it before a settings write
// starts; the worker takes a copy.
FlymasterSettingsRecord flymaster_settings();
void flymaster_settings_set(const FlymasterSettingsRecord& settings);

// The sentence of a settings write for the instrument's model, with its
// checksum and CR LF: 0; -1 with a box text and caption (the command is not
// for this model); -2 for an unknown mode (no box).
int flymaster_settings_sentence(const FlymasterSettingsRecord& settings, std::string_view model,
                                std::string& sentence, std::string& error, std::string& caption);

// The IDs of the command line as the IDs write takes them: "%d", empty for
// a negative value; false when the value has more than 7 digits.
bool flymaster_id_text(int32_t id, std::string& text);

inline constexpr const char* kFlymasterOldModel = "B1NAV";

}  // namespace kestrix
