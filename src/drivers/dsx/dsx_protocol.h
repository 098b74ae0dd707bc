// The session protocol of the DSX instruments, without a port: the wake-up
// answer, the track-list bytes, a track's IGC text up to its "ZZZZ" line,
// and the pilot-data commands. Bytes in, records and a result code out; the
// jobs that talk to the instrument are in dsx_driver.
//
// A session opens at 9600 baud with "V1\r" (answer "Conn\n\r\r\n#"), moves
// to 38400 baud with "V4\r" and closes with "V0\r"; commands end in CR.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "drivers/brauniger/brauniger_protocol.h"

namespace kestrix {

inline constexpr uint32_t kDsxWakeBaudRate = 9600;
inline constexpr uint32_t kDsxSessionBaudRate = 38400;
inline constexpr std::string_view kDsxWakeCommand = "V1\r";
inline constexpr std::string_view kDsxFastCommand = "V4\r";
inline constexpr std::string_view kDsxTrackListCommand = "FL\r";
inline constexpr std::string_view kDsxEndCommand = "V0\r";
inline constexpr std::string_view kDsxWakeAnswer = "Conn\n\r\r\n#";

// Finds the wake-up answer in the bytes as they come: pieces and other
// bytes before it are fine; a byte that does not fit restarts the match.
class DsxWakeMatcher {
 public:
  // True once the whole answer has come in a row.
  bool feed(uint8_t byte);

 private:
  size_t matched_ = 0;
};

// ---- Track list -----------------------------------------------------------------

inline constexpr int kDsxTrackListCapacity = 100;

struct DsxTrackListEntry {
  int number = 0;
  int records = 0;
};

// The "FL" answer, one line per track: three digits, a blank, "recs n.",
// six digits, optionally a blank and more text, then CR or LF.
struct DsxTrackList {
  std::vector<DsxTrackListEntry> entries;
  int state = 0;
  int digits = 0;
  int value = 0;
  DsxTrackListEntry current;
};

// One byte: 1, or -1 a bad track-number character, -2 no blank after three
// digits, -3 not "recs n.", -4 a bad record-count character, -5 a bad
// character after the count, -6 a 101st entry, -7 a state out of range.
int dsx_track_list_byte(DsxTrackList& list, uint8_t byte);

// "%03d       %d": a line of the track choice (track number, record count).
std::string dsx_track_list_line(const DsxTrackListEntry& entry);
// "F" + the track number in three digits + CR.
std::string dsx_track_request(int number);

// ---- A track as IGC text ---------------------------------------------------------------

// A track's bytes: up to the first '#' they are ignored; then IGC lines (LF
// ends a line, CR stays in it) until the line "ZZZZ" with its CR.
class DsxTrackReceiver {
 public:
  enum Result {
    kMore = 0,
    kLineParsed = 1,
    kEnded = 2,           // the "ZZZZ" line came
    kBadRecordType = -1,  // "E205 Bad record type (%02X)"
    kFormatError = -2,    // "E206 Format error %"
    kTooLong = -3,        // "E207 Too long sentence"
  };
  DsxTrackReceiver() { reset(); }
  Result feed(uint8_t byte);
  void reset();
  // Bytes after the '#' (the raw text), up to and with the "ZZZZ" line.
  const std::string& raw() const { return raw_; }
  bool started() const { return started_; }
  bool ended() const { return ended_; }

  BraunigerIgcReceiver igc;

 private:
  std::string raw_;
  bool started_ = false;
  bool ended_ = false;
};

// ---- Pilot data ------------------------------------------------------------------------

inline constexpr int kDsxPilotFieldCount = 5;
inline constexpr size_t kDsxPilotValueLength = 80;  // characters kept of a value
inline constexpr size_t kDsxTelephoneLength = 20;

// The length limit of the edit of field 1..5.
size_t dsx_pilot_field_limit(int field);
// The label of field 1..5 for DsxDataMode 0 (free flight) or 1 (gliding
// and motor planes).
const char* dsx_pilot_field_label(int field, uint32_t data_mode);

// A value as the instrument answered it: Latin-1 decoded, at most 80
// characters.
std::string dsx_pilot_value_from_instrument(std::string_view raw);
// What the dialog shows of a read value: cut to the field's limit.
std::string dsx_pilot_value_shown(int field, const std::string& read_value);
// An edited value as OK reads it: at most 80 characters, blanks collapsed.
std::string dsx_pilot_value_edited(std::string_view text);

// The command that writes a value: "H1" .. "H5" (field 1..5) or "C1" (field
// 0, the telephone number), the value in Latin-1 without control
// characters (so it cannot end the command early), then CR.
std::string dsx_pilot_command(int field, std::string_view value);

// The fields to send, in order: 1..5 whose edited value is not empty and
// differs from what the dialog showed, then 0 (the telephone) when it is
// not empty. An untouched field is never rewritten.
struct DsxPilotValues {
  std::array<std::string, kDsxPilotFieldCount> read;
  std::array<std::string, kDsxPilotFieldCount> edited;
  std::string telephone;
};
std::vector<int> dsx_pilot_fields_to_send(const DsxPilotValues& values);

}  // namespace kestrix
