#include "formats/airspace_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/geodesy.h"
#include "core/number_format.h"
#include "core/timebase.h"
#include "core/xml.h"
#include "formats/airspace_geometry.h"

namespace kestrix {

namespace {

constexpr double kRadiansToDegrees = 57.29577951308;
constexpr double kFeetToMetres = 0.3048;
constexpr const char* kGarminExtensions = "http://www.garmin.com/xmlschemas/GpxExtensions/v3";

struct Degrees {
  double latitude = 0;
  double longitude = 0;
};

Degrees degrees_of(const Waypoint& vertex) {
  GeoRad radians;
  semicircles_to_radians(vertex.position, radians);
  return {radians.latitude * kRadiansToDegrees, radians.longitude * kRadiansToDegrees};
}

struct Bounds {
  // Start values as the GPX head writes them without any vertex.
  double min_latitude = 3 * kRadiansToDegrees;
  double min_longitude = 3 * kRadiansToDegrees;
  double max_latitude = -3 * kRadiansToDegrees;
  double max_longitude = -3 * kRadiansToDegrees;
  void add(const Degrees& d) {
    min_latitude = std::min(min_latitude, d.latitude);
    min_longitude = std::min(min_longitude, d.longitude);
    max_latitude = std::max(max_latitude, d.latitude);
    max_longitude = std::max(max_longitude, d.longitude);
  }
};

std::string f6(double value) {
  return format_fixed(value, 6);
}

std::string hex6(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", value);
  return text;
}

// A code point from UTF-8 text at `i` (moved behind it); the text is valid UTF-8.
uint32_t next_code_point(std::string_view text, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(text[i++]);
  if (c < 0x80) return c;
  int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  uint32_t value = c & (0x3F >> more);
  while (more-- > 0 && i < text.size()) {
    value = (value << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  return value;
}

bool is_line_separator(uint32_t code_point) {
  return code_point == 0x2028 || code_point == 0x2029 || code_point == 0x85;
}

// The polyline of `airspace`, keeping the last one for the caller.
std::optional<WaypointArray> polyline_of(const AirspaceExportInput& input, size_t position) {
  std::optional<WaypointArray> polyline = ctr_polyline(
      (*input.airspaces)[position], static_cast<int>(position), input.segment_error, input.time);
  if (polyline && input.last_polyline) *input.last_polyline = *polyline;
  return polyline;
}

int feet_of(double metres) {
  return static_cast<int>(std::lround(metres / kFeetToMetres));
}

// A name as the map export shows it: apostrophes dropped.
std::string without_apostrophes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\'') out.push_back(c);
  }
  return out;
}

}  // namespace

