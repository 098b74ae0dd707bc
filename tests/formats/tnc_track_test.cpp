// The Top Navigator text log (.tnc files and the download): the header, the
// time lines, the 30-slot block alignment, the line rules and the reader's
// failures.
#include "formats/tnc_track.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/timebase.h"
#include "formats/track_formats.h"
#include "sim/topnav_sim.h"

namespace kestrix {
namespace {

using sim::topnav_position_line;
using sim::topnav_text_header;
using sim::topnav_time_line;

const int64_t kDayBase = calendar_to_seconds(2023, 7, 14, 0, 0, 0);

std::string valid_line(int i) {
  return topnav_position_line(276000 + i, 48000 - i, static_cast<int16_t>(1000 + i), 0, 1);
}
const std::string kInvalidLine(30, 'Z');

// A log of blocks: each a time (seconds of the day) and a pattern of slots,
// 'v' valid and 'x' invalid.
struct Block {
  int seconds;
  std::string slots;
};
std::string log_of(const std::vector<Block>& blocks, bool eof = true, char model = '1') {
  std::string text = topnav_text_header(model, 0x0102, 23, 7, 14) + "\r\n";
  int n = 0;
  for (const Block& block : blocks) {
    text += topnav_time_line(block.seconds / 3600, block.seconds / 60 % 60, block.seconds % 60) +
            "\r\n";
    for (const char slot : block.slots) {
      text += (slot == 'v' ? valid_line(n++) : kInvalidLine) + "\r\n";
    }
  }
  if (eof) text += "@EOF\r\n";
  return text;
}

std::vector<int64_t> offsets(const TrackRead& read, int64_t base) {
  std::vector<int64_t> out;
  for (const TrackPoint& point : read.records) out.push_back(point.time.seconds - base);
  return out;
}

std::vector<int64_t> range(int64_t first, int64_t last) {
  std::vector<int64_t> out;
  for (int64_t i = first; i <= last; ++i) out.push_back(i);
  return out;
}

TEST(TncTrack, ThirtyValidPositionsFillTheirSecondsLessTheUtcOffset) {
  const std::string text = log_of({{36000, std::string(30, 'v')}});
  for (int64_t utc_offset : {0, 3600, -5400}) {
    const TrackRead read = tnc_parse_track(text, utc_offset);
    ASSERT_FALSE(read.failed()) << read.error;
    EXPECT_EQ(offsets(read, kDayBase + 36000 - utc_offset), range(0, 29));
    EXPECT_EQ(read.records[0].flags, 1u);
    EXPECT_EQ(read.records[1].flags, 0u);
  }
  const TrackRead read = tnc_parse_track(text, 0);
  EXPECT_EQ(read.records[3].altitude_gnss, 10030);  // model 1: GNSS metres x 10
  EXPECT_EQ(read.records[3].altitude_pressure, 0);
  EXPECT_EQ(read.signature_state, 0);
  EXPECT_EQ(read.times_utc, 0);
  EXPECT_EQ(read.pressure_altitude, false);
}

TEST(TncTrack, BlockAlignment) {
  const std::string v30(30, 'v');
  struct Case {
    const char* what;
    std::vector<Block> blocks;
    std::string error;             // empty: read
    std::vector<int64_t> offsets;  // from the first block's start
  };
  std::vector<int64_t> leading_gap = range(2, 29);
  std::vector<int64_t> trailing = {0};
  for (int64_t i = 2; i <= 29; ++i) trailing.push_back(i);  // aligned to the block's end
  std::vector<int64_t> then_next = range(30, 59);
  auto join = [](std::vector<int64_t> a, const std::vector<int64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"two invalid then 28 valid in a middle block",
       {{36000, "xx" + std::string(28, 'v')}, {36030, v30}},
       "",
       join(leading_gap, then_next)},
      {"valid, invalid, valid in a middle block: the trailing part ends the block",
       {{36000, "vx" + std::string(28, 'v')}, {36030, v30}},
       "",
       join(trailing, then_next)},
      {"valid, invalid, valid in the last block", {{36000, "vxv"}}, "Error 10 on block line 6", {}},
      {"31 valid positions in the last block",
       {{36000, std::string(31, 'v')}},
       "Error 13 on block line 34",
       {}},
      {"31 valid positions flushed by a time line",
       {{36000, std::string(31, 'v')}, {36060, v30}},
       "Error 23 on block line 34",
       {}},
      {"a gap after the trailing part",
       {{36000, "vxvx"}, {36060, v30}},
       "Error 21 on block line 7",
       {}},
      {"trailing points that do not fit 30 s",
       {{36000, "x" + std::string(39, 'v')}, {36060, v30}},
       "Error 24 on block line 43",
       {}},
      {"a short last block", {{36000, "vvv"}}, "", range(0, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TrackRead read = tnc_parse_track(log_of(c.blocks), 0);
    EXPECT_EQ(read.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(offsets(read, kDayBase + 36000), c.offsets);
    }
  }
}

TEST(TncTrack, TimeLinesAcrossMidnightAndTooClose) {
  const std::string v30(30, 'v');
  TrackRead read = tnc_parse_track(log_of({{86380, v30}, {10, v30}}), 0);
  ASSERT_FALSE(read.failed()) << read.error;
  ASSERT_EQ(read.records.size(), 60u);
  EXPECT_EQ(read.records[30].time.seconds, kDayBase + 86400 + 10);

  read = tnc_parse_track(log_of({{86380, v30}, {86390, v30}}), 0);
  EXPECT_EQ(read.error, "Error 2 on block line 33");
}

TEST(TncTrack, HeadersThatAreNoHeadersAreSkipped) {
  const std::string good = topnav_text_header('1', 1, 23, 7, 14);
  std::string short_one = good.substr(0, 77);
  std::string long_one = good + "0";
  std::string not_n = good;
  not_n[2] = 'M';
  std::string bad_month = good;
  bad_month[17] = '1';
  bad_month[18] = '3';
  for (const std::string& header : {short_one, long_one, not_n, bad_month}) {
    const std::string text = header + "\r\n" + topnav_time_line(10, 0, 0) + "\r\n@EOF\r\n";
    EXPECT_EQ(tnc_parse_track(text, 0).error, "Missing start record") << header;
  }
  // A time line is needed first.
  EXPECT_EQ(tnc_parse_track(good + "\r\n" + valid_line(0) + "\r\n", 0).error,
            "Error 1 on block line 2");
}

TEST(TncTrack, ModelsAndTheirAltitudes) {
  std::string text = topnav_text_header('2', 7, 23, 7, 14) + "\n" + topnav_time_line(8, 0, 0) +
                     "\n" + topnav_position_line(-6000, 12000, -12, 1500, 2) + "\n@EOF\n";
  TrackRead read = tnc_parse_track(text, 0);
  ASSERT_EQ(read.records.size(), 1u) << read.error;
  EXPECT_EQ(read.records[0].altitude_pressure, -12);
  EXPECT_EQ(read.records[0].altitude_gnss, 15000);
  EXPECT_EQ(read.pressure_altitude, true);
  // One degree south, two east.
  EXPECT_EQ(read.records[0].position.latitude, -11930465);
  EXPECT_EQ(read.records[0].position.longitude, 23860929);

  text = topnav_text_header('0', 7, 23, 7, 14) + "\n" + topnav_time_line(8, 0, 0) + "\n" +
         topnav_position_line(0, 0, 800, 0, 0) + "\n@EOF\n";
  read = tnc_parse_track(text, 0);
  ASSERT_EQ(read.records.size(), 1u) << read.error;
  EXPECT_EQ(read.records[0].altitude_pressure, 800);
  EXPECT_EQ(read.records[0].altitude_gnss, 0);
}

TEST(TncTrack, PositionsBeyondTheGlobeMarkTheirSlotInvalid) {
  TopnavSlot slot;
  EXPECT_EQ(topnav_parse_position_line(topnav_position_line(540000, 0, 0, 0, 1), 1, slot), 0);
  EXPECT_EQ(slot.position.latitude, 1 << 30);
  EXPECT_EQ(topnav_parse_position_line(topnav_position_line(540001, 0, 0, 0, 1), 1, slot), -1);
  EXPECT_EQ(topnav_parse_position_line(topnav_position_line(0, -1080001, 0, 0, 1), 1, slot), -1);
  EXPECT_FALSE(slot.valid);
  // FFFFFF is minus one unit.
  EXPECT_EQ(topnav_parse_position_line("FFFFFF000000000000000000000000", 1, slot), 0);
  EXPECT_EQ(slot.position.latitude, -1988);
  // A non-hex character where the line needs one.
  EXPECT_EQ(topnav_parse_position_line("0000000000000000000000000G0000", 1, slot), -1);
}

TEST(TncTrack, LineLengthLimit) {
  const std::string head = topnav_text_header('1', 1, 23, 7, 14) + "\r\n";
  // 98 characters and CR LF fill the 100; one more is too long.
  EXPECT_EQ(tnc_parse_track("\n" + std::string(98, 'y') + "\r\n" + head, 0).error,
            "Missing end-of-file record");
  EXPECT_EQ(tnc_parse_track("\n" + std::string(99, 'y') + "\r\n" + head, 0).error,
            "Error 1 on line 2");
}

TEST(TncTrack, FileEndsAndEmptyLogs) {
  EXPECT_EQ(tnc_parse_track("", 0).error, "Missing start record");
  EXPECT_EQ(tnc_parse_track("nothing here\n", 0).error, "Missing start record");
  EXPECT_EQ(tnc_parse_track(log_of({{36000, "vvv"}}, false), 0).error,
            "Missing end-of-file record");
  // "@EOF" without its line end is read.
  std::string text = log_of({{36000, "vvv"}});
  text.resize(text.size() - 2);
  EXPECT_EQ(tnc_parse_track(text, 0).records.size(), 3u);
  // A log without points: no points and no error.
  const TrackRead empty = tnc_parse_track(log_of({{36000, ""}}), 0);
  EXPECT_FALSE(empty.failed());
  EXPECT_TRUE(empty.records.empty());
}

TEST(TncTrack, EveryPrefixIsReadOrRefused) {
  const std::string text = log_of({{36000, "vvxvv"}, {36030, "vvv"}});
  const size_t end = text.find("@EOF");
  for (size_t n = 0; n <= text.size(); ++n) {
    const TrackRead read = tnc_parse_track(std::string_view(text).substr(0, n), 0);
    // Before the end record every prefix is refused; from it on the log is read.
    EXPECT_EQ(read.failed(), n < end + 4) << n;
  }
}

TEST(TncTrack, TheTrackFormatRowReadsTncFiles) {
  const TrackFormat* row = track_format_for_extension(".tnc");
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->read, nullptr);
  EXPECT_STREQ(row->read_caption, "Reading Top Navigator Log File");
  EXPECT_TRUE(row->raw_log);
  EXPECT_EQ(row->read(log_of({{36000, "vv"}})).records.size(), 2u);
}

}  // namespace
}  // namespace kestrix
