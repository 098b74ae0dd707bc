#include "core/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrix {
namespace {

std::vector<std::string> lines_of(std::string_view text, CrRule rule) {
  std::vector<std::string> lines;
  LineReader reader(text, rule);
  std::string_view line;
  while (reader.next(line)) {
    EXPECT_EQ(reader.line_number(), static_cast<int>(lines.size()) + 1);
    lines.emplace_back(line);
  }
  return lines;
}

TEST(LineReader, LinesAndTheirEnds) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V trailing;   // CrRule::kStripTrailing
    V ends_line;  // CrRule::kEndsLine
  } cases[] = {
      {"", {}, {}},
      {"a\nb\n", {"a", "b"}, {"a", "b"}},
      {"a\r\nb", {"a", "b"}, {"a", "b"}},  // the last line without its end is kept
      {"a\n\nb\n", {"a", "", "b"}, {"a", "", "b"}},
      {"a\rjunk\nb\r", {"a\rjunk", "b"}, {"a", "b"}},
      {"\r", {""}, {""}},
      {"\n", {""}, {""}},
      {"x\r\r\n", {"x\r"}, {"x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines_of(c.text, CrRule::kStripTrailing), c.trailing) << c.text;
    EXPECT_EQ(lines_of(c.text, CrRule::kEndsLine), c.ends_line) << c.text;
  }
}

TEST(LineReader, OffsetsOfTheLines) {
  LineReader reader("ab\r\ncd\nef");
  std::string_view line;
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(reader.line_offset(), 0u);
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(reader.line_offset(), 4u);
  EXPECT_EQ(reader.offset(), 7u);
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "ef");
  EXPECT_EQ(reader.offset(), 9u);
  EXPECT_FALSE(reader.next(line));
}

}  // namespace
}  // namespace kestrix
