#include "core/airspace.h"

#include <array>
#include <cctype>

namespace kestrix {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

AirspaceClass airspace_class_from_text(std::string_view class_text) {
  static constexpr std::array<std::string_view, 12> kNames = {"A", "B", "C", "D",   "E",   "P",
                                                              "Q", "R", "W", "CTR", "CTZ", "GP"};
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (equal_ignoring_case(class_text, kNames[i])) return static_cast<AirspaceClass>(i);
  }
  return AIRSPACE_CLASS_OTHER;
}

}  // namespace kestrix
