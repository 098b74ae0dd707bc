#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/magellan_log.h"

namespace {

// A failed read holds no record; a read track starts a segment.
template <class Read>
void check(const Read& read) {
  if (read.failed() && !read.records.empty()) __builtin_trap();
}

void check_track(const kestrix::TrackRead& read) {
  check(read);
  if (!read.records.empty() && (read.records[0].flags & kestrix::TRACK_POINT_SEGMENT_START) == 0) {
    __builtin_trap();
  }
}

}  // namespace

// The pure readers: no box, no state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_track(kestrix::magellan_parse_track(bytes));
  return 0;
}
