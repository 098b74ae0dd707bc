// The MTK logger without a port: answers matched to their requests, and the
// log memory decoded sector by sector from the test's log builder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/geodesy.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "drivers/mtk/mtk_protocol.h"
#include "sim/mtk_sim.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kestrix {
namespace {

using sim::Bytes;
using sim::MtkFix;
using sim::MtkLogBuilder;

constexpr uint32_t kFormat = sim::kMtkFormatTimeValidPositionHeight;
constexpr uint32_t kUtc = 1278000000;  // as a logger with the week fault writes it

// Expects a complete sentence with '$' in front and CR LF behind. The '*' and the checksum stay
// in, since the splitting checks them.
std::string body(const std::string& sent) {
  return sent.substr(1, sent.size() - 3);  // without '$' and CR LF
}

// Puts a sentence through both steps, splitting and matching, and is false when either refuses it.
// The callers read the answer after text is gone, so nothing in MtkAnswer may point into the
// sentence. The last two parameters matter to chunk requests; the other tests leave them at their
// defaults.
bool matches(int request, const std::string& sentence, MtkAnswer& answer,
             uint32_t chunk_address = 0, uint32_t expected = 256) {
  const std::string text = body(sentence);  // the fields point into it
  MtkSentence split;
  if (!mtk_split_sentence(text, split)) return false;
  return mtk_match_answer(request, split, chunk_address, expected, answer);
}

TEST(MtkRequests, ChunkRequestAndTrace) {
  // Address and length are written as eight capital hex digits, so 256 becomes 00000100.
  EXPECT_EQ(mtk_format_chunk_request(0x1F00, 256),
            sim::MtkSim::sentence("PMTK182,7,00001F00,00000100"));
  EXPECT_EQ(mtk_format_chunk_trace(0x1F00), "Request chunk 00001F00\r\n");
}

TEST(MtkAnswers, MatchedToTheirRequests) {
  MtkAnswer a;
  using sim::MtkSim;
  EXPECT_TRUE(matches(MTK_REQUEST_PRODUCT, MtkSim::sentence("PMTK705,AXN,0001"), a));
  EXPECT_EQ(a.product_release, "AXN");
  // The answer needs its second field, even though the release name is already there.
  EXPECT_FALSE(matches(MTK_REQUEST_PRODUCT, MtkSim::sentence("PMTK705,AXN"), a));
  EXPECT_TRUE(matches(MTK_REQUEST_LOGGING_STATUS, MtkSim::sentence("PMTK182,3,7,2"), a));
  EXPECT_EQ(a.logging_status, 2u);
  // The memory size is hexadecimal without a prefix: 0001A000 is 106496 bytes.
  EXPECT_TRUE(matches(MTK_REQUEST_MEMORY_USED, MtkSim::sentence("PMTK182,3,8,0001A000"), a));
  EXPECT_EQ(a.memory_used, 0x1A000u);
  // Both queries get a PMTK182,3 answer, so the number behind it must be compared too; otherwise a
  // late logging status would be read as a memory size.
  EXPECT_FALSE(matches(MTK_REQUEST_MEMORY_USED, MtkSim::sentence("PMTK182,3,7,2"), a));
  EXPECT_TRUE(matches(MTK_REQUEST_ERASE, MtkSim::sentence("PMTK001,182,6,3"), a));
  // A final 3 is what confirms the command; an acknowledgement ending in 2 names the same command
  // and is still not taken.
  EXPECT_FALSE(matches(MTK_REQUEST_ERASE, MtkSim::sentence("PMTK001,182,6,2"), a));
  // Without a checksum an answer still counts, with a wrong one never.
  EXPECT_TRUE(matches(MTK_REQUEST_LOGGING_OFF, "$PMTK001,182,5,3\r\n", a));
  // The right sum of this text would be 22 in hex.
  EXPECT_FALSE(matches(MTK_REQUEST_LOGGING_OFF, "$PMTK001,182,5,3*00\r\n", a));
}

TEST(MtkAnswers, AChunkMustBeWholeCheckedAndItsOwn) {
  MtkAnswer a;
  // Two hex digits make a byte, so 512 characters are one full chunk of 256 bytes, each 0xAA.
  const std::string data(512, 'A');
  using sim::MtkSim;
  EXPECT_TRUE(matches(MTK_REQUEST_CHUNK, MtkSim::sentence("PMTK182,8,00000100," + data), a, 0x100));
  EXPECT_EQ(a.chunk_length, 256u);
  EXPECT_EQ(a.chunk_data[0], 0xAA);
  struct Case {
    std::string sentence;
    uint32_t address, expected;
  };
  // Each row breaks one rule for chunks. Unlike the short answers above, a chunk without a
  // checksum is refused. 300 digits are just 150 of the 256 bytes expected, and 301 do not even
  // make whole bytes. "GG" has the right length for one byte, so what is left to refuse is the
  // digits themselves.
  const Case refused[] = {
      {MtkSim::sentence("PMTK182,8,00000000," + data), 0x100, 256},  // another chunk's
      {"$PMTK182,8,00000100," + data + "\r\n", 0x100, 256},          // no checksum
      {MtkSim::sentence("PMTK182,8,00000100," + data.substr(0, 300)), 0x100, 256},  // cut
      {MtkSim::sentence("PMTK182,8,00000100," + data.substr(0, 301)), 0x100, 256},  // odd
      {MtkSim::sentence("PMTK182,8,00000100,GG"), 0x100, 1},
  };
  for (const Case& c : refused)
    EXPECT_FALSE(matches(MTK_REQUEST_CHUNK, c.sentence, a, c.address, c.expected))
        << c.sentence.substr(0, 40);
  // The last chunk of the memory in use is shorter.
  EXPECT_TRUE(matches(MTK_REQUEST_CHUNK, MtkSim::sentence("PMTK182,8,00000100,AABB"), a, 0x100, 2));
  // The place behind the two bytes received reads 0xFF, although the first chunk had put 0xAA
  // there: the rest of the buffer is filled again and keeps no old data.
  EXPECT_EQ(a.chunk_data[2], 0xFF);
}

// Reports a failure with the parser's own text but still returns the points, so callers check the
// size before they index.
TrackLog parse_ok(const MtkLogBuilder& log) {
  TrackLog points;
  std::string error;
  EXPECT_EQ(mtk_parse_log(log.memory(), points, error), 0) << error;
  return points;
}

TEST(MtkLog, RecordsSettingsAndTheHoluxMark) {
  // Follows one log through its changes. Of the first sector the fixes at +0, +2 and +4 seconds
  // become points: +1 has no fix and +3 was written without a position. The second sector gives
  // nothing, the third its first fix, +200. That makes four points.
  MtkLogBuilder log;
  log.sector(kFormat);
  log.fix({kUtc, 45.5, 6.25, 1234.56f});
  log.fix({kUtc + 1, 45.5, 6.25, 1234.0f, true});  // no fix: checked, no point
  log.setting(2, 0x0D);                            // time, position; no validity, no height
  log.fix({kUtc + 2, -33.5, -70.25, 0});
  log.setting(2, 0x01);  // time only: no point
  log.fix({kUtc + 3, 0, 0, 0});
  log.setting(2, kFormat);
  log.holux_mark(false);
  log.fix({kUtc + 4, 10.5, 20.5, 300.0f});
  log.sector(kFormat, 0);  // a count of 0: skipped
  log.fix({kUtc + 100, 1, 1, 1});
  log.sector(kFormat, 1);  // one record counted: the second is not read
  // The mark stands before the one counted record and does not use up the count, since the fix at
  // +200 still comes out.
  log.holux_mark(true);
  log.fix({kUtc + 200, 11.5, 21.5, 400.0f});
  log.fix({kUtc + 201, 11.5, 21.5, 400.0f});
  const TrackLog points = parse_ok(log);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0].time.seconds, kUtc - 11750400);
  EXPECT_EQ(points[0].flags, uint32_t{TRACK_POINT_SEGMENT_START});
  // 1234.56 metres are 12345.6 tenths; the fraction is cut off, not rounded.
  EXPECT_EQ(points[0].altitude_gnss, 12345);
  GeoRad at;
  semicircles_to_radians(points[0].position, at);
  EXPECT_NEAR(at.latitude / kRadiansPerDegree, 45.5, 1e-6);
  EXPECT_EQ(points[1].time.seconds, kUtc + 2 - 11750400);
  // This record was written without a height, which then counts as 0.
  EXPECT_EQ(points[1].altitude_gnss, 0);
  // Neither the skipped record nor the change of format starts a new segment.
  EXPECT_EQ(points[1].flags, 0u);
  EXPECT_EQ(points[2].time.seconds, kUtc + 4 - 11750400);
  EXPECT_EQ(points[2].altitude_gnss, 3000);
  EXPECT_EQ(points[3].time.seconds, kUtc + 200 - 11750400);
}

