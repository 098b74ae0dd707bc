// Feeds arbitrary instrument and description texts to the trip Folder writer
// (the instrument's identity comes from the device, the description from the
// person). Whatever they hold, the Folder must stay one whole element that
// the logbook reader finds again, and the instrument value must not end its
// attribute early.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding.h"
#include "formats/kml_logbook.h"
#include "formats/kml_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string instrument = input.substr(0, split);
  const std::string description = split == std::string::npos ? "" : input.substr(split + 1);

  std::vector<kestrix::TrackPoint> points(6);
  for (size_t i = 0; i < points.size(); ++i) {
    points[i].time.seconds = 1000000000 + static_cast<uint32_t>(i);
    points[i].position.latitude = 550000000 + static_cast<int32_t>(i) * 1000;
    points[i].position.longitude = 100000000;
  }
  kestrix::FlightAnalysis analysis;
  analysis.points = points.data();
  analysis.point_count = static_cast<int32_t>(points.size());
  analysis.signed_ = 1;

  kestrix::TextBuffer buffer;
  if (kestrix::text_buffer_init(buffer, 64) != 0) return 0;
  const int result = kestrix::kml_write_trip_folder(buffer, analysis, description.c_str(),
                                                    instrument.c_str(), "FuzzSaltFuzzSalt!");
  // The description stops at its first NUL, like the C text it is.
  const std::string_view written_description(description.c_str());
  if (result == -2) {
    if (kestrix::utf8_is_valid(written_description) || buffer.data) std::abort();
    return 0;
  }
  if (result != 0) std::abort();
  const std::string folder(kestrix::text_buffer_text(buffer));
  kestrix::text_buffer_free(buffer);
  if (!kestrix::utf8_is_valid(folder)) std::abort();

  const std::string document =
      std::string(kestrix::kKmlDocumentHead) + folder + std::string(kestrix::kKmlDocumentTail);
  size_t first = 0, end = 0;
  if (kestrix::kml_find_folders(nullptr, document, first, end) != 0) std::abort();
  if (document.substr(first, end - first) + "\r\n" != folder.substr(2)) std::abort();

  // The attribute of the track, not a look-alike inside the description.
  const size_t at = folder.find("instrument=\"", folder.rfind("type=\"track\""));
  if (at != std::string::npos) {
    const size_t value = at + 12;
    const size_t close = folder.find('"', value);
    const bool attribute_ends =
        close != std::string::npos && (folder.compare(close, 19, "\"\r\n                ") == 0 ||
                                       folder.compare(close, 4, "\">\r\n") == 0);
    if (!attribute_ends) std::abort();
    if (folder.substr(value, close - value).find_first_of("<>") != std::string::npos) std::abort();
  }
  return 0;
}
