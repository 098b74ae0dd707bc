// The Graviter memory read-out without a port: the product reply, the block
// chain with its ring, the bit-packed records and every way a memory can be
// broken, built by the test's image builder.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/geodesy.h"
#include "core/timebase.h"
#include "drivers/graviter/graviter_protocol.h"
#include "sim/graviter_sim.h"

namespace kestrix {
namespace {

using sim::Bytes;
using sim::GraviterFix;
using sim::GraviterHeader;
using sim::GraviterImage;

// About 45.8 and 5.7 degrees. The second block of the ring test uses them negated, to cover the
// other signs.
constexpr float kLat = 0.8f, kLon = 0.1f;  // radians

// Goes through the program's own conversion, so the expected times below assume nothing about its
// epoch. EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
uint32_t midnight(int year, int month, int day) {
  SystemTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  TimeStamp stamp;
  EXPECT_EQ(systemtime_to_timestamp(t, stamp), 0);
  return stamp.seconds;
}

// Runs the decoder with a no_positions hook that counts its calls, if a counter is given, and
// answers each with skip. True tells the decoder not to report further blocks of this kind.
int decode(const Bytes& readout, TrackLog& points, int* dialogs = nullptr, bool skip = false) {
  GraviterDecodeHooks hooks;
  hooks.no_positions = [dialogs, skip](const GraviterBlockStart&) {
    if (dialogs) ++*dialogs;
    return skip;
  };
  return graviter_decode_readout(readout, points, hooks);
}

// The two leading blanks make no empty field, and a field is cut at 20 characters, so the long
// name ends after "-A-". What counts is the return value for the line feed: 0 for a complete line.
TEST(GraviterProduct, FiveFieldsLineByLine) {
  GraviterProductParser parser;
  int r = 1;
  for (char c : std::string("  GRAV GRAVITER-ONE-WITH-A-LONG-NAME V1.2 SN01234 X\r\n")) {
    r = graviter_product_line_byte(parser, static_cast<uint8_t>(c));
  }
  EXPECT_EQ(r, 0);
  EXPECT_EQ(parser.fields[1], "GRAVITER-ONE-WITH-A-");
  EXPECT_EQ(parser.fields[3], "SN01234");
  GraviterProductParser short_line;
  for (char c : std::string("A B C\n")) r = graviter_product_line_byte(short_line, c);
  // Three fields are too few. The parser reports -1 and clears what it has, so the next line
  // starts from an empty state.
  EXPECT_EQ(r, -1);
  EXPECT_EQ(short_line.fields[0], "");  // started again
}

TEST(GraviterWrite, AddressAndUnsignedValue) {
  EXPECT_EQ(graviter_write_command(208, 'A'), "W000208065");
  EXPECT_EQ(graviter_write_command(227, 0xC3), "W000227195");
}

// The first block runs from 5000 to 0x1FFF0. The second starts there and ends at 3000, below its
// own start, so its bytes must be read across the end of the ring. Of the seven records five
// become points: the unchanged delta and the record without a position drop out.
TEST(GraviterDecode, TwoBlocksAcrossTheRingsEnd) {
  GraviterImage image;
  image.set_first(5000);
  image.block(
      5000, 0x1FFF0, GraviterHeader{},
      {sim::graviter_record({100, 1200, kLat, kLon}), sim::graviter_delta_record(1, 2, 10, -10),
       sim::graviter_delta_record(0, 0, 0, 0),          // same time and place: dropped
       sim::graviter_record({200, 1300, 0, 0}, false),  // no position: no point
       sim::graviter_delta_record(1, -3, 0, 0)});
  GraviterHeader second;
  second.day = 15;
  image.block(
      0x1FFF0, 3000, second,
      {sim::graviter_record({3600, -20, -kLat, -kLon}), sim::graviter_delta_record(2, 0, 0, 0)});
  TrackLog points;
  ASSERT_EQ(decode(image.readout(), points), 0);
  ASSERT_EQ(points.size(), 5u);
  const uint32_t day1 = midnight(2023, 7, 14), day2 = midnight(2023, 7, 15);
  EXPECT_EQ(points[0].time.seconds, day1 + 100);
  EXPECT_EQ(points[0].flags, uint32_t{TRACK_POINT_SEGMENT_START});
  // Altitudes come out in tenths: 1200 gives 12000, and the delta of 2 makes it 12020.
  EXPECT_EQ(points[0].altitude_gnss, 12000);
  EXPECT_EQ(points[1].time.seconds, day1 + 101);
  EXPECT_EQ(points[1].altitude_gnss, 12020);
  EXPECT_EQ(points[1].flags, 0u);
  // The record without a position moved time and altitude on.
  EXPECT_EQ(points[2].time.seconds, day1 + 201);
  // 1300 from the record without a position, less 3 from the delta, is 1297. Had that record been
  // ignored, the result would be 11990.
  EXPECT_EQ(points[2].altitude_gnss, 12970);
  GeoRad at;
  semicircles_to_radians(points[1].position, at);
  // One unit of a position delta is 1e-7 radian, so 10 and -10 move the point by 10e-7 north and
  // west. The stored position is in semicircles and is turned back for the comparison.
  EXPECT_NEAR(at.latitude, kLat + 10e-7, 1e-6);
  EXPECT_NEAR(at.longitude, kLon - 10e-7, 1e-6);
  // The block that wrapped round the ring.
  EXPECT_EQ(points[3].flags, uint32_t{TRACK_POINT_SEGMENT_START});
  EXPECT_EQ(points[3].time.seconds, day2 + 3600);
  EXPECT_EQ(points[3].altitude_gnss, -200);
  // The place is the same as before but the time is 2 s later, so the point stays; dropping needs
  // both to be unchanged.
  EXPECT_EQ(points[4].time.seconds, day2 + 3602);
}

TEST(GraviterDecode, AnEmptyMemoryIsASuccessWithoutPoints) {
  TrackLog points;
  EXPECT_EQ(decode(GraviterImage().readout(), points), 0);
  EXPECT_TRUE(points.empty());
}

TEST(GraviterDecode, BlocksWithoutPositionsAreToldUntilSkipped) {
  GraviterImage image;
  image.set_first(2000);
  GraviterHeader empty;
  empty.format = 2;
  image.block(2000, 2100, empty, {});
  image.block(2100, 2200, empty, {});
  // This block has a record, but one without a position, and is reported just like the two of
  // format 2.
  image.block(2200, 2300, GraviterHeader{}, {sim::graviter_record({1, 1, 0, 0}, false)});
  for (bool skip : {false, true}) {
    TrackLog points;
    int dialogs = 0;
    EXPECT_EQ(decode(image.readout(), points, &dialogs, skip), 0);
    // Three blocks lack positions. Without skip the hook hears of each; with it the first answer
    // silences the other two.
    EXPECT_EQ(dialogs, skip ? 1 : 3);
  }
}

TEST(GraviterDecode, BrokenMemories) {
  struct Case {
    const char* what;
    std::function<void(GraviterImage&)> build;
    int result;
  };
  // Wraps a header in an otherwise good memory of one block, so the bad field alone decides the
  // result. The inner lambda copies the header because the parameter is gone by the time build
  // runs.
  const auto one_block = [](GraviterHeader h) {
    return [h](GraviterImage& image) {
      image.set_first(2000);
      image.block(2000, 3000, h, {sim::graviter_record({1, 1, kLat, kLon})});
    };
  };
  GraviterHeader day0, month13, hour24, minute60, format4;
  day0.day = 0;
  month13.month = 13;
  hour24.hour = 24;
  minute60.minute = 60;
  format4.format = 4;
  // Day 30 would pass a plain range check from 1 to 31; it is refused because February is too
  // short, with the same code as day 0.
  GraviterHeader feb30;
  feb30.month = 2;
  feb30.day = 30;
  const Case cases[] = {
      {"first block outside the ring", [](GraviterImage& i) { i.set_first(100); }, -4},
      {"next block outside the ring",
       [](GraviterImage& i) {
         i.set_first(2000);
         // The ring does not begin at address 0, so 5 is outside it, as 100 is for the first
         // block.
         i.block(2000, 5, GraviterHeader{}, {});
       },
       -10},
      {"header past the block's end",
       [](GraviterImage& i) {
         i.set_first(2000);
         // Five bytes cannot hold the header.
         i.block(2000, 2005, GraviterHeader{}, {});
       },
       -11},
      {"day 0", one_block(day0), -12},
      {"30 February", one_block(feb30), -12},
      {"month 13", one_block(month13), -13},
      {"hour 24", one_block(hour24), -14},
      {"minute 60", one_block(minute60), -15},
      {"format 4", one_block(format4), -18},
      {"a block that points at itself",
       [](GraviterImage& i) {
         i.set_first(2000);
         i.block(2000, 2000, GraviterHeader{}, {});
       },
       -19},
      {"two blocks in a circle",
       [](GraviterImage& i) {
         i.set_first(2000);
         i.block(2000, 2100, GraviterHeader{}, {sim::graviter_record({1, 1, kLat, kLon})});
         // Neither block points at itself, so a check against the current address would miss this
         // circle and the decoder would go round for ever.
         i.block(2100, 2000, GraviterHeader{}, {sim::graviter_record({2, 1, kLat, kLon})});
       },
       -19},
      {"records past the block's end",
       [](GraviterImage& i) {
         i.set_first(2000);
         // Fifteen bytes are enough for the header, or the result would be -11, but not for the
         // full record after it.
         i.block(2000, 2015, GraviterHeader{}, {sim::graviter_record({1, 1, kLat, kLon})});
       },
       -21},
      {"a latitude that is no number",
       [](GraviterImage& i) {
         i.set_first(2000);
         // The block has ample room, so the NaN is the one thing wrong with it.
         i.block(2000, 3000, GraviterHeader{}, {sim::graviter_record({1, 1, NAN, kLon})});
       },
       -35},
  };
  for (const Case& c : cases) {
    GraviterImage image;
    c.build(image);
    TrackLog points;
    EXPECT_EQ(decode(image.readout(), points), c.result) << c.what;
  }
}

// Starts from a valid read-out of an empty memory and spoils one thing in each copy: the length,
// the leading y, the closing line feed or the checksum.
TEST(GraviterDecode, BrokenReadouts) {
  Bytes good = GraviterImage().readout();
  Bytes bad_sum = good;
  // One flipped bit near the end leaves the first and last bytes as they were, so the frame is
  // accepted and the sum is what fails.
  bad_sum[bad_sum.size() - 3] ^= 1;
  Bytes no_y = good;
  no_y[0] = 'x';
  Bytes no_lf = good;
  no_lf.back() = 'x';
  TrackLog points;
  EXPECT_EQ(decode(Bytes(good.begin(), good.begin() + 20), points), -1);
  EXPECT_EQ(decode(no_y, points), -2);
  EXPECT_EQ(decode(no_lf, points), -2);
  EXPECT_EQ(decode(bad_sum, points), -3);
}

TEST(GraviterDecode, AbortIsPolledBetweenBlocks) {
  GraviterImage image;
  image.set_first(2000);
  image.block(2000, 3000, GraviterHeader{}, {sim::graviter_record({1, 1, kLat, kLon})});
  GraviterDecodeHooks hooks;
  // Says yes at the first poll. The memory itself is good, so the abort code can come from this
  // hook alone.
  hooks.aborted = [] { return true; };
  TrackLog points;
  EXPECT_EQ(graviter_decode_readout(image.readout(), points, hooks), kGraviterAborted);
}

}  // namespace
}  // namespace kestrix
