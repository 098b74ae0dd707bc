// XML files: the tag scanner, the element walk with its structure messages,
// and the attribute readers on every attribute text found.
#include <cstdint>
#include <string>

#include "core/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.push_back('\0');
  std::string second = text;

  char* cursor = text.data();
  for (int guard = 0; guard <= static_cast<int>(size) + 1; ++guard) {
    char* tag = nullptr;
    char* attributes = nullptr;
    char* before = nullptr;
    const int r = kestrix::xml_next_tag(cursor, tag, &attributes, &before);
    if (r < 0) break;
    if (attributes != nullptr) {
      std::string s;
      int32_t i;
      double d;
      kestrix::xml_attr_string(attributes, "name", s, 32);
      kestrix::xml_attr_int(attributes, "id", i);
      kestrix::xml_attr_double(attributes, "lat", d);
      kestrix::xml_collapse_whitespace(attributes);
    }
    if (before != nullptr) {
      int zone;
      kestrix::parse_iso8601_time(before, zone);
    }
  }

  kestrix::XmlElementWalk walk(second.data());
  kestrix::XmlEvent event;
  std::string error;
  for (int guard = 0; guard <= static_cast<int>(size) + 1; ++guard) {
    if (walk.next(event, error) != 0 || event.kind == kestrix::XmlEvent::kEnd) break;
    if (walk.depth() > kestrix::kXmlMaxOpenElements) __builtin_trap();
  }
  return 0;
}
