#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/pilot_list.h"
#include "read_checks.h"

// The competition database pilot-list reader on any bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string text = input;
  kestrix::fuzz::check_read(kestrix::pilot_list_parse_fsdb(text.data()));
  return 0;
}
