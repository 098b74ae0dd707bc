#include "core/encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "support/bytes.h"

namespace kestrix {
namespace {

// glibc's converter, as an independent reference.
std::string iconv_convert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "(iconv_open failed)";
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "(iconv failed)";
  out.resize(out.size() - dst_left);
  return out;
}

std::string utf16le_bytes(const std::u16string& s) {
  std::string b;
  for (char16_t u : s) testing::append_u16(b, u);
  return b;
}

TEST(Encodings, Latin1ToUtf8MatchesIconv) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(latin1_to_utf8(all), iconv_convert("UTF-8", "ISO-8859-1", all));
  char out[2 * 3 + 1];
  EXPECT_EQ(latin1_to_utf8(out, "\xE9t\xE9"), 5u);
  EXPECT_STREQ(out, "\xC3\xA9t\xC3\xA9");
}

TEST(Encodings, Windows1252MatchesIconv) {
  std::string all;
  for (int b = 1; b < 256; ++b) {
    // The five bytes Windows-1252 leaves unassigned: iconv refuses them.
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
    all.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(windows1252_to_utf8(all), iconv_convert("UTF-8", "WINDOWS-1252", all));
  EXPECT_EQ(windows1252_to_utf8("\x81"), "\xEF\xBF\xBD");
}

TEST(Encodings, FileTextIsUtf8OrWindows1252) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::vector<Case> table = {
      {"plain", "plain"},
      {"Z\xC3\xBCrich", "Z\xC3\xBCrich"},                // valid UTF-8 stays as it is
      {"Z\xFCrich \x80", "Z\xC3\xBCrich \xE2\x82\xAC"},  // not UTF-8: Windows-1252
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                  // an overlong form is not UTF-8
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // nor an encoded surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : table) EXPECT_EQ(file_text_to_utf8(c.in), c.out) << c.in;
}

TEST(Encodings, Utf8ToLatin1ForWriting) {
  EXPECT_EQ(utf8_to_latin1("Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80 \xFF"), "Z\xFCrich ? ? ?");
}

TEST(Encodings, CutsOnCharacterBoundaries) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1 + 2 + 3 + 4 bytes
  const std::vector<std::pair<size_t, size_t>> table = {
      {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {9, 6}, {10, 10}, {99, 10}};
  for (auto [max, expected] : table) EXPECT_EQ(utf8_truncate(s, max).size(), expected) << max;
  EXPECT_EQ(utf8_truncate("\x80\x80\x80\x80\x80", 2), "\x80\x80");  // not UTF-8: bytes
  EXPECT_EQ(utf8_prefix_characters(s, 2), "a\xC3\xA9");
  EXPECT_EQ(utf8_prefix_characters(s, 4), s);
  EXPECT_EQ(utf8_prefix_characters(s, 40), s);
}

TEST(Encodings, BomTextToLatin1) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> table = {
      {"no mark \xC3\xA9", "no mark \xC3\xA9"},  // only a text with the mark changes
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "caf\xE9"},
      {"\xEF\xBB\xBF"
       "5 \xE2\x82\xAC",
       "5 ?"},
      {"\xEF\xBB\xBF"
       "a\x80"
       "b",
       "ab"},  // a stray continuation byte is skipped
      {"\xEF\xBB\xBF"
       "a\xC3(b",
       "a"},  // a malformed sequence ends the text
      {"\xEF\xBB\xBF"
       "a\xF0\x9F\x98\x80"
       "b",
       "a?b"},  // an emoji is one '?', not the end
      {"\xEF\xBB\xBF", ""},
  };
  for (const Case& c : table) {
    std::string s = c.in;
    utf8_bom_text_to_latin1(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(Encodings, Utf16ToUtf8EveryBmpCharacterMatchesIconv) {
  std::u16string all;
  for (char32_t cp = 1; cp < 0x10000; ++cp) {
    if (cp < 0xD800 || cp > 0xDFFF) all.push_back(static_cast<char16_t>(cp));
  }
  const std::string ours = utf16_to_utf8(all);
  EXPECT_EQ(ours, iconv_convert("UTF-8", "UTF-16LE", utf16le_bytes(all)));
  // And back again.
  EXPECT_EQ(utf8_to_utf16(ours), all);
}

TEST(Encodings, BeyondTheBmpBothWays) {
  // U+1F600 and U+10FFFF, a paraglider pilot's name with an emoji.
  const std::u16string wide = u"Lea \U0001F600 \U0010FFFF";
  const std::string narrow = "Lea \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF";
  EXPECT_EQ(utf16_to_utf8(wide), narrow);
  EXPECT_EQ(utf16_to_utf8(wide), iconv_convert("UTF-8", "UTF-16LE", utf16le_bytes(wide)));
  EXPECT_EQ(utf8_to_utf16(narrow), wide);
  // A lone surrogate has no UTF-8 form.
  EXPECT_EQ(utf16_to_utf8(u"a\xD83D"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf16_to_utf8(u"a\xDE00"), "a\xEF\xBF\xBD");
  // Surrogates written one by one (3 bytes each) still come back as the pair.
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\xBD\xED\xB8\x80"), u"\U0001F600");
}

TEST(Encodings, Utf8ToUtf16Table) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  const std::vector<Case> table = {
      {"\xC3\xA9", u"\u00E9"},
      {"ab\xF0\x9F\x98\x80"
       "c",
       u"ab\U0001F600c"},
      {"a\x80\xBF"
       "b",
       u"ab"},  // stray continuation bytes are skipped
      {"a\xC3"
       "b",
       u"a"},               // a malformed sequence ends it
      {"a\xE2\x82", u"a"},  // so does one cut short
      {"a\xC0\x80"
       "b",
       u"a"},  // an overlong NUL is malformed
      {"a\xF8\x88\x80\x80\x80", u"a"},
      {"a\xF4\x90\x80\x80", u"a"},  // beyond U+10FFFF
      {"", u""},
  };
  for (const Case& c : table) EXPECT_EQ(utf8_to_utf16(c.in), c.out) << c.in;
}

TEST(Encodings, CapacitiesInCharacters) {
  char16_t out[8];
  for (char16_t& u : out) u = u'#';
  EXPECT_EQ(utf8_to_utf16("abc", out, 0), 0u);
  EXPECT_EQ(out[0], u'#');  // capacity 0 writes nothing
  EXPECT_EQ(utf8_to_utf16("abc", out, 1), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(utf8_to_utf16("abc", out, 3), 2u);
  EXPECT_EQ(std::u16string(out), u"ab");
  // A pair is written whole or not at all.
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98\x80", out, 3), 1u);
  EXPECT_EQ(std::u16string(out), u"a");
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98\x80", out, 4), 3u);
  EXPECT_EQ(std::u16string(out), u"a\U0001F600");
}

TEST(Encodings, CapacitiesInBytes) {
  char out[8];
  std::fill(std::begin(out), std::end(out), '#');
  EXPECT_EQ(utf16_to_utf8(u"abc", out, 0), 0u);
  EXPECT_EQ(out[0], '#');
  EXPECT_EQ(utf16_to_utf8(u"abc", out, 1), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(utf16_to_utf8(u"", out, 8), 0u);
  EXPECT_STREQ(out, "");
  // "\u00E9" needs two bytes and the NUL: stop before it.
  EXPECT_EQ(utf16_to_utf8(u"a\u00E9", out, 3), 1u);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(utf16_to_utf8(u"a\u00E9", out, 4), 3u);
  EXPECT_STREQ(out, "a\xC3\xA9");
  EXPECT_EQ(utf16_to_utf8(u"a\U0001F600", out, 5), 1u);
  EXPECT_EQ(utf16_to_utf8(u"a\U0001F600", out, 6), 5u);
  EXPECT_STREQ(out, "a\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace kestrix
