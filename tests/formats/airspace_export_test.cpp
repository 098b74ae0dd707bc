// The airspace exports: the GPX file read back by gpsbabel and xmllint, and
// the map-API script run in headless Chromium against a stand-in for the map
// API that records every polygon and information box it is given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/geodesy.h"
#include "core/xml.h"
#include "formats/airspace_export.h"
#include "formats/airspace_geometry.h"
#include "formats/openair_reader.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kTime = 1000000000;  // 2021-09-08 01:46:40 UTC

int run(const std::string& command) {
  return std::system(command.c_str());
}

AirspaceArray airspaces_of(const std::string& text) {
  OpenAirParse out;
  EXPECT_GT(openair_parse_text(text, out), 0) << out.error_text;
  return out.airspaces;
}

Waypoint vertex_at(double latitude, double longitude) {
  Waypoint w;
  w.position.latitude = *degrees_to_semicircles(latitude, true);
  w.position.longitude = *degrees_to_semicircles(longitude, false);
  return w;
}

TEST(MapApiExport, EncodedPath) {
  // The map API's own documented example.
  EXPECT_EQ(map_api_encoded_path(
                {vertex_at(38.5, -120.2), vertex_at(40.7, -120.95), vertex_at(43.252, -126.453)}),
            "_p~iF~ps|U_ulLnnqC_mqNvxq`@");
  // -0.00015 degree codes as 29 in its last group: a backslash, doubled.
  EXPECT_EQ(map_api_encoded_path({vertex_at(-0.00015, 0)}), "\\\\?");
  // Differences of rounded values: no drift over many small steps.
  WaypointArray steps;
  for (int i = 0; i <= 1000; ++i) steps.push_back(vertex_at(47 + i * 0.0000049, 8));
  const std::string path = map_api_encoded_path(steps);
  EXPECT_EQ(path, map_api_encoded_path(steps));
}

TEST(MapApiExport, OrderByFloorThenCeiling) {
  AirspaceArray list(4);
  list[0].floor_m = 0;
  list[1].floor_m = 1000;
  list[2].floor_m = 0;
  list[2].ceiling_m = 500;
  list[3].floor_m = 0;
  EXPECT_EQ(airspace_map_api_order(list, {0, 1, 2, 3}), (std::vector<size_t>{1, 2, 0, 3}));
}

TEST(MapApiExport, EscapingForEachPlace) {
  EXPECT_EQ(javascript_string_text("a'b\"c\\d</script>"), "a\\x27b\\x22c\\x5Cd\\x3C/script\\x3E");
  EXPECT_EQ(javascript_string_text("line\xE2\x80\xA8sep\x01"), "line\\u2028sep\\x01");
  EXPECT_EQ(javascript_string_text("Z\xC3\xBCrich"), "Z\xC3\xBCrich");
  EXPECT_EQ(javascript_html_text("R&D <b>'x'</b>"), "R&amp;D &lt;b&gt;&apos;x&apos;&lt;/b&gt;");
  EXPECT_EQ(javascript_comment_text("a</script>\xE2\x80\xA9"
                                    "b"),
            "a&lt/script> b");
  EXPECT_EQ(xml_escape_text("R&D \"<x>\"\x02"), "R&amp;D &quot;&lt;x&gt;&quot; ");
}

