#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/airspace_geometry.h"
#include "formats/openair_reader.h"
#include "formats/openair_writer.h"

// Every text the reader accepts is written back and must read back to as
// many airspaces; the first outlines also become polylines.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kestrix::OpenAirParse out;
  const int count = kestrix::openair_parse_text(text, out);
  if (count <= 0) return 0;
  for (kestrix::AirspaceRecord& airspace : out.airspaces) airspace.selected = 1;
  kestrix::OpenAirParse again;
  if (kestrix::openair_parse_text(kestrix::openair_write_text(out.airspaces), again) != count) {
    __builtin_trap();
  }
  for (size_t i = 0; i < out.airspaces.size() && i < 8; ++i) {
    kestrix::ctr_polyline(out.airspaces[i], static_cast<int>(i), 10, 0);
  }
  return 0;
}