TEST(MtkLog, BrokenLogs) {
  MtkLogBuilder log;
  log.sector(kFormat);
  log.fix({kUtc, 1, 1, 1});
  // 4 bytes of time, 2 of validity, 16 for the two doubles and 4 for the height make 26, counted
  // from the end of the 512-byte header. The checksum is the byte behind the star.
  const size_t star = 512 + 26;  // behind time, validity, two doubles and the height
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    std::string error;
  };
  const Case cases[] = {
      {"no star", star, 'x', "Bad data block (2)"},
      {"a wrong checksum", star + 1, 0x5A, "Bad data block (3)"},
      {"a header without its star", 506, 'x', "Bad header block"},
      {"a header with a period beyond 16 bits", 10, 1, "Bad header block"},
      {"a latitude that is no number", 512 + 6 + 7, 0x7F, "Bad data block (4)"},
  };
  for (const Case& c : cases) {
    // A new copy for each case, so that one damage does not hide another.
    Bytes memory = log.memory();
    memory[c.at] = c.value;
    // True for the latitude case alone: the header offsets lie below the range and the star cases
    // at or above its end. With 0x7F as the top byte and 0xF8 below it the double is a NaN. The
    // sum over the 26 bytes before the star is made anew, otherwise the parser would stop at the
    // checksum with (3) and not get to the latitude.
    if (c.at >= 512 + 6 && c.at < star) {  // a NaN, with the checksum kept right
      memory[512 + 6 + 6] = 0xF8;
      uint8_t sum = 0;
      for (size_t i = 512; i < star; ++i) sum ^= memory[i];
      memory[star + 1] = sum;
    }
    TrackLog points;
    std::string error;
    EXPECT_EQ(mtk_parse_log(memory, points, error), -1) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  MtkLogBuilder empty;
  // A sound sector without records is still a failure, with a text of its own.
  empty.sector(kFormat);
  TrackLog points;
  std::string error;
  EXPECT_EQ(mtk_parse_log(empty.memory(), points, error), -1);
  EXPECT_EQ(error, "No points detected");
}

