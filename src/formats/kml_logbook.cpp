#include "formats/kml_logbook.h"

#include <new>

#include "core/xml.h"
#include "formats/kml_trip.h"

namespace kestrix {

int kml_find_folders(WindowHandle /*owner*/, std::string_view text, size_t& first, size_t& end) {
  std::string copy;
  try {
    copy.assign(text);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  char* const base = copy.data();
  char* cursor = base;
  char* tag = nullptr;
  char* attributes = nullptr;
  char* text_before = nullptr;

  int result = xml_next_tag(cursor, tag, &attributes, &text_before);
  if (result == -1) return -2;
  if (!xml_text_before_is_bom(text_before)) return -4;
  if (result == -2) return -12;
  text_before = nullptr;  // the byte-order mark

  std::string_view stack[kXmlMaxOpenElements];
  int depth = 0;
  // The first Folder opened, at depth first_depth (its own level). Only a
  // Folder closed at that level under the same parent ends the span, so that
  // the span is always whole elements: a Folder nested in the last Folder
  // does not cut it short.
  int first_depth = -1;
  bool parent_closed = false;
  bool found_first = false;
  int folders = 0;
  size_t first_offset = 0;
  size_t end_offset = 0;
  bool have_tag = std::string_view(tag) != "?xml";

  for (;;) {
    if (have_tag) {
      const std::string_view name(tag);
      const size_t tag_offset = static_cast<size_t>(tag - base) - 1;
      if (name.starts_with('!')) {
        // comments and declarations are ignored
      } else if (name.starts_with('/')) {
        const std::string_view closing = name.substr(1);
        if (depth == 0) return -8;
        if (stack[depth - 1] != closing) return -7;
        if (closing == "Folder" && depth == first_depth && !parent_closed) {
          end_offset = static_cast<size_t>(cursor - base);
          ++folders;
        }
        if (first_depth >= 0 && depth == first_depth - 1) parent_closed = true;
        --depth;
      } else {
        if (text_before != nullptr) return -5;
        if (depth == kXmlMaxOpenElements) return -6;
        stack[depth++] = name;
        if (name == "Folder" && !found_first) {
          found_first = true;
          first_offset = tag_offset;
          first_depth = depth;
        }
        if (result == 1) {
          if (name == "Folder" && depth == first_depth && !parent_closed) {
            end_offset = static_cast<size_t>(cursor - base);
            ++folders;
          }
          --depth;
        }
      }
    }
    result = xml_next_tag(cursor, tag, &attributes, &text_before);
    if (result == -1) break;
    if (result == -2) return -12;
    have_tag = true;
  }
  if (depth != 0) return -11;
  if (text_before != nullptr) return -10;
  if (folders == 0 || end_offset <= first_offset) return -9;
  first = first_offset;
  end = end_offset;
  return 0;
}

std::string kml_logbook_new_text(std::string_view trip) {
  std::string text;
  text.reserve(kKmlDocumentHead.size() + trip.size() + kKmlDocumentTail.size());
  text.append(kKmlDocumentHead).append(trip).append(kKmlDocumentTail);
  return text;
}

std::string kml_logbook_appended_text(std::string_view existing, size_t first, size_t end,
                                      std::string_view trip) {
  std::string text;
  text.append(kKmlDocumentHead)
      .append("  ")
      .append(existing.substr(first, end - first))
      .append("\r\n")
      .append(trip)
      .append(kKmlDocumentTail);
  return text;
}

}  // namespace kestrix
