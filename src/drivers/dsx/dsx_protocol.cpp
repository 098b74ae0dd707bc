/*
 * Translates between the instrument's bytes and the program's values, without touching the port.
 * Incoming bytes are fed one at a time, and the progress is kept in the matcher, list or receiver
 * between calls, so it does not matter how the reads were split. The other functions build the
 * commands and convert, shorten and compare the pilot values.
 */
#include "drivers/dsx/dsx_protocol.h"

#include <cstdio>

#include "core/encoding.h"
#include "core/text_parse.h"

namespace kestrix {
namespace {

constexpr std::string_view kRecordsLabel = "recs n.";

bool line_end(uint8_t byte) {
  return byte == '\r' || byte == '\n';
}

// Counts the entry being read; -6 for a 101st.
int count_entry(DsxTrackList& list) {
  if (static_cast<int>(list.entries.size()) >= kDsxTrackListCapacity) return -6;
  list.entries.push_back(list.current);
  // Readies the list for the next entry. With state and digits at 0, the LF of a CR LF pair is
  // skipped as a leading line end.
  list.current = {};
  list.state = 0;
  list.digits = 0;
  list.value = 0;
  return 1;
}

struct PilotField {
  size_t limit;
  const char* free_flight;
  const char* gliding;
};
// Indexed by field - 1. Each row has the length shown in the dialog, then the free-flight and the
// gliding label.
constexpr PilotField kPilotFields[kDsxPilotFieldCount] = {
    {62, "Pilot name", "Pilot name"}, {6, "Comp. ID", "Comp. ID"},
    {14, "CIVLID", "Comp. class"},    {14, "Glider", "Call sign"},
    {14, "Sponsor", "Aircraft type"},
};

}  // namespace

bool DsxWakeMatcher::feed(uint8_t byte) {
  // matched_ stays below the answer's length, since a full match resets it, so the index is valid
  // on every call.
  if (byte == static_cast<uint8_t>(kDsxWakeAnswer[matched_])) {
    if (++matched_ == kDsxWakeAnswer.size()) {
      matched_ = 0;
      return true;
    }
    return false;
  }
  // The byte that broke the match may begin a new one.
  matched_ = byte == static_cast<uint8_t>(kDsxWakeAnswer[0]) ? 1 : 0;
  return false;
}

// ---- Track list -----------------------------------------------------------------

int dsx_track_list_byte(DsxTrackList& list, uint8_t byte) {
  // One state for each part of a line: number, label, record count, rest. "012 recs n.000345" and
  // a CR give number 12 and records 345. The result is 1 to go on, and each negative code names
  // the place that failed.
  switch (list.state) {
    case 0:
      // Skipped only before the first digit; inside the number the same bytes are an error.
      if (list.digits == 0 && (line_end(byte) || byte == '#')) return 1;
      if (list.digits < 3) {
        if (!ascii_is_digit(static_cast<char>(byte))) return -1;
        list.value = list.value * 10 + (byte - '0');
        ++list.digits;
        return 1;
      }
      if (byte != ' ') return -2;
      list.current.number = list.value;
      list.state = 1;
      list.digits = 0;
      list.value = 0;
      return 1;
    case 1:
      // In this state digits counts the matched characters of the label.
      if (byte != static_cast<uint8_t>(kRecordsLabel[static_cast<size_t>(list.digits)])) return -3;
      if (++list.digits == static_cast<int>(kRecordsLabel.size())) {
        list.state = 2;
        list.digits = 0;
      }
      return 1;
    case 2:
      if (list.digits < 6) {
        if (!ascii_is_digit(static_cast<char>(byte))) return -4;
        list.value = list.value * 10 + (byte - '0');
        ++list.digits;
        return 1;
      }
      // The byte after the sixth digit decides: a line end completes the entry, a blank leads to
      // state 3, where the rest of the line is ignored.
      list.current.records = list.value;
      if (line_end(byte)) return count_entry(list);
      if (byte == ' ') {
        list.state = 3;
        return 1;
      }
      return -5;
    case 3:
      if (!line_end(byte)) return 1;
      return count_entry(list);
    default:
      return -7;
  }
}

std::string dsx_track_list_line(const DsxTrackListEntry& entry) {
  char text[40];
  std::snprintf(text, sizeof text, "%03d       %d", entry.number, entry.records);
  return text;
}

std::string dsx_track_request(int number) {
  char text[16];
  // Track 12 is requested as "F012\r".
  std::snprintf(text, sizeof text, "F%03d\r", number);
  return text;
}

// ---- A track as IGC text ---------------------------------------------------------------

void DsxTrackReceiver::reset() {
  igc.reset();
  raw_.clear();
  started_ = false;
  ended_ = false;
}

DsxTrackReceiver::Result DsxTrackReceiver::feed(uint8_t byte) {
  if (ended_) return kEnded;
  // Everything up to and including the first '#' is dropped, so it reaches neither the raw text
  // nor the IGC parser.
  if (!started_) {
    started_ = byte == '#';
    return kMore;
  }
  // Stored before the test for the end, so the raw text includes "ZZZZ" and its CR.
  raw_.push_back(static_cast<char>(byte));
  // "ZZZZ" and its CR end the track; the LF after it is not waited for.
  if (byte == '\r' && igc.inside_line() && igc.line() == "ZZZZ") {
    ended_ = true;
    return kEnded;
  }
  switch (igc.feed(byte)) {
    case BraunigerIgcReceiver::kMore:
      return kMore;
    case BraunigerIgcReceiver::kLineParsed:
      return kLineParsed;
    case BraunigerIgcReceiver::kBadRecordType:
      return kBadRecordType;
    case BraunigerIgcReceiver::kFormatError:
      return kFormatError;
    case BraunigerIgcReceiver::kTooLong:
      return kTooLong;
  }
  return kMore;
}

// ---- Pilot data ------------------------------------------------------------------------

size_t dsx_pilot_field_limit(int field) {
  // The telephone, field 0, has no row in the table and gets 0 here.
  if (field < 1 || field > kDsxPilotFieldCount) return 0;
  return kPilotFields[field - 1].limit;
}

const char* dsx_pilot_field_label(int field, uint32_t data_mode) {
  if (field < 1 || field > kDsxPilotFieldCount) return "";
  const PilotField& f = kPilotFields[field - 1];
  return data_mode == 1 ? f.gliding : f.free_flight;
}

std::string dsx_pilot_value_from_instrument(std::string_view raw) {
  // Converted first, so the cut works on UTF-8 text and not on the instrument's bytes.
  return utf8_cut(latin1_to_utf8(raw), kDsxPilotValueLength);
}

std::string dsx_pilot_value_shown(int field, const std::string& read_value) {
  return utf8_cut(read_value, dsx_pilot_field_limit(field));
}

std::string dsx_pilot_value_edited(std::string_view text) {
  std::string value = utf8_cut(text, kDsxPilotValueLength);
  collapse_blanks(value);
  return value;
}

std::string dsx_pilot_command(int field, std::string_view value) {
  std::string command = field == 0 ? "C1" : "H" + std::to_string(field);
  // Latin-1, as the instrument's answers are read; control characters
  // (a CR would end the command early) become a blank.
  for (char c : utf8_to_latin1(value)) {
    // A plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
    // and all turn into blanks.
    const auto byte = static_cast<unsigned char>(c);
    command.push_back(byte < 0x20 || (byte >= 0x7F && byte < 0xA0) ? ' ' : c);
  }
  command.push_back('\r');
  return command;
}

std::vector<int> dsx_pilot_fields_to_send(const DsxPilotValues& values) {
  std::vector<int> fields;
  for (int field = 1; field <= kDsxPilotFieldCount; ++field) {
    const std::string& edited = values.edited[static_cast<size_t>(field - 1)];
    // An emptied field is not sent.
    if (edited.empty()) continue;
    // What OK would have read from the untouched edit.
    const std::string untouched = dsx_pilot_value_edited(
        dsx_pilot_value_shown(field, values.read[static_cast<size_t>(field - 1)]));
    // Comparing with the raw value would report a field as edited merely because the dialog
    // shortened it. With a limit of 6, "ABCDEFGH" is shown as "ABCDEF", and that same text coming
    // back is no change.
    if (edited != untouched) fields.push_back(field);
  }
  // The telephone is never read from the instrument, so there is nothing to compare: it goes out
  // whenever it is filled in, and last.
  if (!values.telephone.empty()) fields.push_back(0);
  return fields;
}

}  // namespace kestrix
