#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/dat_track.h"
#include "read_checks.h"

// The pure reader: no box, no state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kestrix::fuzz::check_track_read(kestrix::dat_parse_track(bytes));
  return 0;
}