namespace {

// Each character of a UTF-8 text, as its code point and its bytes, through
// `put`, which appends what the character becomes.
template <class Put>
std::string each_character(std::string_view text, Put put) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const uint32_t cp = next_code_point(text, i);
    put(out, cp, text.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::string javascript_string_text(std::string_view text) {
  return each_character(text, [](std::string& out, uint32_t cp, std::string_view bytes) {
    char escape[16];
    if (cp == '\\' || cp == '\'' || cp == '"' || cp == '<' || cp == '>' || cp < 0x20 ||
        cp == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02X", cp);
      out += escape;
    } else if (is_line_separator(cp)) {
      std::snprintf(escape, sizeof escape, "\\u%04X", cp);
      out += escape;
    } else {
      out.append(bytes);
    }
  });
}

std::string javascript_html_text(std::string_view text) {
  return javascript_string_text(xml_escape_text(text));
}

std::string javascript_comment_text(std::string_view text) {
  return each_character(text, [](std::string& out, uint32_t cp, std::string_view bytes) {
    if (cp == '<') {
      out += "&lt";
    } else if (cp < 0x20 || cp == 0x7F || is_line_separator(cp)) {
      out.push_back(' ');
    } else {
      out.append(bytes);
    }
  });
}

std::optional<std::string> airspace_gpx_text(const AirspaceExportInput& input,
                                             int program_version) {
  SystemTime now;
  TimeStamp stamp;
  stamp.seconds = input.time;
  timestamp_to_systemtime(stamp, now);
  std::string head;
  head += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  head += "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"\r\n";
  head += "     creator=\"Kestrix " + std::to_string(program_version / 100) + "." +
          format_int(program_version % 100, 2, true) + "\"\r\n";
  head += "     version=\"1.1\"\r\n";
  head += "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n";
  head +=
      "     xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
      "http://www.topografix.com/GPX/1/1/gpx.xsd\">\r\n";
  head += "\r\n  <metadata>\r\n";
  head += "    <link href=\"https://kestrix.invalid/\">\r\n";
  head += "      <text>Kestrix, flight logs for pilots and the flight-log web service</text>\r\n";
  head += "    </link>\r\n";
  head += "    <time>" + std::to_string(now.year) + "-" + format_int(now.month, 2, true) + "-" +
          format_int(now.day, 2, true) + "T" + format_int(now.hour, 2, true) + ":" +
          format_int(now.minute, 2, true) + ":" + format_int(now.second, 2, true) + "Z</time>\r\n";

  std::string body;
  body.reserve(10000);
  Bounds bounds;
  for (size_t position : input.positions) {
    const AirspaceRecord& airspace = (*input.airspaces)[position];
    const std::optional<WaypointArray> polyline = polyline_of(input, position);
    if (!polyline) return std::nullopt;
    body += "\r\n  <trk>\r\n";
    body += "    <name>" + xml_escape_text(airspace.name) + "</name>\r\n";
    body += "    <extensions>\r\n";
    body += std::string("      <gpxx:TrackExtension xmlns:gpxx=\"") + kGarminExtensions + "\">\r\n";
    body += "        <gpxx:DisplayColor>Transparent</gpxx:DisplayColor>\r\n";
    body += "      </gpxx:TrackExtension>\r\n";
    body += "    </extensions>\r\n";
    body += "    <trkseg>\r\n";
    // The airspace's own decoded heights (GND 0, a flight level in metres).
    const std::string elevation = f6(airspace.ceiling_m);
    const std::string depth = f6(airspace.floor_m);
    for (const Waypoint& vertex : *polyline) {
      const Degrees d = degrees_of(vertex);
      bounds.add(d);
      body += "      <trkpt lat=\"" + f6(d.latitude) + "\" lon=\"" + f6(d.longitude) + "\">\r\n";
      body += "        <ele>" + elevation + "</ele>\r\n";
      body += "        <extensions>\r\n";
      body += std::string("          <gpxx:TrackPointExtension xmlns:gpxx=\"") + kGarminExtensions +
              "\">\r\n";
      body += "            <gpxx:Depth>" + depth + "</gpxx:Depth>\r\n";
      body += "          </gpxx:TrackPointExtension>\r\n";
      body += "        </extensions>\r\n";
      body += "      </trkpt>\r\n";
    }
    body += "    </trkseg>\r\n";
    body += "  </trk>\r\n";
  }
  body += "\r\n</gpx>\r\n";

  head += "    <bounds maxlat=\"" + f6(bounds.max_latitude) + "\" maxlon=\"" +
          f6(bounds.max_longitude) + "\" minlat=\"" + f6(bounds.min_latitude) + "\" minlon=\"" +
          f6(bounds.min_longitude) + "\"/>\r\n";
  head += "  </metadata>\r\n";
  return head + body;
}

std::vector<size_t> airspace_map_api_order(const AirspaceArray& airspaces,
                                           std::vector<size_t> positions) {
  std::stable_sort(positions.begin(), positions.end(), [&](size_t a, size_t b) {
    const AirspaceRecord& x = airspaces[a];
    const AirspaceRecord& y = airspaces[b];
    if (x.floor_m != y.floor_m) return x.floor_m > y.floor_m;
    return x.ceiling_m > y.ceiling_m;
  });
  return positions;
}

std::string map_api_encoded_path(const WaypointArray& vertices) {
  std::string out;
  const auto put = [&](int64_t value) {
    uint64_t v =
        value < 0 ? ~(static_cast<uint64_t>(value) << 1) : static_cast<uint64_t>(value) << 1;
    while (v >= 0x20) {
      out.push_back(static_cast<char>((0x20 | (v & 0x1F)) + 63));
      v >>= 5;
    }
    const char last = static_cast<char>(v + 63);
    out.push_back(last);
    if (last == '\\') out.push_back('\\');
  };
  int64_t previous_latitude = 0, previous_longitude = 0;
  for (const Waypoint& vertex : vertices) {
    const Degrees d = degrees_of(vertex);
    // The differences of the rounded values, so that rounding errors do not add up.
    const int64_t latitude = std::llround(d.latitude * 1e5);
    const int64_t longitude = std::llround(d.longitude * 1e5);
    put(latitude - previous_latitude);
    put(longitude - previous_longitude);
    previous_latitude = latitude;
    previous_longitude = longitude;
  }
  return out;
}

std::optional<std::string> airspace_map_api_text(const AirspaceExportInput& input) {
  std::string out;
  out.reserve(10000);
  static constexpr const char* kClassLabels[] = {
      "A:   ", "B:   ", "C:   ", "D:   ", "E:   ", "P:   ", "Q:   ",
      "R:   ", "W:   ", "CTR: ", "CTZ: ", "GP:  ", "?:   "};
  for (int c = 0; c <= AIRSPACE_CLASS_OTHER; ++c) {
    out += std::string("// Airspace ") + kClassLabels[c] + "Fillcolor #" + hex6(0x00FF00 + c) +
           ", strokeColor #" + hex6(0xFF0000 + c) + ", fillOpacity: 0." + std::to_string(10 + c) +
           "\r\n";
  }
  out += "\r\n";
  const std::vector<size_t> order = airspace_map_api_order(*input.airspaces, input.positions);
  for (size_t position : order) {
    const AirspaceRecord& airspace = (*input.airspaces)[position];
    const std::optional<WaypointArray> polyline = polyline_of(input, position);
    if (!polyline) return std::nullopt;
    Bounds bounds;
    for (const Waypoint& vertex : *polyline) bounds.add(degrees_of(vertex));
    const std::string name = without_apostrophes(airspace.name);
    const int code = airspace.class_code;
    out += "// " + javascript_comment_text(name) + " " +
           javascript_comment_text(airspace.ceiling_text) + " - " +
           javascript_comment_text(airspace.floor_text) + "\r\n";
    out += "// CLASS " + javascript_comment_text(airspace.class_text) + "\r\n";
    out += "var polygon = new google.maps.Polygon({\r\n";
    out += "path: google.maps.geometry.encoding.decodePath('" + map_api_encoded_path(*polyline) +
           "'),\r\n";
    out += "map: map, strokeColor: \"#" + hex6(0xFF0000 + code) +
           "\", strokeOpacity: 0.5, strokeWeight: 1, fillColor: \"#" + hex6(0x00FF00 + code) +
           "\", fillOpacity: 0." + format_int(10 + code, 2, true) + "});\r\n";
    out += "polygon.bounds  = new google.maps.LatLngBounds(new google.maps.LatLng(" +
           f6(bounds.min_latitude) + ", " + f6(bounds.min_longitude) +
           "), new google.maps.LatLng(" + f6(bounds.max_latitude) + ", " +
           f6(bounds.max_longitude) + "));\r\n";
    out += "polygon.altLow  = " + std::to_string(feet_of(airspace.floor_m)) + ";\r\n";
    out += "polygon.altHigh = " + std::to_string(feet_of(airspace.ceiling_m)) + ";\r\n";
    out += "attachPolygonInfoBox(polygon, infoBox, '" + javascript_html_text(name) +
           "<br />Class " + javascript_html_text(airspace.class_text) + "<br />Upper:&nbsp; " +
           javascript_html_text(airspace.ceiling_text) + "<br />Lower:&nbsp; " +
           javascript_html_text(airspace.floor_text) + "');\r\n";
    out += "polygon.airspaceClass=\"" + javascript_string_text(airspace.class_text) + "\";\r\n";
    out += "polygons.push(polygon);\r\n\r\n";
  }
  return out;
}

}  // namespace kestrix
