#include "formats/sixpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/igc_reader.h"
#include "support/bytes.h"
#include "support/files.h"

namespace kestrix {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_fixture(const std::string& relative) {
  const std::string text =
      testing::read_whole_file(std::filesystem::path(KESTRIX_FIXTURES_DIR) / relative);
  return Bytes(text.begin(), text.end());
}

// A container written by hand: the signature and the chunks given.
struct Container {
  Bytes bytes = {0x89, 0x36, 0x50, 0x4B, 0x0D, 0x0A, 0x1A, 0x0A};
  Container& chunk(uint16_t id, uint16_t options, const Bytes& data,
                   std::optional<uint32_t> checksum = std::nullopt) {
    testing::append_u16(bytes, id);
    testing::append_u16(bytes, options);
    testing::append_u32(bytes, static_cast<uint32_t>(data.size()));
    testing::append_u32(bytes, checksum.value_or(sixpack_adler32(1, data.data(), data.size())));
    testing::append_u32(bytes, 0);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
  Container& entry(uint32_t file_size) {
    Bytes data;
    testing::append_u32(data, file_size);
    testing::append_u32(data, 0);
    testing::append_u16(data, 9);
    for (char c : std::string("file.txt")) data.push_back(static_cast<uint8_t>(c));
    data.push_back(0);
    return chunk(1, 0, data);
  }
  Container& stored(const std::string& text) {
    return chunk(17, 0, Bytes(text.begin(), text.end()));
  }
};

struct Unpacked {
  int result = 0;
  std::string file;
  std::string message;
};

Unpacked unpack(const Bytes& container) {
  Unpacked u;
  Bytes file;
  u.result = sixpack_unpack(container.data(), container.size(), file, u.message);
  u.file.assign(file.begin(), file.end());
  return u;
}

TEST(SixpackFixtures, EveryContainerOfTheReferenceToolUnpacksToItsInput) {
  const struct {
    const char* input;
    const char* original;
  } cases[] = {
      {"fastlz/tiny.txt", "fastlz/tiny.txt"},
      {"fastlz/random.bin", "fastlz/random.bin"},
      {"fastlz/runs.txt", "fastlz/runs.txt"},
      {"fastlz/xctrack-2022-04-07.igc", "igc/xctrack-2022-04-07.igc"},
      {"fastlz/skydrop-2019-04-15.igc", "igc/skydrop-2019-04-15.igc"},
  };
  for (const auto& c : cases) {
    const Bytes original = read_fixture(c.original);
    ASSERT_FALSE(original.empty()) << c.original;
    for (const char* level : {".level1.6pk", ".level2.6pk"}) {
      const Bytes container = read_fixture(std::string(c.input) + level);
      ASSERT_FALSE(container.empty()) << c.input << level;
      const Unpacked u = unpack(container);
      EXPECT_EQ(u.result, 0) << c.input << level << ": " << u.message;
      EXPECT_EQ(u.file, std::string(original.begin(), original.end())) << c.input << level;
    }
  }
}

TEST(SixpackFixtures, AContainerFlightReadsAsItsIgcFileDoes) {
  for (const char* flight : {"xctrack-2022-04-07.igc", "skydrop-2019-04-15.igc"}) {
    const Bytes original = read_fixture(std::string("igc/") + flight);
    TrackLog expected;
    std::string serial, maker, error;
    const int count = igc_read_buffer(reinterpret_cast<const char*>(original.data()),
                                      original.size(), expected, serial, maker, error);
    ASSERT_GT(count, 0) << flight << ": " << error;
    const Bytes container = read_fixture(std::string("fastlz/") + flight + ".level2.6pk");
    SixpackFlight read;
    std::string message;
    ASSERT_EQ(sixpack_read_igc(container.data(), container.size(), read, message), count)
        << flight << ": " << message;
    EXPECT_EQ(read.igc_text, std::string(original.begin(), original.end()));
    EXPECT_EQ(read.serial, serial);
    EXPECT_EQ(read.maker, maker);
    ASSERT_EQ(read.points.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(read.points[i].time.seconds, expected[i].time.seconds) << i;
      ASSERT_EQ(read.points[i].position, expected[i].position) << i;
      ASSERT_EQ(read.points[i].altitude_gnss, expected[i].altitude_gnss) << i;
    }
  }
}

// The header bytes nothing reads: every extra field, and the options of
// chunks other than file data.
std::vector<size_t> extra_field_offsets(const Bytes& container) {
  std::vector<size_t> offsets;
  size_t at = 8;
  while (at + 16 <= container.size()) {
    const uint32_t size = container[at + 4] | (container[at + 5] << 8) | (container[at + 6] << 16) |
                          (static_cast<uint32_t>(container[at + 7]) << 24);
    for (size_t i = 12; i < 16; ++i) offsets.push_back(at + i);
    if (container[at] != 17 || container[at + 1] != 0) {
      offsets.push_back(at + 2);
      offsets.push_back(at + 3);
    }
    at += 16 + size;
  }
  return offsets;
}

TEST(SixpackFixtures, EveryTruncationAndEveryFlippedByteIsAFormatError) {
  for (const char* name :
       {"fastlz/tiny.txt.level1.6pk", "fastlz/runs.txt.level2.6pk",
        "fastlz/xctrack-2022-04-07.igc.level1.6pk", "fastlz/random.bin.level2.6pk"}) {
    const Bytes container = read_fixture(name);
    const Unpacked good = unpack(container);
    ASSERT_EQ(good.result, 0) << name;
    for (size_t cut = 0; cut < container.size(); ++cut) {
      const Unpacked u = unpack(Bytes(container.begin(), container.begin() + cut));
      ASSERT_EQ(u.result, -1) << name << " cut at " << cut;
      ASSERT_EQ(u.message.rfind("Decompress: ", 0), 0u) << u.message;
    }
    const std::vector<size_t> unread = extra_field_offsets(container);
    for (size_t at = 0; at < container.size(); ++at) {
      for (uint8_t flip : {0x01, 0x80}) {
        Bytes damaged = container;
        damaged[at] ^= flip;
        const Unpacked u = unpack(damaged);
        if (std::find(unread.begin(), unread.end(), at) != unread.end()) {
          ASSERT_EQ(u.result, 0) << name << " byte " << at;
          ASSERT_EQ(u.file, good.file) << name << " byte " << at;
        } else {
          ASSERT_EQ(u.result, -1) << name << " byte " << at << " flip " << int(flip);
        }
      }
    }
  }
}

TEST(SixpackContainer, FailuresInTheOrderTheChecksRun) {
  const Bytes block_abc = {0x02, 'A', 'B', 'C', 0x80, 0x02};  // "ABCABCABC"
  const Bytes damaged_block = {0x00, 'a', 0x20, 0x05};        // reaches before its start
  const struct {
    const char* name;
    Bytes container;
    const char* message;
  } cases[] = {
      {"fewer than 8 bytes", {0x89, 0x36, 0x50}, "Decompress: Too small file"},
      {"another signature",
       {0x89, 0x36, 0x50, 0x4B, 0x0D, 0x0A, 0x1A, 0x0B},
       "Decompress: Wrong file format"},
      {"the signature alone", Container().bytes, "Decompress: Zero decompress length"},
      {"data before the entry is skipped", Container().stored("abc").entry(3).bytes,
       "Decompress: Zero decompress length"},
      {"an entry of 10 bytes is skipped",
       Container().chunk(1, 0, Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0}).stored("abc").bytes,
       "Decompress: Zero decompress length"},
      {"a bad checksum in a skipped chunk",
       Container().entry(3).chunk(5, 0, Bytes{1, 2, 3}, 77).stored("abc").bytes,
       "Decompress: Bad chunk checksum"},
      {"a header cut short after a whole file",
       [] {
         Container c;
         c.entry(3).stored("abc");
         c.bytes.insert(c.bytes.end(), {17, 0, 0, 0});
         return c.bytes;
       }(),
       "Decompress: Too few bytes for left for header"},
      {"chunk data past the end",
       [] {
         Container c;
         c.entry(3).stored("abc");
         c.bytes.resize(c.bytes.size() - 1);
         return c.bytes;
       }(),
       "Decompress: Too few bytes left for chunk"},
      {"a second entry", Container().entry(3).entry(3).stored("abc").bytes,
       "Decompress: Multiple decompressed sizes"},
      {"an entry of size 0", Container().entry(0).bytes, "Decompress: Zero decompressed size"},
      {"a size no container of this length can hold", Container().entry(0xFFFFFFFF).bytes,
       "Decompress: Memory allocation error"},
      {"a damaged compressed block", Container().entry(9).chunk(17, 1, damaged_block).bytes,
       "Decompress: Decompression error"},
      {"a block that unpacks past the file", Container().entry(8).chunk(17, 1, block_abc).bytes,
       "Decompress: Decompression error"},
      {"options 2", Container().entry(3).chunk(17, 2, Bytes{'a', 'b', 'c'}).bytes,
       "Decompress: Unknown chunk option"},
      {"a stored chunk longer than the room left",
       Container().entry(4).stored("abc").stored("de").bytes, "Decompress: Length mismatch"},
      {"fewer bytes than the file", Container().entry(10).stored("abcde").bytes,
       "Decompress: Length mismatch"},
  };
  for (const auto& c : cases) {
    const Unpacked u = unpack(c.container);
    EXPECT_EQ(u.result, -1) << c.name;
    EXPECT_EQ(u.message, c.message) << c.name;
  }
}

TEST(SixpackContainer, StoredAndCompressedPiecesJoinInChunkOrder) {
  const Bytes block_abc = {0x02, 'A', 'B', 'C', 0x80, 0x02};
  const Unpacked u = unpack(Container()
                                .entry(17)
                                .stored("xy")
                                .chunk(17, 1, block_abc)
                                .chunk(17, 0, Bytes{})  // an empty piece adds nothing
                                .chunk(9, 0, Bytes{1, 2})
                                .stored("zzzzzz")
                                .bytes);
  EXPECT_EQ(u.result, 0) << u.message;
  EXPECT_EQ(u.file, "xyABCABCABCzzzzzz");
}

TEST(SixpackContainer, AdlerSumOfTheRfcExampleAndOfLongRuns) {
  const std::string wikipedia = "Wikipedia";
  EXPECT_EQ(sixpack_adler32(1, reinterpret_cast<const uint8_t*>(wikipedia.data()), 9), 0x11E60398u);
  // Long runs of 0xFF reduce every 5552 bytes without overflowing.
  const Bytes ones(100000, 0xFF);
  uint32_t a = 1, b = 0;
  for (uint8_t byte : ones) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(sixpack_adler32(1, ones.data(), ones.size()), (b << 16) | a);
  // Continued sums equal one sum over the whole.
  const uint32_t half = sixpack_adler32(1, ones.data(), 60000);
  EXPECT_EQ(sixpack_adler32(half, ones.data() + 60000, 40000), (b << 16) | a);
}

TEST(SixpackReadIgc, TextThatIsNoIgcFlightFailsWithTheParsersReason) {
  const Bytes container = Container().entry(5).stored("hello").bytes;
  SixpackFlight flight;
  flight.igc_text = "kept";
  std::string message;
  EXPECT_EQ(sixpack_read_igc(container.data(), container.size(), flight, message), -1);
  EXPECT_EQ(message.rfind("IGC decode: ", 0), 0u) << message;
  EXPECT_GT(message.size(), 12u);
  EXPECT_EQ(flight.igc_text, "kept");
  // The message is cut to the capacity, its NUL counted.
  EXPECT_EQ(sixpack_read_igc(container.data(), container.size(), flight, message, 16), -1);
  EXPECT_EQ(message.size(), 15u);
  EXPECT_EQ(sixpack_read_igc(container.data(), 3, flight, message, 10), -1);
  EXPECT_EQ(message, "Decompres");
}

}  // namespace
}  // namespace kestrix
