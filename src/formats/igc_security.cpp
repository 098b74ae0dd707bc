#include "formats/igc_security.h"

namespace kestrix {
namespace {

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

constexpr IgcSecurityKey kBuiltinKey = {
    0x3B,
    {21, 25, 51, 42, 58, 56, 22, 57, 37, 11, 62, 46, 38, 14, 34, 1,  24, 40, 12, 44, 49, 6,
     60, 45, 29, 30, 35, 53, 47, 54, 32, 41, 43, 2,  33, 7,  10, 9,  61, 16, 20, 31, 19, 48,
     8,  55, 52, 0,  36, 27, 18, 3,  17, 15, 28, 50, 23, 39, 26, 63, 4,  13, 5,  59},
};

}  // namespace

const IgcSecurityKey& igc_builtin_security_key() {
  return kBuiltinKey;
}

bool igc_security_key_valid(const IgcSecurityKey& key) {
  uint64_t seen = 0;
  for (uint8_t s : key.bit_table) {
    if (s > 63) return false;
    seen |= uint64_t{1} << s;
  }
  return seen == ~uint64_t{0};
}

uint32_t igc_crc32_step(uint32_t crc, uint8_t byte) {
  return (crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFF];
}

void igc_crc32_add_text(std::string_view text, uint32_t& crc) {
  for (char c : text) crc = igc_crc32_step(crc, static_cast<uint8_t>(c));
}

void igc_g_block_permute(std::array<uint8_t, 8>& block, const std::array<uint8_t, 64>& table) {
  std::array<uint8_t, 8> out{};
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      const unsigned s = table[8 * i + j] & 63u;
      if ((block[s / 8] >> (s % 8)) & 1u) out[i] |= static_cast<uint8_t>(1u << j);
    }
  }
  block = out;
}

std::string igc_g_record_digits(uint32_t crc, const IgcSecurityKey& key) {
  const uint32_t v = igc_crc32_step(crc, key.mixing_byte);
  uint32_t w = kIgcCrcStart;
  for (int shift = 24; shift >= 0; shift -= 8) {
    w = igc_crc32_step(w, static_cast<uint8_t>(v >> shift));
  }
  for (int i = 0; i < 4; ++i) w = igc_crc32_step(w, key.mixing_byte);
  std::array<uint8_t, 8> block{};
  for (int i = 0; i < 4; ++i) {
    block[i] = static_cast<uint8_t>(v >> (8 * i));
    block[4 + i] = static_cast<uint8_t>(w >> (8 * i));
  }
  igc_g_block_permute(block, key.bit_table);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  for (int i = 7; i >= 0; --i) {
    digits += kHex[block[i] >> 4];
    digits += kHex[block[i] & 0x0F];
  }
  return digits;
}

IgcVerifyResult igc_verify_text(std::string_view bytes, const IgcSecurityKey& key) {
  uint32_t crc = kIgcCrcStart;
  size_t pos = 0;
  const size_t size = bytes.size();
  const auto at = [&](size_t i) { return i < size ? bytes[i] : '\0'; };
  for (;;) {
    if (pos >= size) return IgcVerifyResult::kNoRecord;
    const char first = bytes[pos];
    const char second = at(pos + 1);
    const bool signed_line = first == 'A' || first == 'B' || first == 'C' || first == 'I' ||
                             (first == 'H' && second == 'F') || (first == 'L' && second == 'X');
    if (signed_line) {
      const size_t end = bytes.find('\n', pos);
      if (end == std::string_view::npos) return IgcVerifyResult::kFailed;
      igc_crc32_add_text(bytes.substr(pos, end + 1 - pos), crc);
      pos = end + 1;
    } else if (first == 'H' || first == 'L') {
      // Lines such as HP or LPLT may be added by the pilot after signing.
      const size_t end = bytes.find_first_of("\r\n", pos);
      if (end == std::string_view::npos) return IgcVerifyResult::kFailed;
      pos = end;
      while (pos < size && (bytes[pos] == '\r' || bytes[pos] == '\n')) ++pos;
    } else if (first == 'G') {
      const std::string expected = igc_g_record_digits(crc, key);
      if (bytes.substr(pos + 1, 16) != expected) return IgcVerifyResult::kFailed;
      pos += 17;
      while (pos < size && (bytes[pos] == '\r' || bytes[pos] == '\n')) ++pos;
      return pos == size ? IgcVerifyResult::kPassed : IgcVerifyResult::kFailed;
    } else {
      return IgcVerifyResult::kFailed;
    }
  }
}

IgcVerifyResult igc_verify_text(std::string_view bytes) {
  return igc_verify_text(bytes, igc_security_key());
}

const char* igc_verify_result_text(IgcVerifyResult result) {
  switch (result) {
    case IgcVerifyResult::kPassed:
      return "Security check PASSED";
    case IgcVerifyResult::kNoRecord:
      return "No security record";
    case IgcVerifyResult::kFailed:
      break;
  }
  return "Security check FAILED";
}

}  // namespace kestrix
