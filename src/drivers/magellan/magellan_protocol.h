// The "$PMGN" sentences of the Magellan receivers, without a port: the
// commands, the byte-by-byte framing with its XOR checksum, the decoders of
// the version, track-point and waypoint sentences and the upload sentence.
// Bytes in, records and a result code out; the jobs that talk to the
// receiver are in magellan_driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/geodesy.h"
#include "core/records.h"

namespace kestrix {

inline constexpr uint32_t kMagellanBaudRate = 9600;

inline constexpr std::string_view kMagellanVersionRequest = "$PMGNCMD,VERSION*28\r\n";
inline constexpr std::string_view kMagellanWaypointRequest = "$PMGNCMD,WAYPOINT*71\r\n";
inline constexpr std::string_view kMagellanTrackRequest = "$PMGNCMD,TRACK,2*23\r\n";
inline constexpr std::string_view kMagellanStop = "$PMGNCMD,STOP*6A\r\n";
inline constexpr std::string_view kMagellanEndOfUpload = "$PMGNCMD,END*3D\r\n";

// ---- Framing ---------------------------------------------------------------------

inline constexpr size_t kMagellanSentenceLength = 100;

// The receiving side of the framing: a sentence starts at '$'; the
// characters up to '*' are kept (at most 100 with the '$', further ones
// dropped) and XORed (the '$' excluded); then two hexadecimal digits of
// either case, CR and LF.
struct MagellanFraming {
  int step = 0;  // 0 before '$', 1 text, 2 and 3 the digits, 4 CR, 5 LF
  uint8_t sum = 0;
  uint8_t received = 0;
  std::string text;      // the sentence being received, from its '$'
  std::string sentence;  // the last complete sentence, without '*' and checksum
};

// 1 more wanted, 0 complete (`sentence` holds it), -2 not a hexadecimal
// digit, -3 no CR or the checksum differs, -4 no LF. After 0 or an error the
// framing waits for the next '$'.
int magellan_sentence_byte(MagellanFraming& framing, uint8_t byte);

// `field` := the text up to the next comma, leading blanks skipped. Returns
// the text after that comma, or none when `text` holds no comma.
std::optional<std::string_view> nmea_next_field(std::string_view text, std::string_view& field);

// ---- Received sentences ------------------------------------------------------------

struct MagellanProduct {
  int32_t model = 0;
  int32_t version_x100 = 0;  // 0 when unparsable
  std::string version_text;  // as received
  std::string name;          // the product name (UTF-8)
  std::string text;          // "name, SW version"
};

// 1 a valid "$PMGNVER" (stored in `out`), 0 any other sentence.
int magellan_parse_version(std::string_view sentence, MagellanProduct& out);

// True for "$PMGNCMD" with the field "END".
bool magellan_is_end(std::string_view sentence);

// 1 passed over or stored (`have_point` says which), 0 the end of the data,
// or the negative field error of "E205 Format error %".
int magellan_parse_track_point(std::string_view sentence, TrackPoint& point, bool& have_point);

// A waypoint sentence: 1 passed over or stored (`have_waypoint`), 0 the end of
// the data, or the negative field error of "E304 Format error %" (15 no ID,
// 16 an ID that `waypoint_id_validate` refuses). The altitude is in metres;
// `now` becomes the waypoint's time; `position` in radians.
int magellan_parse_waypoint(std::string_view sentence, uint32_t now, Waypoint& out,
                            GeoRad& position, bool& have_waypoint);

// ---- Upload -------------------------------------------------------------------------

// A text for a field of a sentence sent: ',', '*', '$', control characters
// and what is not ASCII are left out.
std::string magellan_field_text(std::string_view text);

// "$PMGNWPL,ddmm.mmm,N,dddmm.mmm,E,aaaa,M,ID,name*hh\r\n": magnitudes with
// the sign in the hemisphere letter, a negative altitude sent as 0.
std::string magellan_waypoint_sentence(const Waypoint& waypoint);

}  // namespace kestrix
