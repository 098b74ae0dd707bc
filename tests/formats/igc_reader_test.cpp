#include "formats/igc_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/timebase.h"

namespace kestrix {
namespace {

// A well-formed fix: 11:01:35, 52 06.343 N, 0 06.198 W, pressure 587 m, GNSS 558 m.
constexpr const char* kFix = "B1101355206343N00006198WA0058700558";

std::string lines(std::initializer_list<std::string> items, const char* end = "\r\n") {
  std::string text;
  for (const std::string& item : items) text += item + end;
  return text;
}

struct ReadResult {
  int count = 0;
  TrackLog points;
  std::string serial;
  std::string manufacturer;
  std::string error;
};

ReadResult read(const std::string& text, size_t error_capacity = kIgcErrorTextSize) {
  ReadResult r;
  r.count = igc_read_buffer(text.data(), text.size(), r.points, r.serial, r.manufacturer, r.error,
                            error_capacity);
  return r;
}

SystemTime calendar(const TrackPoint& point) {
  SystemTime t;
  timestamp_to_systemtime(point.time, t);
  return t;
}

std::string hhmmss(const TrackPoint& point) {
  const SystemTime t = calendar(point);
  char text[40];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

std::string date(const TrackPoint& point) {
  const SystemTime t = calendar(point);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

struct FailureCase {
  const char* name;
  std::string text;
  const char* error;
};

TEST(IgcReader, EveryFailureHasItsTextAndLine) {
  const std::string a = "AXCTabc";
  const std::string d = "HFDTE080523";
  const std::vector<FailureCase> cases = {
      {"empty text", "", "No A-record found"},
      {"A record only", lines({a}), "No positions found"},
      {"A and date, no fix", lines({a, d, "LXCTsome text"}), "No positions found"},
      {"date before A", lines({d, a, kFix}), "Missing A-record"},
      {"byte-order mark before A", "\xEF\xBB\xBF" + lines({a, d, kFix}), "Missing A-record"},
      {"empty line before A", lines({"", a, d, kFix}), "Missing A-record"},
      {"fix before A", lines({kFix, a}), "Missing A-record"},
      {"I before A", lines({"I013638ENL", a}), "Missing A-record"},
      {"second A", lines({a, d, "AXCTdef", kFix}), "Multiple A-records"},
      {"second HFDTE, same date", lines({a, d, "HFDTEDATE:080523,01", kFix}),
       "Multiple HFDTE-records"},
      {"second I", lines({a, d, "I013638ENL", "I013638ENL", kFix}), "Multiple I-records"},
      {"fix before date", lines({a, "HFPLTPILOT: x", kFix, d}), "Format error on line 3"},
      {"A of two letters", lines({"AXC", d, kFix}), "Format error on line 1"},
      {"A of two letters and a blank", lines({"AXC "}), "Format error on line 1"},
      {"A with a short serial", lines({"AXCTab"}), "Format error on line 1"},
      {"short date with a comma", lines({a, "HFDTE080523,01", kFix}), "Format error on line 2"},
      {"date with text after", lines({a, "HFDTE080523x", kFix}), "Format error on line 2"},
      {"day 0", lines({a, "HFDTE000523", kFix}), "Format error on line 2"},
      {"day 32", lines({a, "HFDTE320523", kFix}), "Format error on line 2"},
      {"month 13", lines({a, "HFDTEDATE:081323", kFix}), "Format error on line 2"},
      {"date of five digits", lines({a, "HFDTEDATE:08052", kFix}), "Format error on line 2"},
      {"I start column 35", lines({a, d, "I013538ENL", kFix}), "Format error on line 3"},
      {"I finish before start", lines({a, d, "I013837ENL", kFix}), "Format error on line 3"},
      {"I without group", lines({a, d, "I01", kFix}), "Format error on line 3"},
      {"I with a cut code", lines({a, d, "I013638EN", kFix}), "Format error on line 3"},
      {"I with a blank after a group", lines({a, d, "I013638ENL ", kFix}),
       "Format error on line 3"},
      {"I count not digits", lines({a, d, "Ix13638ENL", kFix}), "Format error on line 3"},
      {"TDS beyond the kept 80 bytes", lines({a, d, "I018183TDS", kFix + std::string(60, '1')}),
       "Format error on line 4"},
      {"fix shorter than its TDS columns", lines({a, d, "I013638TDS", kFix}),
       "Format error on line 4"},
      {"TDS not digits", lines({a, d, "I013637TDS", std::string(kFix) + "9x"}),
       "Format error on line 4"},
      {"line number counts skipped lines",
       lines({a, d, "HPGTYGLIDERTYPE: x", "LXCT", "", "C1234", "B110135"}),
       "Format error on line 7"},
      {"bad fix in an LF file", lines({a, d, kFix, "B1161355206343N00006198WA0058700558"}, "\n"),
       "Format error on line 4"},
  };
  for (const FailureCase& c : cases) {
    const ReadResult r = read(c.text);
    EXPECT_EQ(r.count, 0) << c.name;
    EXPECT_TRUE(r.points.empty()) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

TEST(IgcReader, ErrorTextIsCutToItsCapacity) {
  const std::string text = lines({"AXCTabc", "HFDTE080523", "B99"});
  EXPECT_EQ(read(text, 10).error, "Format er");
  EXPECT_EQ(read(text, 1).error, "");
  EXPECT_EQ(read(text, 0).error, "");
  EXPECT_EQ(read(text, 68).error, "Format error on line 3");
}

TEST(IgcReader, FixFieldsStageCodes) {
  struct Case {
    std::string fix;  // text after 'B'
    int code;
  };
  const std::string good = std::string(kFix).substr(1);
  auto with = [&](size_t offset, std::string_view bytes) {
    std::string s = good;
    s.replace(offset, bytes.size(), bytes);
    return s;
  };
  const std::vector<Case> cases = {
      {good, 0},
      {with(0, "x"), -1},
      {with(0, "24"), -2},
      {with(2, "5x"), -3},
      {with(2, "60"), -4},
      {with(4, "x5"), -5},
      {with(4, "60"), -6},
      {with(6, "x2"), -7},
      {with(6, "90"), -8},
      {with(8, "0634\xB3"), -9},
      {with(8, "60001"), -10},
      {with(8, "60000"), 0},
      {with(13, "n"), -11},
      {with(14, "-00"), -12},
      {with(14, "180"), -13},
      {with(17, "06 98"), -14},
      {with(17, "60001"), -15},
      {with(22, "w"), -16},
      {good.substr(0, 23), -17},
      {with(23, "V"), 0},
      {with(23, " "), 0},
      {with(24, "0058x"), -18},
      {with(24, "--058"), -18},
      {with(29, "0055 "), -18},
      {with(29, "+0055"), -18},
      {good.substr(0, 33), -18},
  };
  for (const Case& c : cases) {
    TrackPoint point;
    EXPECT_EQ(igc_parse_b_record(c.fix, point, 0, 0), c.code) << c.fix;
  }
}

TEST(IgcReader, FixValues) {
  struct Case {
    std::string fix;  // text after 'B'
    int32_t latitude;
    int32_t longitude;
    int32_t pressure;
    int32_t gnss_dm;
  };
  // Semicircles = thousandths of a minute x 2^31 / 10 800 000, half away from zero.
  const std::vector<Case> cases = {
      {"1101355206343N00006198WA0058700558", 621645414, -1232417, 587, 5580},
      {"1101353300000S07030000EA0000000000", -393705335, 841097762, 0, 0},
      {"1101350000001N00000001WA-0012-0005", 199, -199, -12, -50},
      // 179 degrees 60.000 minutes east is the meridian of -180 degrees.
      {"1101358960000N17960000EA9999999999", 1073741824, INT32_MIN, 99999, 999990},
      {"1101358960000S17960000WA0000000000", -1073741824, INT32_MIN, 0, 0},
  };
  for (const Case& c : cases) {
    TrackPoint point;
    ASSERT_EQ(igc_parse_b_record(c.fix, point, 0, 0), 0) << c.fix;
    EXPECT_EQ(point.time.seconds, 11u * 3600 + 60 + 35) << c.fix;
    EXPECT_EQ(point.position.latitude, c.latitude) << c.fix;
    EXPECT_EQ(point.position.longitude, c.longitude) << c.fix;
    EXPECT_EQ(point.altitude_pressure, c.pressure) << c.fix;
    EXPECT_EQ(point.altitude_gnss, c.gnss_dm) << c.fix;
    EXPECT_EQ(point.depth, 0.0f);
  }
}

TEST(IgcReader, ARecordForms) {
  struct Case {
    std::string text;  // after 'A'
    int result;
    const char* manufacturer;
    const char* serial;
  };
  const std::vector<Case> cases = {
      {"XCT", 0, "XCT", "000"},    {"XCT f27 more", 0, "XCT", "000"},
      {"XCTf27", 0, "XCT", "f27"}, {"FLY01234 and more text", 0, "FLY", "012"},
      {"XC", -1, "", ""},          {"XC ", -1, "", ""},
      {"X-T", -1, "", ""},         {"XCTf2", -1, "", ""},
      {"XCTf2-", -1, "", ""},
  };
  for (const Case& c : cases) {
    std::string serial;
    std::string manufacturer;
    EXPECT_EQ(igc_parse_a_record(c.text, serial, manufacturer), c.result) << c.text;
    EXPECT_EQ(manufacturer, c.manufacturer) << c.text;
    EXPECT_EQ(serial, c.serial) << c.text;
  }
  const ReadResult r = read(lines({"AXSBDRP extra", "HFDTE150419", kFix}));
  EXPECT_EQ(r.manufacturer, "XSB");
  EXPECT_EQ(r.serial, "DRP");
}

TEST(IgcReader, BothDateFormsReadTheSameDay) {
  const std::vector<std::string> forms = {"HFDTE080523", "HFDTEDATE:080523", "HFDTEDATE: 080523,01",
                                          "HFDTEDATE:   080523,", "HFDTEDATE:080523,02,extra"};
  for (const std::string& form : forms) {
    const ReadResult r = read(lines({"AXCTabc", form, kFix}));
    ASSERT_EQ(r.count, 1) << form << " " << r.error;
    EXPECT_EQ(date(r.points[0]), "2023-05-08") << form;
    EXPECT_EQ(hhmmss(r.points[0]), "11:01:35") << form;
  }
  // Other H lines, and "HFDTE" in another case, are skipped.
  EXPECT_EQ(read(lines({"AXCTabc", "HfDTE999999", "HFDTE080523", kFix})).count, 1);
}

TEST(IgcReader, NinetiesDatesAreNotMovedToTheNextCentury) {
  const ReadResult r = read(lines({"AXXXabc", "HFDTE160795", kFix}));
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(date(r.points[0]), "1995-07-16");
  const ReadResult r2 = read(lines({"AXXXabc", "HFDTE160789", kFix}));
  ASSERT_EQ(r2.count, 1);
  EXPECT_EQ(date(r2.points[0]), "2089-07-16");
}

TEST(IgcReader, DayIsNotCheckedAgainstItsMonth) {
  const ReadResult r = read(lines({"AXXXabc", "HFDTE310223", kFix}));
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(date(r.points[0]), "2023-03-03");
}

TEST(IgcReader, MidnightAndClockSteps) {
  const std::string head = lines({"AXCTabc", "HFDTE080523"});
  {
    const ReadResult r = read(head + lines({"B2359595206343N00006198WA0058700558",
                                            "B0000015206343N00006198WA0058700558"}));
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(r.points[1].time.seconds - r.points[0].time.seconds, 2u);
    EXPECT_EQ(date(r.points[1]), "2023-05-09");
  }
  {
    // Ten minutes back: kept with its earlier time on the same day.
    const ReadResult r = read(head + lines({"B1210005206343N00006198WA0058700558",
                                            "B1200005206343N00006198WA0058700558"}));
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(r.points[0].time.seconds - r.points[1].time.seconds, 600u);
    EXPECT_EQ(date(r.points[1]), "2023-05-08");
  }
  {
    // Exactly an hour back is a new day; 3599 s back is not.
    const ReadResult r =
        read(head +
             lines({"B1200005206343N00006198WA0058700558", "B1100005206343N00006198WA0058700558",
                    "B1100015206343N00006198WA0058700558", "B1000025206343N00006198WA0058700558"}));
    ASSERT_EQ(r.count, 4);
    EXPECT_EQ(date(r.points[1]), "2023-05-09");
    EXPECT_EQ(date(r.points[3]), "2023-05-09");
    EXPECT_EQ(hhmmss(r.points[3]), "10:00:02");
  }
  {
    // Two midnights.
    const ReadResult r =
        read(head +
             lines({"B2300005206343N00006198WA0058700558", "B0100005206343N00006198WA0058700558",
                    "B2300005206343N00006198WA0058700558", "B0100005206343N00006198WA0058700558"}));
    ASSERT_EQ(r.count, 4);
    EXPECT_EQ(date(r.points[3]), "2023-05-10");
  }
}

TEST(IgcReader, SameSecondKeepsTheFirstFix) {
  const std::string text =
      lines({"AXCTabc", "HFDTE080523", "B1101355206343N00006198WA0058700558",
             "B1101355206999N00006198WA0058700558", "B1101365207000N00006198WA0058700558",
             "B1101365207001N00006198WA0058700558"});
  const ReadResult r = read(text);
  ASSERT_EQ(r.count, 2);
  EXPECT_EQ(r.points[0].position.latitude, 621645414);
  EXPECT_EQ(hhmmss(r.points[1]), "11:01:36");
  EXPECT_EQ(r.points[0].flags, TRACK_POINT_SEGMENT_START);
  EXPECT_EQ(r.points[1].flags, 0u);
}

TEST(IgcReader, TdsGivesMillisecondsOfTheFirstFixOnly) {
  struct Case {
    std::string i_record;
    std::string tail;  // bytes after the GNSS altitude
    uint16_t first_ms;
  };
  const std::vector<Case> cases = {
      {"I023638FXA3940TDS", "01258", 580},
      {"I023638FXA3939TDS", "0125", 500},
      {"I023638FXA3941TDS", "012250", 250},
      {"I023638FXA3942TDS", "0122507", 250},  // a fourth digit weighs 0
      {"I023638TDS3940FXA", "58012", 580},
      {"I023638TDS3940TDS", "12058", 580},  // the later TDS group wins
      {"I023638FXA3940ENL", "01258", 0},    // no TDS
  };
  for (const Case& c : cases) {
    const ReadResult r =
        read(lines({"AXCTabc", "HFDTE080523", c.i_record, std::string(kFix) + c.tail,
                    "B1101365206343N00006198WA0058700558" + c.tail}));
    ASSERT_EQ(r.count, 2) << c.i_record << " " << r.error;
    EXPECT_EQ(r.points[0].time.milliseconds, c.first_ms) << c.i_record;
    EXPECT_EQ(r.points[1].time.milliseconds, 0) << c.i_record;
  }
  // An I record that declares no extension, written by a real logger.
  EXPECT_EQ(read(lines({"AXCTabc", "HFDTE080523", "I00", kFix})).count, 1);
}

TEST(IgcReader, LinesAreCutAt80BytesAndEndAtCarriageReturn) {
  const std::string head = lines({"AXCTabc", "HFDTE080523"});
  // A 120-byte fix reads from its first 80 bytes.
  EXPECT_EQ(read(head + std::string(kFix) + std::string(85, 'x') + "\r\n").count, 1);
  // Bytes after a CR up to the LF are not part of the line.
  const ReadResult r = read(head + std::string(kFix) + "\rB99 junk\n");
  ASSERT_EQ(r.count, 1) << r.error;
  // CR CR LF line ends.
  EXPECT_EQ(read(lines({"AXCTabc", "HFDTE080523", kFix}, "\r\r\n")).count, 1);
  // A TDS field at columns 79-80 is still held.
  EXPECT_EQ(read(head + "I017980TDS\r\n" + std::string(kFix) + std::string(43, '0') +
                 std::string(80, '7') + "\r\n")
                .count,
            1);
}

TEST(IgcReader, LastLineWithoutLineEndIsRead) {
  const std::string text =
      lines({"AXCTabc", "HFDTE080523", kFix}) + "B1101365206343N00006198WA0058700558";
  EXPECT_EQ(read(text).count, 2);
  // A file that is one A record without any line end.
  EXPECT_EQ(read("AXCTabc").error, "No positions found");
  // A bad last line without a line end is reported with its number.
  EXPECT_EQ(read(lines({"AXCTabc", "HFDTE080523", kFix}) + "B11").error, "Format error on line 4");
  // A DOS end-of-file mark after the last line is skipped.
  EXPECT_EQ(read(lines({"AXCTabc", "HFDTE080523", kFix}) + "\x1A").count, 1);
}

TEST(IgcReader, CrLfAndLfReadTheSame) {
  const std::initializer_list<std::string> items = {
      "AXCTabc",          "HFDTEDATE:080523,01",
      "I013638ENL",       "B1101355206343N00006198WA0058700558123",
      "LXCT comment",     "B1101405206350S00006200EA-002700030010",
      "G0123456789ABCDEF"};
  const ReadResult crlf = read(lines(items));
  const ReadResult lf = read(lines(items, "\n"));
  ASSERT_EQ(crlf.count, 2);
  ASSERT_EQ(lf.count, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(crlf.points[i].time.seconds, lf.points[i].time.seconds);
    EXPECT_EQ(crlf.points[i].position, lf.points[i].position);
    EXPECT_EQ(crlf.points[i].altitude_gnss, lf.points[i].altitude_gnss);
    EXPECT_EQ(crlf.points[i].altitude_pressure, lf.points[i].altitude_pressure);
  }
  EXPECT_EQ(crlf.points[1].altitude_pressure, -27);
}

TEST(IgcReader, ArrayGrowsPastItsFirstCapacity) {
  std::string text = lines({"AXCTabc", "HFDTE080523"});
  const int count = 2500;
  for (int i = 0; i < count; ++i) {
    char fix[64];
    std::snprintf(fix, sizeof fix, "B%02d%02d%02d5206343N00006198WA%05d00558\r\n", 10 + i / 3600,
                  i / 60 % 60, i % 60, i);
    text += fix;
  }
  const ReadResult r = read(text);
  ASSERT_EQ(r.count, count);
  for (int i = 0; i < count; ++i) ASSERT_EQ(r.points[i].altitude_pressure, i);
}

TEST(IgcReader, EmbeddedNulEndsTheLineBuffer) {
  std::string fix = kFix;
  fix[20] = '\0';
  EXPECT_EQ(read(lines({"AXCTabc", "HFDTE080523", fix})).error, "Format error on line 3");
}

}  // namespace
}  // namespace kestrix
