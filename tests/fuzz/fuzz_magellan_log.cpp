#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/magellan_log.h"

// Without a message-box handler every error box answers at once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kestrix::TrackLog t;
  int32_t s, u;
  kestrix::magellan_read_track(nullptr, text, t, s, u);
  return 0;
}