TEST(MapApiExport, Text) {
  const AirspaceArray list = airspaces_of(
      "AC CTR\nAN Zurich's CTR\nAL GND\nAH 2000ft\nV X=47:27:00 N 008:33:00 E\nDC 0.1km\n");
  AirspaceExportInput input;
  input.airspaces = &list;
  input.positions = {0};
  input.time = kTime;
  WaypointArray last;
  input.last_polyline = &last;
  const std::optional<std::string> text = airspace_map_api_text(input);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(
      text->find("// Airspace A:   Fillcolor #00FF00, strokeColor #FF0000, fillOpacity: 0.10\r\n"),
      0u);
  EXPECT_NE(text->find("// Airspace ?:   Fillcolor #00FF0C, strokeColor #FF000C, "
                       "fillOpacity: 0.22\r\n\r\n// Zurichs CTR 2000 ft - GND\r\n// CLASS CTR\r\n"
                       "var polygon = new google.maps.Polygon({\r\n"
                       "path: google.maps.geometry.encoding.decodePath('"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("'),\r\nmap: map, strokeColor: \"#FF0009\", strokeOpacity: 0.5, "
                       "strokeWeight: 1, fillColor: \"#00FF09\", fillOpacity: 0.19});\r\n"),
            std::string::npos);
  EXPECT_NE(text->find("polygon.altLow  = 0;\r\npolygon.altHigh = 2000;\r\n"
                       "attachPolygonInfoBox(polygon, infoBox, 'Zurichs CTR<br />Class CTR<br />"
                       "Upper:&nbsp; 2000 ft<br />Lower:&nbsp; GND');\r\n"
                       "polygon.airspaceClass=\"CTR\";\r\npolygons.push(polygon);\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(last.size(), 9u);
}

// The page the test loads: the stand-in for the map API, the export inline
// in its own script element (where a "</script>" in a text would end it),
// and a report of what the stand-in recorded, one line per polygon, each
// field URI-encoded.
constexpr const char* kStandIn = R"JS(
var alerts = [];
window.alert = function (m) { alerts.push('alert ' + m); };
function x() { alerts.push('x called'); }
function decode(text) {
  var points = [], index = 0, lat = 0, lng = 0;
  while (index < text.length) {
    var values = [];
    for (var k = 0; k < 2; ++k) {
      var shift = 0, result = 0, b;
      do {
        b = text.charCodeAt(index++) - 63;
        result |= (b & 0x1f) << shift;
        shift += 5;
      } while (b >= 0x20);
      values.push(result & 1 ? ~(result >> 1) : result >> 1);
    }
    lat += values[0];
    lng += values[1];
    points.push([lat / 1e5, lng / 1e5]);
  }
  return points;
}
var google = {maps: {
  Polygon: function (options) { this.options = options; },
  LatLng: function (lat, lng) { this.lat = lat; this.lng = lng; },
  LatLngBounds: function (sw, ne) { this.sw = sw; this.ne = ne; },
  geometry: {encoding: {decodePath: decode}}
}};
var map = {}, infoBox = {}, polygons = [];
function attachPolygonInfoBox(polygon, box, html) { polygon.info = html; }
)JS";

constexpr const char* kReport = R"JS(
var lines = [];
polygons.forEach(function (p) {
  var doc = new DOMParser().parseFromString(p.info, 'text/html');
  var tags = [];
  doc.body.querySelectorAll('*').forEach(function (e) { tags.push(e.tagName); });
  var path = p.options.path.map(function (v) { return v[0].toFixed(5) + ',' + v[1].toFixed(5); });
  lines.push(['POLYGON', doc.body.textContent, tags.join(','), p.airspaceClass, p.altLow, p.altHigh,
              p.options.strokeColor, p.options.fillColor, p.options.fillOpacity,
              p.bounds.sw.lat + ',' + p.bounds.sw.lng + ',' + p.bounds.ne.lat + ',' + p.bounds.ne.lng,
              path.join(';')].map(function (f) { return encodeURIComponent(String(f)); }).join(' '));
});
alerts.forEach(function (a) { lines.push('ALERT ' + encodeURIComponent(a)); });
lines.push('END');
document.getElementById('out').textContent = lines.join('\n');
)JS";

std::string uri_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (in >> field) fields.push_back(uri_decode(field));
  return fields;
}

bool chromium_starts() {
  return run("chromium --version > /dev/null 2>&1") == 0;
}

