// The text protocol of the Brauniger and Flytec flight instruments, without
// a port: sentence framing and checksums, the requests, the model table and
// the flight-list gate, and the decoders of the product reply, the flight
// list, the flights' IGC text and the waypoint sentences, and the waypoint
// upload sentence. Bytes in, records and a result code out; the jobs that
// talk to the instrument are in brauniger_driver.
//
// Sentences: "$" + text + "*" + two hex digits + CR LF, the checksum the XOR
// of the characters between '$' and '*'. Requests begin with one XON byte.
// The instrument frames each answer between XOFF and XON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/geodesy.h"
#include "core/records.h"

namespace kestrix {

inline constexpr uint32_t kBraunigerBaudRate = 57600;
inline constexpr uint8_t kBraunigerXon = 0x11;
inline constexpr uint8_t kBraunigerXoff = 0x13;

// ---- Framing ------------------------------------------------------------------

// The XOR of every character of `text`.
uint8_t brauniger_checksum(std::string_view text);
// "$" + body + "*" + the checksum of the body in two upper-case hex digits + CR LF.
std::string brauniger_sentence(std::string_view body);
// The XON byte, then the sentence: what the program sends as a request.
std::string brauniger_request(std::string_view body);

// The fixed requests, each XON + sentence.
inline constexpr std::string_view kBraunigerProductRequest = "\x11$PBRSNP,*21\r\n";
inline constexpr std::string_view kBraunigerFlightListRequest = "\x11$PBRTL,*74\r\n";
inline constexpr std::string_view kBraunigerLatestFlightRequest = "\x11$PBRIGC,*21\r\n";
inline constexpr std::string_view kBraunigerWaypointsRequest = "\x11$PBRWPS,*38\r\n";
inline constexpr std::string_view kBraunigerCtrRequest = "\x11$PBRCTR,*29\r\n";

// The request of flight `index` (0 = the latest): XON, "$PBRTR," and the
// number in two digits. Flights from 100 on cannot be written in two
// digits: nullopt.
inline constexpr int kBraunigerMaxRequestableFlight = 99;
std::optional<std::string> brauniger_flight_request(int index);

// A text for a sentence field: ',', '*', '$', '!', '\', '^', '~' and control
// characters become a blank, each non-ASCII character one blank, so the text
// cannot change the sentence it is written into. Cut to `max_characters`.
std::string brauniger_field_text(std::string_view text, size_t max_characters);
// The same, then padded with blanks to exactly `width` characters.
std::string brauniger_padded_field(std::string_view text, size_t width);

// A text from the instrument: Latin-1 decoded into UTF-8, control characters
// as blanks, blanks collapsed, cut to `max_characters`.
std::string brauniger_instrument_text(std::string_view raw, size_t max_characters);

// The end of a sentence after its '*': two hex digits (digits and
// upper-case 'A'..'F'), CR and LF, then the checksum compared. Shared by the
// byte parsers of the waypoints, the airspaces and the acknowledgement.
class BraunigerSentenceEnd {
 public:
  enum Result {
    kMore = 1,
    kComplete = 0,
    kBadFirstDigit = -2,
    kBadSecondDigit = -3,
    kNoCr = -4,
    kBadChecksum = -5,
    kNoLf = -6,
  };
  Result feed(uint8_t byte, uint8_t expected_checksum);
  void reset() { *this = BraunigerSentenceEnd{}; }

 private:
  int step_ = 0;
  uint8_t received_ = 0;
};

// ---- Lines of the answer ----------------------------------------------------------

// The line assembly of the product reply and the flight list: '$' starts a
// line (kept), characters up to CR are stored (at most `max_kept`), after CR
// the line ends at the next LF. The caller drops XON and XOFF before.
class BraunigerLineAssembler {
 public:
  explicit BraunigerLineAssembler(size_t max_kept) : max_kept_(max_kept) {}
  // True when `byte` completed a line (then line() holds it until the next byte).
  bool feed(uint8_t byte);
  const std::string& line() const { return line_; }
  void reset();

