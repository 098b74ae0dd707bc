// Instrument sentences: the checksum check and the in-place split, then the
// field parsers a driver applies to the fields.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/text_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string sentence(reinterpret_cast<const char*>(data), size);
  std::string copy = sentence;
  std::vector<std::string_view> fields;
  const int n = kestrix::nmea_check_and_split(sentence, fields, 24);
  if (n > 24 || (n >= 0 && static_cast<size_t>(n) != fields.size())) __builtin_trap();
  for (std::string_view f : fields) {
    double d;
    int32_t i;
    kestrix::parse_ddmm_mmm_hemisphere(f, 1, d);
    kestrix::parse_ddmm_mmm(f, d);
    kestrix::parse_decimal_number(f, d);
    kestrix::parse_signed_int(f, i);
  }
  // The raw form with fewer positions than fields.
  copy.push_back('\0');
  char* positions[3];
  const int m = kestrix::nmea_check_and_split(copy.data(), positions, 3);
  if (m > 3) __builtin_trap();
  for (int k = 0; k < m; ++k) (void)std::strlen(positions[k]);
  return 0;
}