TEST(MtkLog, RecordsMustFitTheirSector) {
  // The sector ends before the record does. Both functions return -1 then; they must not read
  // beyond the bytes they were given.
  const Bytes setting_cut(10, 0xAA);
  bool holux = false;
  MtkSectorHeader header;
  header.format = kFormat;
  EXPECT_EQ(mtk_parse_special_record(setting_cut, 0, holux, header), -1);
  // The format needs 28 bytes for a record, and 20 are there.
  const Bytes record_cut(20, 0);
  MtkRecord record;
  EXPECT_EQ(mtk_parse_data_record(record_cut, 0, false, header, record), -1);
  // The Holux mark with its blanks, and without.
  const Bytes mark = sim::bytes_of("HOLUXGR241LOGGER    x");
  // The result is the number of bytes to step over. The mark's text has 16 characters and the four
  // blanks behind it belong to it, making 20. Where other bytes follow, they are the next
  // record's, so just 16 may be skipped; a wrong step would put the reading of all later records
  // out of place.
  EXPECT_EQ(mtk_parse_special_record(mark, 0, holux, header), 20);
  EXPECT_TRUE(holux);
  const Bytes bare = sim::bytes_of("HOLUXGR241LOGGERabcdx");
  EXPECT_EQ(mtk_parse_special_record(bare, 0, holux, header), 16);
}

// An independent reader of the same memory image agrees point for point;
// its times are those the logger wrote, ours are 1024 weeks later.
TEST(MtkLog, AgreesWithAnIndependentReader) {
  // Without the program the test is skipped, so machines that lack it do not report a failure.
  if (std::system("gpsbabel -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gpsbabel";
  MtkLogBuilder log;
  log.sector(kFormat);
  for (int i = 0; i < 50; ++i) log.fix({kUtc + i, 45.5 + i * 1e-5, -6.25 - i * 2e-5, 1000.0f + i});
  log.fix({kUtc + 60, 45.5, 6.25, 1000.0f, true});  // no fix
  const kestrix::testing::ScopedTempFolder temp;
  const std::string in = temp.file("log.bin"), out = temp.file("log.csv");
  kestrix::testing::write_whole_file(in, std::string(log.memory().begin(), log.memory().end()));
  // The time limit turns a hanging reader into a failed test instead of a stuck run.
  const std::string command =
      "timeout 20 gpsbabel -t -i mtk-bin -f " + in + " -o unicsv -F " + out + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const TrackLog ours = parse_ok(log);
  std::istringstream csv(kestrix::testing::read_whole_file(out));
  std::string line;
  std::getline(csv, line);  // the header
  size_t n = 0;
  while (std::getline(csv, line)) {
    int no, year, month, day, hour, minute, second;
    double lat, lon, alt;
    char name[32], fix[8];
    // The widths 31 and 7 leave room for the closing zero in the arrays of 32 and 8. All twelve
    // values must be read, or the comparisons below would use variables that were not set.
    ASSERT_EQ(
        std::sscanf(line.c_str(), "%d,%lf,%lf,%31[^,],%lf,%7[^,],%d/%d/%d,%d:%d:%d", &no, &lat,
                    &lon, name, &alt, fix, &year, &month, &day, &hour, &minute, &second),
        12)
        << line;
    // The quotes are part of the text in the file. The line is passed over without raising n, so
    // both lists stay in step.
    if (std::string(fix) == "\"none\"") continue;  // no fix: no point of ours
    ASSERT_LT(n, ours.size());
    GeoRad at;
    semicircles_to_radians(ours[n].position, at);
    EXPECT_NEAR(at.latitude / kRadiansPerDegree, lat, 1e-6) << line;
    EXPECT_NEAR(at.longitude / kRadiansPerDegree, lon, 1e-6) << line;
    // Our heights are cut to tenths of a metre, so they can lie up to 0.1 below the other
    // reader's.
    EXPECT_NEAR(ours[n].altitude_gnss / 10.0, alt, 0.1) << line;
    const int64_t theirs = calendar_to_seconds(year, month, day, hour, minute, second);
    // 1024 weeks of 604800 seconds are 619315200.
    EXPECT_EQ(int64_t{ours[n].time.seconds} - theirs, 619315200) << line;
    ++n;
  }
  // Catches an output that ends early, which the loop alone would let pass.
  EXPECT_EQ(n, ours.size());
}

}  // namespace
}  // namespace kestrix
