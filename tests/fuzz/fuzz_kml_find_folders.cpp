// Feeds arbitrary bytes to the logbook Folder finder. When it accepts a text,
// the span it gives must start at a Folder, end after a closing '>', and be
// whole elements: wrapped in a Document of its own it must be accepted again
// with the same span, which is what the logbook append relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/kml_logbook.h"
#include "formats/kml_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t first = 0, end = 0;
  const int result = kestrix::kml_find_folders(nullptr, text, first, end);
  if (result > 0 || result < -12) std::abort();
  if (result != 0) return 0;
  if (!(first < end && end <= size)) std::abort();
  const std::string_view span = text.substr(first, end - first);
  if (!span.starts_with("<Folder") || !span.ends_with(">")) std::abort();
  const std::string wrapped = "<Document>  " + std::string(span) + "\r\n</Document>\r\n";
  size_t first2 = 0, end2 = 0;
  if (kestrix::kml_find_folders(nullptr, wrapped, first2, end2) != 0) std::abort();
  if (first2 != 12 || end2 != 12 + span.size()) std::abort();
  return 0;
}
