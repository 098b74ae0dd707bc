// Reading OpenAir airspace text into airspace records.
//
// A sample of the format (from a published file):
//   AC R
//   AN MOUNT BUNDEY
//   AH FL180
//   AL GND
//   V D=-
//   V X=12:52:00 S 131:32:00 E
//   DB 12:45:38 S 131:31:32 E, 12:52:39 S 131:38:41 E
//   DP 12:59:00 S 131:33:00 E
// The first of AN and AC in the text opens every airspace after it; the other
// only fills its field. DP adds a point, V X= sets the centre of the DA/DB
// arcs and DC circles that follow, V D= their direction.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/airspace.h"

namespace kestrix {

enum OpenAirParseState : int {
  OPENAIR_OPEN = 0,        // in an outline, no centre pending
  OPENAIR_CENTRE_SET = 1,  // V X= seen (or one arc drawn about it)
  OPENAIR_ARC_DONE = 2,    // one arc drawn about the centre
  OPENAIR_CLOSED = 3,      // TO/TC seen, or the airspace was dropped
};

// What went wrong; each has its text (openair_error_text).
enum class OpenAirError : int {
  kNone = 0,
  kMissingName,
  kNoSegments,
  kBadCeiling,
  kBadRemark,
  kUnknownRecord,
  kMultipleV,
  kExpectedDbOrDc,
  kMissingCentreDb,
  kMissingCentreDc,
  kBadVariable,
  kBadDirection,
  kBadPosition,
  kBadArcPosition,
  kBadRadius,
  kMissingDbOrDcSegment,
  kMemory,
};

// The text with the line filled in where it names one ("Bad position format
// on line 12").
std::string openair_error_text(OpenAirError error, int line);

// The result of one parse: the airspaces, or the first error with its line.
// `dy_start_lines` names, in order, the start line of every airspace a DY
// record dropped (the caller shows its notification).
struct OpenAirParse {
  AirspaceArray airspaces;
  std::vector<int> dy_start_lines;
  OpenAirError error = OpenAirError::kNone;
  int error_line = 0;
  std::string error_text;  // openair_error_text of the two above
};

// Parses OpenAir text. The text is read as UTF-8 when it is valid UTF-8 and
// as Windows-1252 otherwise; a NUL ends it. Returns the number of airspaces
// (0 is a success: a text without AN or AC) or -1 with the error filled in
// and no airspaces.
int openair_parse_text(std::string_view text, OpenAirParse& out);

// The caption of the parse error box.
inline constexpr const char* kOpenAirParseCaption = "Parsing CTR buffer";
// The notification text of an airspace dropped by a DY record.
std::string openair_dy_notification_text(int start_line);

// Dialog 123 "CTR error notification": the DY text with an OK button and the
// check box "&Skip further notifications". The answer is the check box
// (closing the dialog counts as not ticked).
struct CtrErrorNotificationRequest {
  using Answer = bool;
  std::string text;
  void* owner = nullptr;
  Answer cancelled() const { return false; }
};
inline constexpr const char* kCtrErrorNotificationTitle = "CTR error notification";
inline constexpr const char* kCtrSkipNotifications = "&Skip further notifications";

// Parses OpenAir text for a command: each airspace a DY dropped is notified
// (until the person chooses to skip the rest), a parse error is shown in a
// box captioned "Parsing CTR buffer". The number of airspaces (into `out`),
// or -1 with `out` untouched.
int openair_read_buffer(void* owner, std::string_view text, AirspaceArray& out);

// The argument parsers. Each takes a cursor on the text; those that take it
// by reference leave it behind what they read. 0 / -1.
int openair_parse_coordinate(std::string_view& cursor, bool longitude, double& degrees);
int openair_parse_position(std::string_view& cursor, double& latitude, double& longitude);
int openair_parse_db(std::string_view& cursor, double& latitude1, double& longitude1,
                     double& latitude2, double& longitude2);
int openair_parse_da(std::string_view text, int& radius_m, double& start_bearing,
                     double& end_bearing);
int openair_parse_dc(std::string_view text, int& radius_m);
// The V record's letter (D, T, W, X or Z); the cursor is left on the value behind "=".
int openair_parse_variable(std::string_view& cursor, char& letter);
// Decodes the airspace's ceiling_text (ceiling set) or floor_text into
// metres, normalising the unit in the text (see the .cpp).
int openair_parse_altitude(AirspaceRecord& airspace, bool ceiling);

// The equal-name fix: every later airspace whose name equals an earlier one
// byte for byte gets "(1)", "(2)" ... in list order (the name cut first so
// that it stays within 50 characters). Returns the number of names changed.
// `has_duplicates` tells first whether there is anything to fix.
bool airspace_has_duplicate_names(const AirspaceArray& airspaces);
int airspace_fix_duplicate_names(AirspaceArray& airspaces);

}  // namespace kestrix
