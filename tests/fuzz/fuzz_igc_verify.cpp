// Feeds arbitrary bytes to the security-record check; a file that passes must
// fail once a byte is added after its security record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/igc_security.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kestrix::IgcSecurityKey& key = kestrix::igc_builtin_security_key();
  const kestrix::IgcVerifyResult result = kestrix::igc_verify_text(text, key);
  if (result == kestrix::IgcVerifyResult::kPassed) {
    std::string changed(text);
    changed += 'X';
    if (kestrix::igc_verify_text(changed, key) != kestrix::IgcVerifyResult::kFailed) std::abort();
  }
  return 0;
}
