// The facts taken from an instrument's own IGC text (maker, serial, first fix).
#include <cstddef>
#include <cstdint>

#include "drivers/driver_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrix::GpsJob job;
  kestrix::RawIgcBuffer buffer;
  buffer.append(std::string_view(reinterpret_cast<const char*>(data), size));
  buffer.keep_in_job(job, 1, true);
  return 0;
}
