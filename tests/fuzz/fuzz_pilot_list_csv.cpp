#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/pilot_list.h"
#include "read_checks.h"

// The CSV pilot-list reader, and the whole-file dispatch, on any bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  kestrix::fuzz::check_read(kestrix::pilot_list_parse_csv(input));
  kestrix::fuzz::check_read(kestrix::pilot_list_parse(input));
  return 0;
}