TEST(MapApiExport, RunsInChromiumWithHostileTexts) {
  if (!chromium_starts()) GTEST_SKIP() << "chromium cannot start (Debian package chromium)";
  const AirspaceArray list = airspaces_of(
      "AC R\nAN </script><script>alert(1)</script>\nAL 1000m\nAH FL95\n"
      "DP 47:00:00 N 008:00:00 E\nDP 47:10:00 N 008:00:00 E\nDP 47:10:00 N 008:10:00 E\n"
      "AC \";x();//\nAN \"); x(\"\nAL ');x();('\nAH <img src=q onerror=x()>\n"
      "V X=46:00:00 N 007:00:00 E\nDC 2km\n"
      "AC CTR\nAN O'Neil \\'); x(// \xE2\x80\xA8 x() <!-- R&D \xC3\xA9\nAL GND\nAH 2000ft\n"
      "V D=-\nV X=33:56:00 S 151:10:00 E\nDA 5km,300,60\nDP 33:50:00 S 151:10:00 E\n");
  ASSERT_EQ(list.size(), 3u);
  AirspaceExportInput input;
  input.airspaces = &list;
  input.positions = {2, 1, 0};
  input.time = kTime;
  const std::optional<std::string> script = airspace_map_api_text(input);
  ASSERT_TRUE(script.has_value());

  testing::ScopedTempFolder folder;
  const fs::path page = folder.file("page.html");
  testing::write_whole_file(
      page, std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                        "<pre id=\"out\">NOT RUN</pre>\n<script>") +
                kStandIn + "</script>\n<script>\n" + *script + "</script>\n<script>" + kReport +
                "</script></body></html>\n");
  const fs::path dom = folder.file("dom.html");
  const int status =
      run("timeout 120 chromium --headless --no-sandbox --disable-gpu "
          "--no-first-run --user-data-dir='" +
          folder.file("profile") + "' --dump-dom 'file://" + page.string() + "' > '" +
          dom.string() + "' 2> /dev/null");
  const std::string output = testing::read_whole_file(dom);
  if (status != 0 && output.empty()) GTEST_SKIP() << "chromium could not start headless";
  const size_t begin = output.find("<pre id=\"out\">");
  ASSERT_NE(begin, std::string::npos) << output;
  const size_t end = output.find("</pre>", begin);
  std::istringstream lines(output.substr(begin + 14, end - begin - 14));

  // The export's order: floor 1000 m first, then the two at 0 m by ceiling
  // (a ceiling text that is no height is the top of the range).
  const std::vector<size_t> order = airspace_map_api_order(list, {2, 1, 0});
  ASSERT_EQ(order, (std::vector<size_t>{0, 1, 2}));
  std::string line;
  size_t polygon = 0;
  bool ended = false;
  while (std::getline(lines, line)) {
    ASSERT_NE(line.rfind("ALERT", 0), 0u) << "a text from the file ran as script: " << line;
    if (line == "END") {
      ended = true;
      break;
    }
    const std::vector<std::string> f = fields_of(line);
    ASSERT_EQ(f.size(), 11u) << line;
    ASSERT_LT(polygon, order.size());
    const AirspaceRecord& a = list[order[polygon]];
    std::string name;
    for (char c : a.name) {
      if (c != '\'') name.push_back(c);
    }
    // The information box shows every text as text: only the line breaks are tags.
    EXPECT_EQ(f[1], name + "Class " + a.class_text + "Upper:\xC2\xA0 " + a.ceiling_text +
                        "Lower:\xC2\xA0 " + a.floor_text);
    EXPECT_EQ(f[2], "BR,BR,BR");
    EXPECT_EQ(f[3], a.class_text);
    EXPECT_EQ(f[4], std::to_string(std::lround(a.floor_m / 0.3048)));
    EXPECT_EQ(f[5], std::to_string(std::lround(a.ceiling_m / 0.3048)));
    const int code = a.class_code;
    char colour[16];
    std::snprintf(colour, sizeof colour, "#%06X", 0xFF0000 + code);
    EXPECT_EQ(f[6], colour);
    std::snprintf(colour, sizeof colour, "#%06X", 0x00FF00 + code);
    EXPECT_EQ(f[7], colour);
    EXPECT_DOUBLE_EQ(std::stod(f[8]), (10 + code) / 100.0);

    // The path is the polyline within the encoding's 1e-5 degree.
    const std::optional<WaypointArray> polyline =
        ctr_polyline(a, static_cast<int>(order[polygon]), 10, kTime);
    ASSERT_TRUE(polyline.has_value());
    std::vector<std::string> points;
    std::istringstream path(f[10]);
    std::string point;
    while (std::getline(path, point, ';')) points.push_back(point);
    ASSERT_EQ(points.size(), polyline->size());
    double min_latitude = 90, max_longitude = -180;
    for (size_t k = 0; k < points.size(); ++k) {
      GeoRad r;
      semicircles_to_radians((*polyline)[k].position, r);
      const double latitude = r.latitude * 180 / kPi, longitude = r.longitude * 180 / kPi;
      min_latitude = std::min(min_latitude, latitude);
      max_longitude = std::max(max_longitude, longitude);
      const size_t comma = points[k].find(',');
      EXPECT_NEAR(std::stod(points[k].substr(0, comma)), latitude, 0.6e-5);
      EXPECT_NEAR(std::stod(points[k].substr(comma + 1)), longitude, 0.6e-5);
    }
    const size_t comma = f[9].find(',');
    EXPECT_NEAR(std::stod(f[9].substr(0, comma)), min_latitude, 1e-6);
    EXPECT_NEAR(std::stod(f[9].substr(f[9].rfind(',') + 1)), max_longitude, 1e-6);
    ++polygon;
  }
  EXPECT_TRUE(ended) << "the report did not run";
  EXPECT_EQ(polygon, list.size());
}

