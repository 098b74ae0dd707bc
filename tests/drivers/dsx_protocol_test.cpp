// The DSX session bytes without a port.
#include "drivers/dsx/dsx_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrix {
namespace {

// Stops at the first negative code and returns it. Otherwise the result is 1, even if the text
// ends in the middle of a line.
int feed_list(DsxTrackList& list, const std::string& text) {
  for (char c : text) {
    const int r = dsx_track_list_byte(list, static_cast<uint8_t>(c));
    if (r < 0) return r;
  }
  return 1;
}

// The whole sequence must arrive without a gap. A broken start may be followed at once by a real
// one: in "CConn" the second C begins the match anew.
TEST(DsxProtocol, WakeAnswerInPiecesAfterNoise) {
  struct Case {
    std::string bytes;
    bool awake;
  } cases[] = {
      {"Conn\n\r\r\n#", true}, {"xxCoConn\n\r\r\n#", true}, {"CConn\n\r\r\n#", true},
      {"Conn\n\r\r\n", false}, {"Conn\n\r\n#", false},      {"Conn\n\rX\r\n#", false},
  };
  for (const Case& c : cases) {
    DsxWakeMatcher matcher;
    bool awake = false;
    // feed() stands before the ||, so every byte reaches the matcher even after it has reported
    // awake.
    for (char byte : c.bytes) awake = matcher.feed(static_cast<uint8_t>(byte)) || awake;
    EXPECT_EQ(awake, c.awake) << c.bytes;
  }
}

TEST(DsxProtocol, TrackListLines) {
  // The negative result tells which part of the line was wrong: -1 and -2 the track number, -3 the
  // fixed text, -4 the record count, -5 the character after it.
  struct Case {
    const char* text;
    int result;
    int entries;
  } cases[] = {
      {"001 recs n.000123\r\n", 1, 1},
      {"\r\n#007 recs n.000010\n012 recs n.004567 23.07.14 10:00\r\n#", 1, 2},
      {"01 recs n.000123\r\n", -1, 0},    // two digits: the blank is no digit
      {"0012 recs n.000123\r\n", -2, 0},  // four digits
      {"001 recs x.000123\r\n", -3, 0},
      {"001 recs n.0001a3\r\n", -4, 0},
      {"001 recs n.000123x\r\n", -5, 0},
      {"a01 recs n.000123\r\n", -1, 0},
  };
  for (const Case& c : cases) {
    DsxTrackList list;
    EXPECT_EQ(feed_list(list, c.text), c.result) << c.text;
    // A line that fails adds no entry.
    EXPECT_EQ(static_cast<int>(list.entries.size()), c.entries) << c.text;
  }
  DsxTrackList list;
  ASSERT_EQ(feed_list(list, "\r\n#007 recs n.000010\n012 recs n.004567 23.07.14 10:00\r\n"), 1);
  EXPECT_EQ(list.entries[0].number, 7);
  EXPECT_EQ(list.entries[1].number, 12);
  // Leading zeros do not make the count octal: "004567" is 4567.
  EXPECT_EQ(list.entries[1].records, 4567);

  // A 101st entry is refused.
  std::string hundred;
  // The same number 001 is used each time, so repeated track numbers are kept as separate entries
  // and count towards the limit.
  for (int i = 0; i < 100; ++i) hundred += "001 recs n.000001\r\n";
  DsxTrackList full;
  EXPECT_EQ(feed_list(full, hundred), 1);
  EXPECT_EQ(feed_list(full, "101 recs n.000001\r\n"), -6);
  DsxTrackList bad;
  // A state the parser does not know is reported as an error of its own, whatever the byte.
  bad.state = 9;
  EXPECT_EQ(dsx_track_list_byte(bad, '1'), -7);
}

TEST(DsxProtocol, ListLinesAndRequests) {
  EXPECT_EQ(dsx_track_list_line({7, 123}), "007       123");
  // The number is padded to three digits, as in the list.
  EXPECT_EQ(dsx_track_request(7), "F007\r");
  EXPECT_EQ(dsx_track_request(123), "F123\r");
}

TEST(DsxProtocol, TrackTextUpToItsEndLine) {
  const std::string igc =
      "AXDS123\r\nHFDTE140723\r\nB1000004612345N00730500EA0100001100\r\nGABC\r\nZZZZ\r";
  DsxTrackReceiver receiver;
  DsxTrackReceiver::Result last = DsxTrackReceiver::kMore;
  // Everything up to the '#' is dropped. The loop ends at the CR after ZZZZ, so the trailing
  // "\nB10" is never fed.
  for (char c : "noise before\r\n#" + igc + "\nB10") {
    last = receiver.feed(static_cast<uint8_t>(c));
    if (last == DsxTrackReceiver::kEnded) break;
  }
  EXPECT_EQ(last, DsxTrackReceiver::kEnded);
  EXPECT_EQ(receiver.raw(), igc);
  EXPECT_EQ(receiver.igc.points.size(), 1u);
  EXPECT_EQ(receiver.igc.state.g_records, 1);

  // The line limit: 81 characters with the CR pass, 82 do not.
  struct Case {
    size_t characters;  // before the CR
    DsxTrackReceiver::Result result;
  } cases[] = {{80, DsxTrackReceiver::kLineParsed}, {81, DsxTrackReceiver::kTooLong}};
  for (const Case& c : cases) {
    DsxTrackReceiver r;
    DsxTrackReceiver::Result got = DsxTrackReceiver::kMore;
    // The '#' does not count towards the line. 'L' and 79 x make 80 characters, 81 with the CR;
    // one x more is too long.
    for (char ch : "#L" + std::string(c.characters - 1, 'x') + "\r\n") {
      got = r.feed(static_cast<uint8_t>(ch));
      // Keeps the first real answer, which the result for a later byte would otherwise overwrite.
      if (got != DsxTrackReceiver::kMore) break;
    }
    EXPECT_EQ(got, c.result) << c.characters;
  }
  DsxTrackReceiver bad;
  // No record line begins with a digit, so the receiver remembers the '1' as the offending byte.
  for (char ch : std::string("#\r\n1")) bad.feed(static_cast<uint8_t>(ch));
  EXPECT_EQ(bad.igc.bad_byte(), '1');
}

// The data mode changes only the labels of fields 3 to 5; the length limits are the same in both
// modes.
TEST(DsxProtocol, PilotFieldLabelsByDataMode) {
  const char* free_flight[] = {"Pilot name", "Comp. ID", "CIVLID", "Glider", "Sponsor"};
  const char* gliding[] = {"Pilot name", "Comp. ID", "Comp. class", "Call sign", "Aircraft type"};
  const size_t limits[] = {62, 6, 14, 14, 14};
  for (int field = 1; field <= 5; ++field) {
    EXPECT_STREQ(dsx_pilot_field_label(field, 0), free_flight[field - 1]);
    EXPECT_STREQ(dsx_pilot_field_label(field, 1), gliding[field - 1]);
    EXPECT_EQ(dsx_pilot_field_limit(field), limits[field - 1]);
  }
}

TEST(DsxProtocol, OnlyChangedFieldsAreSent) {
  DsxPilotValues values;
  // The first value has a double and a trailing blank, and the second is one character over its
  // limit of 6. Both differ from what the dialog gives back without any edit.
  values.read = {"Jane  Pilot ", "1234567", "CIVL", "Glider", "Sponsor"};
  // What OK reads from the untouched dialog: cut to the limit, blanks collapsed.
  for (int field = 1; field <= 5; ++field) {
    values.edited[static_cast<size_t>(field - 1)] = dsx_pilot_value_edited(
        dsx_pilot_value_shown(field, values.read[static_cast<size_t>(field - 1)]));
  }
  EXPECT_EQ(values.edited[0], "Jane Pilot");
  EXPECT_EQ(values.edited[1], "123456");
  // The comparison therefore cannot be with the raw values, or pressing OK alone would rewrite
  // fields 1 and 2.
  EXPECT_TRUE(dsx_pilot_fields_to_send(values).empty());
  values.telephone = "+41 79";
  // 0 stands for the telephone number, which comes after the numbered fields.
  EXPECT_EQ(dsx_pilot_fields_to_send(values), (std::vector<int>{0}));
  values.edited[3] = "Other";
  values.edited[4] = "";  // blank: not sent
  EXPECT_EQ(dsx_pilot_fields_to_send(values), (std::vector<int>{4, 0}));
}

TEST(DsxProtocol, PilotCommandsLoseControlCharacters) {
  EXPECT_EQ(dsx_pilot_command(1, "Jane Pilot"), "H1Jane Pilot\r");
  EXPECT_EQ(dsx_pilot_command(0, "+41 79"), "C1+41 79\r");
  // Each control character becomes a blank, so the only CR left is the one that ends the command.
  EXPECT_EQ(dsx_pilot_command(4, "A\rV0\rB\n"), "H4A V0 B \r");
  // Text is UTF-8 inside the program and one byte per character on the wire: C3 A9 goes out as E9,
  // and the next check converts it back.
  EXPECT_EQ(dsx_pilot_command(2, "J\xc3\xa9r\xc3\xb4me"), "H2J\xe9r\xf4me\r");
  EXPECT_EQ(dsx_pilot_value_from_instrument("J\xe9r\xf4me"), "J\xc3\xa9r\xc3\xb4me");
}

}  // namespace
}  // namespace kestrix
