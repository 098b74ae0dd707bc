#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/tnc_track.h"
#include "read_checks.h"

// The pure reader of .tnc files (the text log the download parses too).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kestrix::fuzz::check_track_read(kestrix::tnc_parse_track(bytes, 3600));
  return 0;
}