 private:
  enum class State { kIdle, kText, kAfterCr };
  size_t max_kept_;
  State state_ = State::kIdle;
  std::string line_;
  bool complete_ = false;
};

// ---- Product data and the model table -------------------------------------------------

struct BraunigerProduct {
  std::string device_name;       // upper case, at most 16 characters
  std::string pilot_name;        // at most 40 characters
  std::string serial_number;     // at most 7 characters
  std::string software_version;  // at most 6 characters
};

// One received line: 1 when it is the product reply (stored in `out`), 0 for
// any other line (also one that fails its checksum), -1 when the reply
// carries no pilot name ("Bad/missing user name").
int brauniger_decode_product(std::string line, BraunigerProduct& out);
inline constexpr const char* kBraunigerMissingUserName = "Bad/missing user name";

// The display name of the model: "5020", ..., "Compeo+", "Galileo", "Unknown".
const char* brauniger_model_name(std::string_view device_name);
// True when the instrument keeps a flight list (device name matched exactly,
// the software version compared as text); otherwise only the latest flight
// can be read.
bool brauniger_flight_list_available(const BraunigerProduct& product);

// The three instrument texts of the job.
std::string brauniger_product_line(const BraunigerProduct& product);  // "%s, SN%s, SW%s"
std::string brauniger_identity(const BraunigerProduct& product);      // "NAME SNnnn SWv"
std::string brauniger_instrument_product_line(const BraunigerProduct& product);

// ---- Flight list -------------------------------------------------------------------------

struct BraunigerFlightListEntry {
  int32_t count = 0;
  int32_t index = 0;
  uint32_t start_time = 0;  // TimeStamp seconds
  uint32_t duration = 0;    // seconds; only for an index below 255
};

// One "$PBRTL,count,index,dd.mm.yy,hh:mm:ss,hh:mm:ss*hh" line: 0, or -1 with
// `error` holding the message ("NMEA line parse error", "Bad NMEA
// identifier", "Bad track count parameter", ...).
int brauniger_decode_flight_list_line(std::string line, BraunigerFlightListEntry& out,
                                      std::string& error);

// ---- Flights as IGC text ----------------------------------------------------------------------

// How an HFDTE line is read. kBrauniger: the fields in turn with their own
// errors (-1 .. -5), a new date restarts the day count. kStrictDigits: the
// six characters must all be digits with a day 1..31 and a month 1..12, any
// fault is -1, and the day count and the previous time go on.
enum class IgcDateRule { kBrauniger, kStrictDigits };

// The state of one flight's reception.
struct BraunigerIgcState {
  IgcDateRule date_rule = IgcDateRule::kBrauniger;
  uint32_t date_base = 0;  // TimeStamp of the HFDTE date at 00:00:00; 0 until one came
  int64_t day_offset = 0;
  int32_t previous_time_of_day = 0;
  bool have_point = false;
  int g_records = 0;
  int line_counter = 1;
  bool a_record_seen = false;
  std::string maker;   // the A record's three characters
  std::string serial;  // and the logger serial
  uint32_t first_time = 0;
};

// Parses one IGC line (its record letter first, no line end): 0, or -1 ..
// -29 (the format error shown as "E206 Format error %"). B records append a
// point to `points`.
int brauniger_igc_line_parse(BraunigerIgcState& state, std::string_view line, TrackLog& points);

// The line assembly of a flight's text, byte by byte (XON and XOFF dropped
// by the caller).
class BraunigerIgcReceiver {
 public:
  enum Result {
    kMore = 0,
    kLineParsed = 1,      // a line ended and was parsed
    kBadRecordType = -1,  // "E205 Bad record type (%02X)" with bad_byte()
    kFormatError = -2,    // "E206 Format error %" with format_error()
    kTooLong = -3,        // "E207 Too long sentence"
  };
  Result feed(uint8_t byte);
  // True when bytes of an unfinished line wait (the flight was cut).
  bool inside_line() const { return inside_; }
  // The line being assembled, or the last one that ended (CR kept).
  const std::string& line() const { return line_; }
  // Starts a new flight; the date rule is kept.
  void reset();

  BraunigerIgcState state;
  TrackLog points;
  uint8_t bad_byte() const { return bad_byte_; }
  int format_error() const { return format_error_; }

 private:
  bool inside_ = false;
  std::string line_;
  uint8_t bad_byte_ = 0;
  int format_error_ = 0;
};
inline constexpr size_t kBraunigerIgcLineLimit = 82;

// ---- Waypoints --------------------------------------------------------------------------------

struct BraunigerWaypointParser {
  int state = 0;
  size_t prefix_position = 0;
  uint8_t xor_sum = 0;
  int32_t number = 0;
  double fraction_factor = 0;
  double minutes = 0;
  bool negative = false;
  double latitude_minutes = 0;   // arc minutes, negative for S
  double longitude_minutes = 0;  // arc minutes, negative for W
  std::string id;                // at most 6
  std::string name;              // at most 17
  int32_t altitude = 0;
  bool altitude_negative = false;
  int altitude_characters = 0;
  BraunigerSentenceEnd end;
};

// One byte of the "$PBRWPS,DDMM.mmm,N,DDDMM.mmm,E,ID,NAME,ALT*hh" stream: 1
// more, 0 a waypoint is complete (in the parser's fields), -1 .. -21.
int brauniger_waypoint_byte(BraunigerWaypointParser& parser, uint8_t byte);
// Starts matching the prefix at `byte` ('$') or goes idle.
void brauniger_waypoint_restart(BraunigerWaypointParser& parser, uint8_t byte);
// The waypoint of a completed sentence: texts decoded, blanks collapsed, the
// ID from the ID or the name's first word ("Z" when both are empty), the
// position range-checked. False when the position is out of range.
bool brauniger_waypoint_from_parser(const BraunigerWaypointParser& parser, uint32_t time,
                                    Waypoint& out);
// The name with blanks collapsed and the position in radians, for the
// pilot-ID check.
std::string brauniger_waypoint_parser_name(const BraunigerWaypointParser& parser);
GeoRad brauniger_waypoint_parser_position(const BraunigerWaypointParser& parser);

// The upload sentence "$PBRWPR,DDMM.mmm,N,DDDMM.mmm,E,,NAME17,ALT4*hh\r\n".
std::string brauniger_waypoint_upload_sentence(const Waypoint& waypoint);

// Thousandths of arc minutes from radians, rounded half away from zero.
int64_t brauniger_arcmin_thousandths(double radians);

}  // namespace kestrix
