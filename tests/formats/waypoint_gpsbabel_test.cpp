// The waypoint files against an independent converter: every format that
// gpsbabel has (GPX, KML, OziExplorer .wpt, SeeYou .cup) is written by us and
// read by gpsbabel, and written by gpsbabel and read by us. gpsbabel 1.8 has
// no CompeGPS format any more, so CompeGPS is checked against real files only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/geodesy.h"
#include "formats/gpx.h"
#include "formats/kml_read.h"
#include "formats/waypoint_files.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "waypoint_samples.h"

namespace kestrix {
namespace {

bool have_gpsbabel() {
  return std::system("gpsbabel -V >/dev/null 2>&1") == 0;
}

Waypoint make(const char* id, const char* name, double lat, double lon, int32_t altitude,
              WaypointKind kind = WAYPOINT_POINT) {
  return testing::sample_waypoint(id, name, lat, lon, altitude, kind);
}

WaypointArray sample() {
  return {make("ACONCA", "Highest mountain", -32.653333, -70.011667, 6962),
          make("BERGNE", "Bergneustadt", 51.05195, 7.706117, 488),
          make("GGB", "Golden Gate", 37.8175, -122.478333, 227),
          make("OPERA", "Sydney Opera", -33.856950, 151.215267, 5)};
}

struct Format {
  const char* gpsbabel;
  const char* extension;
  std::function<std::string(std::span<const Waypoint>)> write;
  double tolerance;       // degrees
  double altitude_error;  // metres
  bool altitude_kept;
};

std::vector<Format> formats() {
  return {
      {"gpx", ".gpx", [](auto w) { return gpx_waypoint_text(w, 1000000000); }, 1e-6, 0.01, true},
      {"kml", ".kml", [](auto w) { return kml_waypoint_text(w); }, 1e-6, 0.01, true},
      {"ozi", ".wpt", [](auto w) { return ozi_waypoint_text(w); }, 1e-6, 0.2, true},
      {"cup", ".cup", [](auto w) { return seeyou_waypoint_text(w); }, 2e-5, 0.01, true},
  };
}

// gpsbabel's own view of a file: "No,Latitude,Longitude,Name,Altitude,...".
struct CsvRow {
  double latitude = 0, longitude = 0, altitude = 0;
  std::string name;
};

std::vector<CsvRow> gpsbabel_rows(const std::string& format, const std::string& path,
                                  const testing::ScopedTempFolder& folder) {
  const std::string out = folder.file("rows.csv");
  const std::string command = "gpsbabel -i " + format + " -f '" + path + "' -o unicsv -F '" + out +
                              "' 2>'" + folder.file("err") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << testing::read_whole_file(folder.file("err"));
  const std::string csv = testing::read_whole_file(out);
  SCOPED_TRACE(csv);
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> columns;
  {
    std::istringstream h(line);
    std::string c;
    while (std::getline(h, c, ',')) {
      if (!c.empty() && c.back() == '\r') c.pop_back();
      columns.push_back(c);
    }
  }
  std::vector<CsvRow> rows;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        cells.push_back(cell);
        cell.clear();
      } else {
        cell.push_back(c);
      }
    }
    cells.push_back(cell);
    CsvRow row;
    for (size_t i = 0; i < columns.size() && i < cells.size(); ++i) {
      if (columns[i] == "Latitude") row.latitude = std::stod(cells[i]);
      if (columns[i] == "Longitude") row.longitude = std::stod(cells[i]);
      if (columns[i] == "Altitude") row.altitude = std::stod(cells[i]);
      if (columns[i] == "Name") row.name = cells[i];
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(WaypointGpsbabel, GpsbabelReadsWhatWeWrite) {
  if (!have_gpsbabel()) GTEST_SKIP() << "gpsbabel is not installed";
  const WaypointArray list = sample();
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.gpsbabel);
    testing::ScopedTempFolder folder;
    const std::string path = folder.file(std::string("ours") + f.extension);
    testing::write_whole_file(path, f.write(list));
    const std::vector<CsvRow> rows = gpsbabel_rows(f.gpsbabel, path, folder);
    ASSERT_EQ(rows.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE(list[i].id);
      EXPECT_NEAR(rows[i].latitude, semicircles_to_degrees(list[i].position.latitude), f.tolerance);
      EXPECT_NEAR(rows[i].longitude, semicircles_to_degrees(list[i].position.longitude),
                  f.tolerance);
      EXPECT_NEAR(rows[i].altitude, list[i].altitude, f.altitude_error);
      EXPECT_EQ(rows[i].name, list[i].id);
    }
  }
}

TEST(WaypointGpsbabel, WeReadWhatGpsbabelWrites) {
  if (!have_gpsbabel()) GTEST_SKIP() << "gpsbabel is not installed";
  const WaypointArray list = sample();
  testing::ScopedTempFolder folder;
  const std::string source = folder.file("source.gpx");
  testing::write_whole_file(source, gpx_waypoint_text(list, 1000000000));
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.gpsbabel);
    const std::string path = folder.file(std::string("theirs") + f.extension);
    const std::string command = "gpsbabel -i gpx -f '" + source + "' -o " + f.gpsbabel + " -F '" +
                                path + "' 2>'" + folder.file("err") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << testing::read_whole_file(folder.file("err"));
    WaypointArray read;
    WaypointReadError error;
    ASSERT_EQ(waypoint_file_decode(testing::read_whole_file(path), read, {}, error),
              static_cast<int>(list.size()))
        << error.text;
    for (size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE(list[i].id);
      EXPECT_EQ(read[i].id, list[i].id);
      EXPECT_NEAR(semicircles_to_degrees(read[i].position.latitude),
                  semicircles_to_degrees(list[i].position.latitude), f.tolerance);
      EXPECT_NEAR(semicircles_to_degrees(read[i].position.longitude),
                  semicircles_to_degrees(list[i].position.longitude), f.tolerance);
      EXPECT_NEAR(read[i].altitude, list[i].altitude, 1);
    }
  }
}

TEST(WaypointGpsbabel, GpsbabelReadsOurGpxTrack) {
  if (!have_gpsbabel()) GTEST_SKIP() << "gpsbabel is not installed";
  std::vector<TrackPoint> points(3);
  for (int i = 0; i < 3; ++i) {
    points[i].position = GeoSemi{*degrees_to_semicircles(46.5 + i * 0.01, true),
                                 *degrees_to_semicircles(8.25 - i * 0.01, false)};
    points[i].time.seconds = 1000000000 + i * 5;
    points[i].altitude_gnss = 15005 + i;
  }
  testing::ScopedTempFolder folder;
  testing::write_whole_file(folder.file("t.gpx"), gpx_track_text(points, 1000000000));
  const std::string out = folder.file("t.csv");
  ASSERT_EQ(std::system(("gpsbabel -t -i gpx -f '" + folder.file("t.gpx") +
                         "' -x transform,wpt=trk -o unicsv -F '" + out + "' 2>/dev/null")
                            .c_str()),
            0);
  const std::string csv = testing::read_whole_file(out);
  EXPECT_NE(csv.find("46.510000,8.240000"), std::string::npos) << csv;
  EXPECT_NE(csv.find("1500.6"), std::string::npos) << csv;
}

}  // namespace
}  // namespace kestrix
