#include "core/sha1.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace kestrix {
namespace {

std::string digest_of(std::string_view text) {
  Sha1Context context;
  sha1_init(context);
  sha1_update_string(context, text);
  sha1_final(context);
  std::string hex;
  char word[9];
  for (uint32_t w : context.state) {
    std::snprintf(word, sizeof word, "%08X", w);
    hex += word;
  }
  return hex;
}

std::string alphabet_text(size_t length) {
  std::string s;
  for (size_t i = 0; i < length; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

TEST(Sha1, StandardVectors) {
  // Digests as sha1sum prints them.
  struct Case {
    std::string text;
    const char* digest;
  };
  const std::vector<Case> table = {
      {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      // Lengths around the padding edge (55/56) and the block edge (63/64).
      {alphabet_text(55), "A617D006D1CA12671785098A19A87FE58443BDE9"},
      {alphabet_text(56), "4AD5BB7AE3C4024768D364B77C52128EA3CFFEBE"},
      {alphabet_text(63), "FC8A5AB77259625085EAD3EC96515B3B8D933FAD"},
      {alphabet_text(64), "93249D4C2F8903EBF41AC358473148AE6DDD7042"},
      {alphabet_text(119), "EDD0F1133D0E4CA5F3E98BB7E0295F31D20D2CDB"},
      {alphabet_text(120), "23A58EEE587AA1F50D19A969AB36A3FE3E88C393"},
  };
  for (const Case& c : table) EXPECT_EQ(digest_of(c.text), c.digest) << c.text.size();
}

TEST(Sha1, AsciiAgreesWithSha1sum) {
  if (std::system("sha1sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sha1sum";
  const testing::ScopedTempFolder temp;
  const std::filesystem::path file = temp.file("text");
  for (size_t length : {1u, 54u, 57u, 62u, 65u, 118u, 127u, 128u, 129u, 1000u}) {
    const std::string text = alphabet_text(length);
    std::ofstream(file, std::ios::binary) << text;
    FILE* pipe = popen(("sha1sum " + file.string()).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    pclose(pipe);
    std::string expected(line, 40);
    for (char& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(digest_of(text), expected) << length;
  }
}

TEST(Sha1, HighBytesPackSigned) {
  // Rows printed by tests/data/core/sha1_signed_model.py, an independent
  // model of the packing. `standard` marks the vectors where the signed
  // packing happens to give the standard digest: a high byte first in its
  // word has nothing before it to borrow from.
  struct Case {
    const char* text;
    const char* digest;
    bool standard;
  };
  const std::vector<Case> table = {
      {"\xE9", "1599E9FA41EC68C80230491902786BEE889F5BCB", true},
      {"a\xE9", "C05ADEA02272D99BD9863BEB711E50B67F252F57", false},
      {"caf\xE9", "002AD5045A496023090C31BC051D1D138A70CC87", false},
      {"\xC3\xA9t\xC3\xA9", "FDF09FE80E4F8149A7BBE0522A8A9E97901F6DA3", false},
      {"a\x01\xFF\xFF", "54C9D43CB4297FB3A9337F6E44F3B1235B7876F7", false},
      {"xyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyz\xE9",
       "BE08F42BF7691D30735D186D261463B963F1D925", false},
      {"xyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzxyzq\xE9",
       "4907006F16F6A59D7D6D4EEEE8F60CF8AF1FD5BB", true},
      {"PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP\xE9",
       "97E35008813F9FE1B810998AE138E32972C65F9E", false},
      {"Gleitschirm \xFC"
       "ber dem S\xE4"
       "ntis, 1234 m \xB0",
       "037FFD4841EC888D362CF89B7298849CB81A74A8", false},
  };
  for (const Case& c : table) EXPECT_EQ(digest_of(c.text), c.digest) << c.text;
  // The packing rewritten by hand as the standard message it amounts to, and
  // that message hashed by sha1sum: "a\xE9" packs as 0x61 << 8 + (0xE9 - 256)
  // = 0x60E9, which is the standard "`\xE9"; in "a\x01\xFF\xFF" the first
  // 0xFF lowers 0x01 to 0x00 and the second lowers that 0xFF to 0xFE.
  EXPECT_EQ(digest_of("a\xE9"), "C05ADEA02272D99BD9863BEB711E50B67F252F57");  // sha1sum of "`\xE9"
  EXPECT_EQ(digest_of("a\x01\xFF\xFF"),
            "54C9D43CB4297FB3A9337F6E44F3B1235B7876F7");  // sha1sum of "a\0\xFE\xFF"
}

TEST(Sha1, PiecesHashLikeTheWhole) {
  const std::string whole =
      "Gleitschirm \xFC"
      "ber dem S\xE4"
      "ntis " +
      alphabet_text(150);
  for (size_t cut : {0u, 1u, 13u, 63u, 64u, 100u}) {
    Sha1Context context;
    sha1_init(context);
    sha1_update_string(context, std::string_view(whole).substr(0, cut));
    sha1_update_string(context, std::string_view(whole).substr(cut));
    sha1_final(context);
    Sha1Context single;
    sha1_init(single);
    sha1_update_string(single, whole);
    sha1_final(single);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(context.state[i], single.state[i]) << cut;
  }
}

TEST(Sha1, TextEndsAtItsNul) {
  EXPECT_EQ(digest_of(std::string_view("abc\0def", 7)), digest_of("abc"));
}

}  // namespace
}  // namespace kestrix
