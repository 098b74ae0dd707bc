// The program's own IGC security record (the G line it writes) and its check.
//
// The record is a CRC-32 of the signed lines put through a mixing byte and a
// 64-bit permutation. It proves that a file is unchanged since this program
// wrote it with the same key; anyone who holds the key can make one, so it is
// an integrity check, not a proof of origin.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_dialogs.h"
#include "core/messages.h"

namespace kestrix {

// The mixing byte and the bit table (64 source-bit positions forming a
// permutation of 0..63). They live in the settings file; without a valid
// value there the program's built-in key is used.
struct IgcSecurityKey {
  uint8_t mixing_byte = 0;
  std::array<uint8_t, 64> bit_table{};
  friend bool operator==(const IgcSecurityKey&, const IgcSecurityKey&) = default;
};

// The setting names of the two values.
inline constexpr const char* kIgcSecurityMixSetting = "IgcSecurityMix";
inline constexpr const char* kIgcSecurityBitTableSetting = "IgcSecurityBitTable";

const IgcSecurityKey& igc_builtin_security_key();
// True when the table is a permutation of 0..63.
bool igc_security_key_valid(const IgcSecurityKey& key);
// The key in force: the settings' values when they form a valid key, else the built-in key.
IgcSecurityKey igc_security_key();

// The CRC register starts at all ones and is never inverted.
inline constexpr uint32_t kIgcCrcStart = 0xFFFFFFFFu;
// One byte step of the reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320).
uint32_t igc_crc32_step(uint32_t crc, uint8_t byte);
void igc_crc32_add_text(std::string_view text, uint32_t& crc);

// Permutes the block's 64 bits in place: bit j of output byte i takes source
// bit table[8 * i + j] (bit s is bit s % 8 of byte s / 8).
void igc_g_block_permute(std::array<uint8_t, 8>& block, const std::array<uint8_t, 64>& table);

// The 16 upper-case hexadecimal digits of the G record for a register that
// has taken every signed byte.
std::string igc_g_record_digits(uint32_t crc, const IgcSecurityKey& key);

enum class IgcVerifyResult {
  kPassed,    // "Security check PASSED"
  kNoRecord,  // "No security record"
  kFailed,    // "Security check FAILED"
};

// Checks the program's security record over the whole bytes of a file.
IgcVerifyResult igc_verify_text(std::string_view bytes, const IgcSecurityKey& key);
IgcVerifyResult igc_verify_text(std::string_view bytes);
// The result's box text.
const char* igc_verify_result_text(IgcVerifyResult result);

}  // namespace kestrix
