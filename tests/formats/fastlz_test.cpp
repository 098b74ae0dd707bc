#include "formats/fastlz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"

namespace kestrix {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_fixture(const std::string& name) {
  const std::string text =
      testing::read_whole_file(std::filesystem::path(KESTRIX_FIXTURES_DIR) / "fastlz" / name);
  return Bytes(text.begin(), text.end());
}

// Decompresses into a buffer of exactly `capacity` bytes (a fresh heap block,
// so AddressSanitizer sees any byte written past it).
Bytes decompress(const Bytes& block, size_t capacity) {
  Bytes out(capacity);
  const size_t written = fastlz_decompress(block.data(), block.size(), out.data(), out.size());
  out.resize(written);
  return out;
}

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(FastlzFixtures, EveryBlockOfTheReferenceLibraryDecompressesToItsInput) {
  for (const char* input : {"tiny.txt", "random.bin", "runs.txt"}) {
    const Bytes original = read_fixture(input);
    ASSERT_FALSE(original.empty()) << input;
    for (const char* level : {"level1", "level2"}) {
      const Bytes block = read_fixture(std::string(input) + "." + level + ".fastlz");
      ASSERT_FALSE(block.empty()) << input << " " << level;
      EXPECT_EQ(decompress(block, original.size()), original) << input << " " << level;
      // More room than needed changes nothing.
      EXPECT_EQ(decompress(block, original.size() + 1000), original) << input << " " << level;
      // One byte less room is an error, never a write past the buffer.
      EXPECT_TRUE(decompress(block, original.size() - 1).empty()) << input << " " << level;
    }
  }
}

TEST(FastlzFixtures, TheRealFlightsDecompressByteForByte) {
  for (const char* flight : {"xctrack-2022-04-07.igc", "skydrop-2019-04-15.igc"}) {
    const Bytes original = read_fixture(std::string("../igc/") + flight);
    ASSERT_FALSE(original.empty()) << flight;
    for (const char* level : {"level1", "level2"}) {
      const Bytes block = read_fixture(std::string(flight) + "." + level + ".fastlz");
      EXPECT_EQ(decompress(block, original.size()), original) << flight << " " << level;
    }
  }
}

TEST(FastlzFixtures, ATruncatedBlockGivesAnErrorOrAShorterPrefixNeverMore) {
  const struct {
    const char* block;
    const char* original;
  } cases[] = {{"runs.txt.level2.fastlz", "runs.txt"},
               {"xctrack-2022-04-07.igc.level1.fastlz", "../igc/xctrack-2022-04-07.igc"},
               {"tiny.txt.level2.fastlz", "tiny.txt"}};
  for (const auto& c : cases) {
    const Bytes block = read_fixture(c.block);
    const Bytes original = read_fixture(c.original);
    ASSERT_FALSE(original.empty()) << c.original;
    for (size_t cut = 1; cut < block.size(); ++cut) {
      // The truncated copy lives in its own heap block: a read past it is reported.
      const Bytes part(block.begin(), block.begin() + cut);
      const Bytes out = decompress(part, original.size());
      // A cut on an instruction boundary is a shorter, valid block.
      ASSERT_LT(out.size(), original.size()) << c.block << " cut at " << cut;
      ASSERT_TRUE(std::equal(out.begin(), out.end(), original.begin()))
          << c.block << " cut at " << cut;
    }
  }
}

struct Vector {
  const char* name;
  Bytes block;
  Bytes expected;
};

Bytes repeat(uint8_t byte, size_t count) {
  return Bytes(count, byte);
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 257 literal runs of 32 bytes (8224 bytes of a counting pattern) at level 2.
Bytes level2_long_literals(Bytes& output) {
  Bytes block;
  for (int run = 0; run < 257; ++run) {
    block.push_back(run == 0 ? 0x20 | 31 : 31);
    for (int i = 0; i < 32; ++i) {
      const uint8_t b = static_cast<uint8_t>(run * 7 + i);
      block.push_back(b);
      output.push_back(b);
    }
  }
  return block;
}

TEST(FastlzVectors, EachInstructionForm) {
  Bytes far_output;
  Bytes far_block = level2_long_literals(far_output);
  // A match of 3 bytes from 8192 + 8 back: (c & 31) == 31, D == 255, then 00 08.
  far_block.insert(far_block.end(), {0x3F, 0xFF, 0x00, 0x08});
  for (int i = 0; i < 3; ++i) far_output.push_back(far_output[far_output.size() - 8200]);

  Bytes near_output;
  Bytes near_block = level2_long_literals(near_output);
  // (c & 31) == 30 with D == 255 is an ordinary distance of 30 * 256 + 256.
  near_block.insert(near_block.end(), {0x3E, 0xFF});
  for (int i = 0; i < 3; ++i) near_output.push_back(near_output[near_output.size() - 7936]);

  Bytes run32;
  for (int i = 0; i < 32; ++i) run32.push_back(static_cast<uint8_t>('a' + i % 26));

  const Vector vectors[] = {
      {"literal run of 32", join({{0x1F}, run32}), run32},
      {"short match", {0x02, 'A', 'B', 'C', 0x80, 0x02}, text("ABCABCABC")},
      {"distance 1 repeats one byte", {0x00, 'x', 0xC0, 0x00}, repeat('x', 9)},
      {"level 1 long match", {0x00, 'a', 0xE0, 0x05, 0x00}, repeat('a', 15)},
      {"level 1 longest match", {0x00, 'a', 0xE0, 0xFF, 0x00}, repeat('a', 265)},
      {"literal after a match", {0x00, 'q', 0x20, 0x00, 0x01, 'r', 's'}, text("qqqqrs")},
      {"level 2 short match", {0x22, 'A', 'B', 'C', 0x80, 0x02}, text("ABCABCABC")},
      {"level 2 chain of 255s", {0x20, 'a', 0xE0, 0xFF, 0x03, 0x00}, repeat('a', 268)},
      {"level 2 chain ending on 0", {0x20, 'a', 0xE0, 0xFF, 0xFF, 0x00, 0x00}, repeat('a', 520)},
      {"level 2 far match", far_block, far_output},
      {"level 2 31/255 is far only at level 2", near_block, near_output},
  };
  for (const Vector& v : vectors) {
    EXPECT_EQ(decompress(v.block, v.expected.size()), v.expected) << v.name;
  }
}

TEST(FastlzVectors, DamagedBlocksAreErrors) {
  Bytes far_output;
  Bytes far_too_far = level2_long_literals(far_output);
  // 8192 + 40 back from 8224 bytes: before the block's first byte.
  far_too_far.insert(far_too_far.end(), {0x3F, 0xFF, 0x00, 0x28});
  Bytes far_cut = level2_long_literals(far_output);
  far_cut.insert(far_cut.end(), {0x3F, 0xFF, 0x00});

  const struct {
    const char* name;
    Bytes block;
    size_t capacity;
  } cases[] = {
      {"level bits 2", {0x40, 'a'}, 10},
      {"level bits 7", {0xE0, 'a'}, 10},
      {"literal past the input", {0x05, 'a', 'b'}, 10},
      {"match without its distance byte", {0x00, 'a', 0x20}, 10},
      {"level 1 long match without its length", {0x00, 'a', 0xE0}, 300},
      {"level 2 chain without its end", {0x20, 'a', 0xE0, 0xFF, 0xFF}, 2000},
      {"level 2 far match cut short", far_cut, 9000},
      {"reference before the block start", {0x00, 'a', 0x20, 0x01}, 10},
      {"reference far before the block start", {0x00, 'a', 0x3F, 0xFF}, 10000},
      {"level 2 far reference before the start", far_too_far, 9000},
      {"match past the capacity", {0x00, 'x', 0xC0, 0x00}, 8},
      {"literal past the capacity", {0x03, 'a', 'b', 'c', 'd'}, 3},
      {"no room at all", {0x00, 'a'}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(decompress(c.block, c.capacity).empty()) << c.name;
  }
  EXPECT_EQ(fastlz_decompress(nullptr, 0, nullptr, 0), 0u);
}

}  // namespace
}  // namespace kestrix
