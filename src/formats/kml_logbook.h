// A pilot's logbook: a KML document of trip Folders (formats/kml_trip.h),
// one per flight, to which each saved flight is appended.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/messages.h"

namespace kestrix {

// Finds the trip Folders of a logbook text: `first` is the offset of the
// first Folder's '<', `end` the offset just after the closing '>' of the last
// Folder at the first Folder's level. 0; -1 memory; -2 no tag; -4 text before
// the first tag (other than a byte-order mark); -5 text before an opening
// tag; -6 more than 19 open elements; -7 a closing tag that does not match;
// -8 a closing tag with nothing open; -9 no Folder; -10 text after the last
// tag; -11 elements left open; -12 an unterminated tag.
int kml_find_folders(WindowHandle owner, std::string_view text, size_t& first, size_t& end);

// The whole text of a new logbook holding `trip`.
std::string kml_logbook_new_text(std::string_view trip);
// The whole text of a logbook that keeps the Folders of `existing` (between
// the offsets kml_find_folders gave) and appends `trip` behind them.
std::string kml_logbook_appended_text(std::string_view existing, size_t first, size_t end,
                                      std::string_view trip);

}  // namespace kestrix