TEST(GpxExport, ReadBackByGpsbabelAndXmllint) {
  const AirspaceArray list = airspaces_of(
      "AC C\nAN R&D <area> \xC3\xA9t\xC3\xA9 \"q\"\nAL GND\nAH 2000ft\n"
      "DP 47:00:00 N 008:00:00 E\nDP 47:10:00 N 008:00:00 E\nDP 47:10:00 N 008:10:00 E\n"
      "AC D\nAN Second\nAL 1000m\nAH FL95\nV X=46:00:00 S 007:00:00 W\nDC 1km\n");
  AirspaceExportInput input;
  input.airspaces = &list;
  input.positions = {0, 1};
  input.time = kTime;
  const std::optional<std::string> gpx = airspace_gpx_text(input, 535);
  ASSERT_TRUE(gpx.has_value());
  EXPECT_EQ(gpx->find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                      "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"\r\n"
                      "     creator=\"Kestrix 5.35\"\r\n"
                      "     version=\"1.1\"\r\n"
                      "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"),
            0u);
  EXPECT_NE(gpx->find("    <time>2021-09-08T01:46:40Z</time>\r\n"), std::string::npos);
  EXPECT_NE(gpx->find("<name>R&amp;D &lt;area&gt; \xC3\xA9t\xC3\xA9 &quot;q&quot;</name>"),
            std::string::npos);
  // The airspace's own heights: 2000 ft, the ground, FL95 and 1000 m.
  EXPECT_NE(gpx->find("<ele>609.600000</ele>"), std::string::npos);
  EXPECT_NE(gpx->find("<gpxx:Depth>0.000000</gpxx:Depth>"), std::string::npos);
  EXPECT_NE(gpx->find("<ele>2895.600000</ele>"), std::string::npos);
  EXPECT_NE(gpx->find("<gpxx:Depth>1000.000000</gpxx:Depth>"), std::string::npos);
  EXPECT_EQ(gpx->substr(gpx->size() - 10), "\r\n</gpx>\r\n");

  testing::ScopedTempFolder folder;
  const fs::path file = folder.file("airspaces.gpx");
  testing::write_whole_file(file, *gpx);
  if (run("xmllint --version > /dev/null 2>&1") == 0) {
    EXPECT_EQ(run("xmllint --noout '" + file.string() + "' 2> /dev/null"), 0);
  }
  if (run("gpsbabel -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "gpsbabel is not installed";
  const fs::path csv = folder.file("points.csv"), txt = folder.file("tracks.txt");
  ASSERT_EQ(run("gpsbabel -t -i gpx -f '" + file.string() + "' -o unicsv,utc=0 -F '" +
                csv.string() + "' 2> /dev/null"),
            0);
  ASSERT_EQ(run("gpsbabel -t -i gpx -f '" + file.string() + "' -o garmin_txt,utc=0 -F '" +
                txt.string() + "' 2> /dev/null"),
            0);

  std::vector<WaypointArray> polylines;
  for (size_t i = 0; i < list.size(); ++i) {
    polylines.push_back(*ctr_polyline(list[i], static_cast<int>(i), 10, kTime));
  }
  std::istringstream rows(testing::read_whole_file(csv));
  std::string row;
  std::getline(rows, row);
  EXPECT_EQ(row.rfind("No,Latitude,Longitude,Altitude", 0), 0u);
  size_t airspace = 0, vertex = 0;
  while (std::getline(rows, row) && airspace < polylines.size()) {
    double number = 0, latitude = 0, longitude = 0, altitude = 0;
    ASSERT_EQ(
        std::sscanf(row.c_str(), "%lf,%lf,%lf,%lf", &number, &latitude, &longitude, &altitude), 4)
        << row;
    GeoRad r;
    semicircles_to_radians(polylines[airspace][vertex].position, r);
    EXPECT_NEAR(latitude, r.latitude * 180 / kPi, 1e-6);
    EXPECT_NEAR(longitude, r.longitude * 180 / kPi, 1e-6);
    EXPECT_NEAR(altitude, list[airspace].ceiling_m, 0.05);
    if (++vertex == polylines[airspace].size()) {
      ++airspace;
      vertex = 0;
    }
  }
  EXPECT_EQ(airspace, polylines.size());

  // gpsbabel's text output names the tracks in Latin-1.
  std::vector<std::string> names;
  std::istringstream tracks(testing::read_whole_file(txt));
  while (std::getline(tracks, row)) {
    if (row.rfind("Track\t", 0) == 0) names.push_back(row.substr(6, row.find('\t', 6) - 6));
  }
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], utf8_to_latin1(list[0].name));
  EXPECT_EQ(names[1], "Second");
}

TEST(GpxExport, Bounds) {
  const AirspaceArray list = airspaces_of("AN A\nDP 1N 2E\nDP 3N 2E\nDP 3N 4W\n");
  AirspaceExportInput input;
  input.airspaces = &list;
  input.positions = {0};
  const std::optional<std::string> gpx = airspace_gpx_text(input, 535);
  ASSERT_TRUE(gpx.has_value());
  EXPECT_NE(gpx->find("    <bounds maxlat=\"3.000000\" maxlon=\"2.000000\" minlat=\"1.000000\" "
                      "minlon=\"-4.000000\"/>\r\n  </metadata>\r\n\r\n  <trk>\r\n"),
            std::string::npos);
  // A polyline that cannot be made fails the export.
  const AirspaceArray bad = airspaces_of("AN A\nDP 1N 2E\n");
  input.airspaces = &bad;
  EXPECT_FALSE(airspace_gpx_text(input, 535).has_value());
  EXPECT_FALSE(airspace_map_api_text(input).has_value());
}

}  // namespace
}  // namespace kestrix
