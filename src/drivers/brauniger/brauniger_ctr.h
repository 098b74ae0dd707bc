// The airspace (CTR) sentences of the Brauniger and Flytec instruments,
// without a port: the sentence assembly with its checksum, the parser of the
// downloaded "$PBRCTR" lines into airspaces, the "$PBRCTRW" upload lines and
// the "$PBRANS" acknowledgement.
//
// An airspace travels as a numbered group of lines: a name line, a remark
// line, then one line per point or circle and three per arc (centre X,
// start T, end Z). Sample of an airspace with a circle:
//   $PBRCTR,003,000,CTR NORTH,0200*hh
//   $PBRCTR,003,001,1500 MSL*hh
//   $PBRCTR,003,002,C,4712.500,N,00830.250,E,05000*hh
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/airspace.h"
#include "core/geodesy.h"
#include "drivers/brauniger/brauniger_protocol.h"

namespace kestrix {

// ---- Sentence assembly ----------------------------------------------------------------

inline constexpr size_t kBraunigerCtrSentenceLimit = 82;

struct BraunigerSentenceParser {
  int state = 0;         // 0 idle, 1 text, 2 the end after '*'
  std::string sentence;  // from the '$' up to the '*'
  uint8_t xor_sum = 0;
  BraunigerSentenceEnd end;
};

// One byte: 1 more, 0 a sentence is complete (in parser.sentence, without
// '*' and checksum), -1 more than 82 characters, -2 and -3 not a hex digit,
// -4 no CR, -6 no LF, -5 checksum mismatch.
int brauniger_sentence_byte(BraunigerSentenceParser& parser, uint8_t byte);

// ---- Download parser ------------------------------------------------------------------------

struct BraunigerCtrDownload {
  int line_state = 0;  // 0 between airspaces, 1 name read, 2 outline, 3 after X, 4 after T
  int32_t line_count = 0;
  int32_t next_index = 0;
  AirspaceArray airspaces;  // the new list
  int32_t count = 0;        // complete airspaces
  // Set by the parser for the caller's Status line.
  bool started_first = false;       // the first airspace has begun
  bool completed_airspace = false;  // the sentence ended an airspace
};

// The text after the next comma of `text`, or nullopt when there is none;
// `field` gets the text up to that comma (or the whole text).
std::optional<std::string_view> brauniger_next_field(std::string_view text,
                                                     std::string_view* field = nullptr);

// One complete sentence: 1 accepted, 0 the end of the list ("$PBRANS,1"),
// -1 .. -41.
int brauniger_parse_ctr_sentence(BraunigerCtrDownload& download, std::string_view sentence);

// ---- Upload lines ---------------------------------------------------------------------------

// L: 2 + 1 per point or circle + 3 per arc of either kind.
int brauniger_ctr_line_count(const AirspaceRecord& airspace);

// Each builder returns the whole sentence with "*hh\r\n" (no XON).
std::string brauniger_format_ctr_name(int line_count, int line_index,
                                      const AirspaceRecord& airspace);
std::string brauniger_format_ctr_remark(int line_count, int line_index,
                                        const AirspaceRecord& airspace);
// kind 'P' or 'X'.
std::string brauniger_format_ctr_point(int line_count, int line_index, double latitude,
                                       double longitude, char kind);
std::string brauniger_format_ctr_circle(int line_count, int line_index,
                                        const AirspaceElement& circle);
// kind 'T' or 'Z'.
std::string brauniger_format_ctr_arc_point(int line_count, int line_index, double latitude,
                                           double longitude, char kind, char direction);

// Degrees as thousandths of arc minutes, rounded half away from zero on the
// absolute value; `negative` gets the sign.
int64_t brauniger_ctr_thousandths(double degrees, bool& negative);

// The point `distance` metres from the centre at `bearing` degrees from true
// north (a geodesic direct solution). False when it does not converge.
bool brauniger_ctr_arc_point(double centre_latitude, double centre_longitude, double distance,
                             double bearing, double& latitude, double& longitude);

// ---- Acknowledgement ------------------------------------------------------------------------

struct BraunigerAckParser {
  int state = 0;  // 0 idle, 1 prefix, 2 status, 3 skip to '*', 4 the end after '*'
  size_t prefix_position = 0;
  uint8_t xor_sum = 0;
  BraunigerSentenceEnd end;
  char status = 0;
};

// One byte of "$PBRANS,s...*hh\r\n": 1 more, 0 complete (status in
// parser.status), -1 prefix mismatch, -2 -3 hex, -4 CR, -6 LF, -5 checksum.
int brauniger_ctr_ack_byte(BraunigerAckParser& parser, uint8_t byte);

// The text of an acknowledgement status other than '1' ("Plausibility error", ...).
const char* brauniger_ctr_ack_text(char status);

}  // namespace kestrix
