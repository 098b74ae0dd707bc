#include "formats/sixpack.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/fastlz.h"
#include "formats/igc_reader.h"

namespace kestrix {
namespace {

constexpr std::array<uint8_t, kSixpackSignatureSize> kSignature = {0x89, 0x36, 0x50, 0x4B,
                                                                   0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kAdlerModulus = 65521;
// The largest run over which the two sums cannot overflow 32 bits.
constexpr size_t kAdlerBlock = 5552;
constexpr size_t kFileEntryMinSize = 11;
constexpr size_t kFileEntryMaxSize = 511;
// No FastLZ instruction yields more than 255 bytes per input byte, so a file
// larger than this many times the container can never be unpacked from it.
constexpr uint64_t kLargestExpansion = 256;

uint16_t u16_at(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t u32_at(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int fail(std::string& message, const char* text) {
  message = text;
  return -1;
}

}  // namespace

uint32_t sixpack_adler32(uint32_t running, const uint8_t* data, size_t length) {
  uint32_t a = running & 0xFFFFu;
  uint32_t b = running >> 16;
  while (length > 0) {
    const size_t block = std::min(length, kAdlerBlock);
    for (size_t i = 0; i < block; ++i) {
      a += data[i];
      b += a;
    }
    a %= kAdlerModulus;
    b %= kAdlerModulus;
    data += block;
    length -= block;
  }
  return (b << 16) | a;
}

int sixpack_unpack(const uint8_t* data, size_t length, std::vector<uint8_t>& file,
                   std::string& message) {
  if (length < kSixpackSignatureSize) return fail(message, "Decompress: Too small file");
  if (!std::equal(kSignature.begin(), kSignature.end(), data)) {
    return fail(message, "Decompress: Wrong file format");
  }
  std::vector<uint8_t> output;
  bool have_output = false;
  size_t unpacked = 0;
  size_t at = kSixpackSignatureSize;
  while (at < length) {
    if (length - at < kSixpackChunkHeaderSize) {
      return fail(message, "Decompress: Too few bytes for left for header");
    }
    const uint8_t* header = data + at;
    const uint16_t id = u16_at(header);
    const uint16_t options = u16_at(header + 2);
    const uint32_t size = u32_at(header + 4);
    const uint32_t checksum = u32_at(header + 8);
    at += kSixpackChunkHeaderSize;
    if (size > length - at) return fail(message, "Decompress: Too few bytes left for chunk");
    const uint8_t* chunk = data + at;
    if (sixpack_adler32(1, chunk, size) != checksum) {
      return fail(message, "Decompress: Bad chunk checksum");
    }
    if (id == kSixpackFileEntryId && size >= kFileEntryMinSize && size <= kFileEntryMaxSize) {
      if (have_output) return fail(message, "Decompress: Multiple decompressed sizes");
      const uint32_t file_size = u32_at(chunk);
      if (file_size == 0) return fail(message, "Decompress: Zero decompressed size");
      if (file_size > kLargestExpansion * length) {
        return fail(message, "Decompress: Memory allocation error");
      }
      output.assign(file_size, 0);
      have_output = true;
      unpacked = 0;
    } else if (id == kSixpackFileDataId && have_output && size > 0) {
      const size_t room = output.size() - unpacked;
      if (options == 0) {
        // More stored bytes than the file has room for.
        if (size > room) return fail(message, "Decompress: Length mismatch");
        std::memcpy(output.data() + unpacked, chunk, size);
        unpacked += size;
      } else if (options == 1) {
        const size_t written = fastlz_decompress(chunk, size, output.data() + unpacked, room);
        if (written == 0) return fail(message, "Decompress: Decompression error");
        unpacked += written;
      } else {
        return fail(message, "Decompress: Unknown chunk option");
      }
    }
    at += size;
  }
  if (unpacked == 0) return fail(message, "Decompress: Zero decompress length");
  if (unpacked != output.size()) return fail(message, "Decompress: Length mismatch");
  file = std::move(output);
  return 0;
}

int sixpack_read_igc(const uint8_t* data, size_t length, SixpackFlight& flight,
                     std::string& message, size_t message_capacity) {
  auto finish = [&](std::string text) {
    if (message_capacity == 0) {
      text.clear();
    } else if (text.size() >= message_capacity) {
      text.resize(message_capacity - 1);
    }
    message = std::move(text);
    return -1;
  };
  std::vector<uint8_t> file;
  std::string reason;
  if (sixpack_unpack(data, length, file, reason) != 0) return finish(reason);
  constexpr std::string_view kPrefix = "IGC decode: ";
  SixpackFlight read;
  std::string parser_message;
  const size_t parser_capacity =
      message_capacity > kPrefix.size() ? message_capacity - kPrefix.size() : 0;
  read.igc_text.assign(file.begin(), file.end());
  const int count = igc_read_buffer(read.igc_text.data(), read.igc_text.size(), read.points,
                                    read.serial, read.maker, parser_message, parser_capacity);
  if (count <= 0) return finish(std::string(kPrefix) + parser_message);
  flight = std::move(read);
  return count;
}

}  // namespace kestrix
