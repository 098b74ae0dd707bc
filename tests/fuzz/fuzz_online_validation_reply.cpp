// Replies of the validation service: the verdict of any bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "network/online_validation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  std::string message;
  const int passed = kestrix::online_validation_check_reply(reply, message);
  if (passed != 0 && passed != 1) __builtin_trap();
  if (message.empty() || message.size() > 4 * kestrix::kOnlineValidationMessageChars)
    __builtin_trap();
  // Only the one verdict passes.
  if (passed == 1 && message != "Response is IGC_PASSED") __builtin_trap();
  return 0;
}
