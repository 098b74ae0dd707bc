#include "core/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrix {
namespace {

TEST(Json, ReadString) {
  struct Case {
    std::string text;
    int expect_quote;
    std::optional<std::string> value;
    size_t end;  // the position afterwards when a value was read
  };
  const std::vector<Case> table = {
      {"  \"IGC OK\", rest", 1, "IGC OK", 10},
      {"\"a\\\"b\\/c\\\\d\\b\\f\\n\\r\\t\"", 1, "a\"b/c\\d\b\f\n\r\t", 22},
      {"\t\r\n\"\"", 1, "", 5},
      {"\x85\xA0\"x\"", 1, "x", 5},  // 0x85 and 0xA0 are whitespace too
      {"abc\" tail", 0, "abc", 4},   // without the flag the quote was already read
      {"\"\\u0041\"", 1, std::nullopt, 0},
      {"\"\\x\"", 1, std::nullopt, 0},
      {"\"open", 1, std::nullopt, 0},
      {"\"ends with backslash\\", 1, std::nullopt, 0},
      {"x\"a\"", 1, std::nullopt, 0},
      {"", 1, std::nullopt, 0},
  };
  for (const Case& c : table) {
    std::string text = c.text;
    text.push_back('\0');
    size_t position = 0;
    const auto v = json_read_string(text.data(), position, c.expect_quote);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v) {
      EXPECT_EQ(std::string(*v), *c.value) << c.text;
      EXPECT_EQ(position, c.end) << c.text;
      EXPECT_EQ(v->data()[v->size()], '\0');  // decoded in place and terminated
    }
  }
}

TEST(Json, SkipBlanks) {
  const char* text = " \t\n{ }";
  size_t position = 0;
  EXPECT_EQ(json_skip_blanks(text, position), '{');
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(json_skip_blanks(text, position), '}');
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(json_skip_blanks(text, position), '\0');
  EXPECT_EQ(position, 6u);  // stays on the NUL
}

TEST(Json, SkipValue) {
  struct Case {
    const char* text;
    int result;
    size_t end;
  };
  const std::vector<Case> table = {
      {"\"str\\\"ing\",", 1, 10},
      {"  -12.5e+3,", 1, 10},
      {"0}", 1, 1},
      {"12", 0, 0},  // a number must not end the text
      {"-,", 0, 0},
      {"1.,", 0, 0},
      {"1e,", 0, 0},
      {"true,", 1, 4},
      {"false]", 1, 5},
      {"null", 1, 4},
      {"nul", 0, 0},
      {"[1, [2, 3], {\"a\": [4]}] ,", 1, 23},
      {"{\"result\": \"FAILED }\", \"x\": {\"y\": 1}}, 5", 1, 37},  // '}' inside a string
      {"[\"]\"]", 1, 5},
      {"{\"a\": 1", 0, 0},      // the text ends inside the object
      {"{\"a\": \"}", 0, 0},    // and inside a string
      {"[\"\\u0041\"]", 0, 0},  // only the escapes that are read
      {"", 0, 0},
      {"?", 0, 0},
  };
  for (const Case& c : table) {
    size_t position = 0;
    EXPECT_EQ(json_skip_value(c.text, position), c.result) << c.text;
    if (c.result == 1) {
      EXPECT_EQ(position, c.end) << c.text;
    }
  }
}

// A reply of the kind the online validation returns, read as its reader does:
// find a key, then take its string value, skipping every other value.
TEST(Json, WalkAReply) {
  std::string reply =
      "{\"result\":\"PASSED\",\"status\":200,\"msg\":\"OK {sig}\","
      "\"details\":[{\"n\":1},{\"n\":2}],\"igc\":\"0005.igc\"}";
  reply.push_back('\0');
  char* text = reply.data();
  size_t p = 0;
  ASSERT_EQ(json_skip_blanks(text, p), '{');
  std::vector<std::pair<std::string, std::string>> strings;
  for (;;) {
    const auto key = json_read_string(text, p, 1);
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(json_skip_blanks(text, p), ':');
    size_t q = p;
    if (json_skip_blanks(text, q) == '"') {
      const auto value = json_read_string(text, q, 0);
      ASSERT_TRUE(value.has_value());
      strings.emplace_back(*key, *value);
      p = q;
    } else {
      ASSERT_EQ(json_skip_value(text, p), 1) << *key;
    }
    const char next = json_skip_blanks(text, p);
    if (next == '}') break;
    ASSERT_EQ(next, ',');
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"result", "PASSED"}, {"msg", "OK {sig}"}, {"igc", "0005.igc"}};
  EXPECT_EQ(strings, expected);
}

}  // namespace
}  // namespace kestrix
