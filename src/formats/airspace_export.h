// The airspace exports: GPX tracks (one track per airspace, the ceiling as
// elevation and the floor as depth) and a script for the web map API that
// draws each airspace as a coloured polygon with an information box.
//
// Names and altitude texts come from other people's files. In the GPX file
// they are XML-escaped; in the script every text is escaped for the place it
// lands in (a comment, a JavaScript string, HTML inside a JavaScript string),
// so no text can end a string, a comment or the page's script element.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/airspace.h"
#include "core/records.h"

namespace kestrix {

// What both exports need besides the list.
struct AirspaceExportInput {
  const AirspaceArray* airspaces = nullptr;
  std::vector<size_t> positions;  // the selected items, ascending; each below the list size
  uint32_t segment_error = 10;
  uint32_t time = 0;                       // TimeStamp seconds: the vertices' time, the GPX time
  WaypointArray* last_polyline = nullptr;  // receives the polyline of the last airspace written
};

// The whole GPX file; nullopt when an airspace gives no polyline.
std::optional<std::string> airspace_gpx_text(const AirspaceExportInput& input, int program_version);

// The whole map-API script; nullopt when an airspace gives no polyline. The
// airspaces are written by descending floor, then descending ceiling.
std::optional<std::string> airspace_map_api_text(const AirspaceExportInput& input);

// The order of the map-API export: `positions` sorted by descending floor_m,
// then descending ceiling_m, equal ones in their given order.
std::vector<size_t> airspace_map_api_order(const AirspaceArray& airspaces,
                                           std::vector<size_t> positions);

// The map API's encoded polyline of the vertices (1e-5 degree steps), with
// every backslash doubled so that it stays one single-quoted script string.
std::string map_api_encoded_path(const WaypointArray& vertices);

// Escapes for the places a text from a file goes into (XML: xml_escape_text).
// Inside a JavaScript string in either quotes, itself inside an HTML script
// element: backslash, quotes, '<', '>', control characters and the line
// separators become escape sequences; the string's value is the text itself.
std::string javascript_string_text(std::string_view text);
// HTML text (the information box): & < > " ' as entities, then made safe as
// a JavaScript string.
std::string javascript_html_text(std::string_view text);
// A line comment: '<' as "&lt", line breaks and control characters as blanks.
std::string javascript_comment_text(std::string_view text);

}  // namespace kestrix
