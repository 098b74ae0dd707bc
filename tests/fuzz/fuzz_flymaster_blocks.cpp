// Flymaster flight memory: the same bytes as a format-2 log (points and
// task) and as a format-4 log rebuilt into IGC text, which our IGC reader
// must then read without fault.
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/flymaster/flymaster_formats.h"
#include "formats/igc_reader.h"

namespace {

// The checksum the fuzzer would rarely hit: made right for the blocks, so
// that the record walk is reached.
std::string with_checksum(const uint8_t* data, size_t size, size_t tail) {
  size_t blocks = (size / 4096) * 4096;
  std::string log(reinterpret_cast<const char*>(data), blocks);
  uint8_t sum[8] = {};
  for (size_t i = 0; i < blocks; ++i) sum[i % 8] ^= static_cast<uint8_t>(log[i]);
  log.append(reinterpret_cast<const char*>(sum), 8);
  log.append(tail > 8 ? tail - 8 : 0, '\x5A');
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  for (int fixed = 0; fixed < 2; ++fixed) {
    std::string two = fixed ? with_checksum(data, size, 8)
                            : std::string(reinterpret_cast<const char*>(data), size);
    kestrix::TrackLog points;
    std::unique_ptr<kestrix::TaskDeclaration> task;
    std::string error;
    const auto* bytes = reinterpret_cast<const uint8_t*>(two.data());
    if (kestrix::flymaster_parse_format2_log(bytes, two.size(), 1, points, task, error) == 0) {
      if (points.empty()) __builtin_trap();
      if (task && task->points.size() < 3) __builtin_trap();
    }

    std::string four = fixed ? with_checksum(data, size, 42)
                             : std::string(reinterpret_cast<const char*>(data), size);
    std::string text;
    bytes = reinterpret_cast<const uint8_t*>(four.data());
    if (kestrix::flymaster_format4_to_igc(bytes, four.size(), 7, text, error) == 0) {
      // Every B record keeps its fixed width.
      size_t at = 0;
      while ((at = text.find("\nB", at)) != std::string::npos) {
        size_t end = text.find("\r\n", at + 1);
        if (end == std::string::npos || end - at - 1 != 35) __builtin_trap();
        at = end;
      }
      kestrix::TrackLog read;
      std::string serial, maker, igc_error;
      kestrix::igc_read_buffer(text.data(), text.size(), read, serial, maker, igc_error);
    }
  }
  return 0;
}
