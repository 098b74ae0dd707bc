#include "core/text_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kestrix {
namespace {

void stage(TextBuffer& b, const std::string& line) {
  ASSERT_LT(line.size(), sizeof b.line);
  std::memcpy(b.line, line.data(), line.size());
  b.line_length = line.size();
}

TEST(TextBuffer, DoublesWhenTheLineWouldReachTheCapacity) {
  TextBuffer b;
  ASSERT_EQ(text_buffer_init(b, 300), 0);
  stage(b, std::string(100, 'a'));
  ASSERT_EQ(text_buffer_append_line(b), 0);
  EXPECT_EQ(b.capacity, 300u);
  stage(b, std::string(255, 'b'));
  ASSERT_EQ(text_buffer_append_line(b), 0);
  EXPECT_EQ(b.capacity, 600u);
  EXPECT_EQ(b.length, 355u);
  EXPECT_EQ(text_buffer_text(b), std::string(100, 'a') + std::string(255, 'b'));
  EXPECT_EQ(b.data[b.length], '\0');
  text_buffer_free(b);
  EXPECT_EQ(b.data, nullptr);
}

TEST(TextBuffer, GrowsUntilALineFitsASmallStart) {
  // One doubling of 100 bytes is not enough for a 255-character line.
  for (size_t start : {1u, 2u, 100u, 255u, 256u}) {
    TextBuffer b;
    ASSERT_EQ(text_buffer_init(b, start), 0);
    stage(b, std::string(255, 'x'));
    ASSERT_EQ(text_buffer_append_line(b), 0) << start;
    EXPECT_GT(b.capacity, 255u) << start;
    EXPECT_EQ(b.length, 255u);
    EXPECT_EQ(text_buffer_text(b), std::string(255, 'x'));
  }
}

TEST(TextBuffer, ManyLinesKeepTheirOrder) {
  TextBuffer b;
  ASSERT_EQ(text_buffer_init(b, 16), 0);
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "B" + std::to_string(i) + "\r\n";
    expected += line;
    ASSERT_EQ(text_buffer_append(b, line), 0);
  }
  EXPECT_EQ(text_buffer_text(b), expected);
  EXPECT_EQ(b.data[b.length], '\0');
}

TEST(TextBuffer, LongLinesAreCutOnACharacterBoundary) {
  TextBuffer b;
  ASSERT_EQ(text_buffer_init(b, 1000), 0);
  // 254 ASCII bytes and an e-acute: the cut at 255 would split it.
  ASSERT_EQ(text_buffer_append(b, std::string(254, 'n') + "\xC3\xA9"
                                                          "tail"),
            0);
  EXPECT_EQ(text_buffer_text(b), std::string(254, 'n'));
  // A staging length beyond the staging line is never read past it.
  b.line_length = 100000;
  ASSERT_EQ(text_buffer_append_line(b), 0);
  EXPECT_EQ(b.length, 254u + 255u);
}

TEST(TextBuffer, AfterAFailedGrowthItStaysFailed) {
  TextBuffer b;  // never initialised: no data
  stage(b, "line");
  EXPECT_EQ(text_buffer_append_line(b), -1);
  EXPECT_EQ(text_buffer_text(b), "");
}

}  // namespace
}  // namespace kestrix
