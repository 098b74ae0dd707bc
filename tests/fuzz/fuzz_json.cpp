// Replies of the online validation: the JSON helpers on any bytes.
#include <cstdint>
#include <string>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.push_back('\0');
  std::string second = text;

  size_t p = 0;
  for (int guard = 0; guard <= static_cast<int>(size) + 1 && p < size; ++guard) {
    const size_t before = p;
    if (kestrix::json_skip_value(text.c_str(), p) == 0) {
      if (p != before) __builtin_trap();  // a failure leaves the position alone
      if (kestrix::json_skip_blanks(text.c_str(), p) == '\0') break;
    }
    if (p > size) __builtin_trap();
  }

  size_t q = 0;
  for (int guard = 0; guard <= static_cast<int>(size) + 1 && q < size; ++guard) {
    const auto s = kestrix::json_read_string(second.data(), q, 1);
    if (!s) {
      if (kestrix::json_skip_blanks(second.data(), q) == '\0') break;
    }
    if (q > size) __builtin_trap();
  }
  return 0;
}
