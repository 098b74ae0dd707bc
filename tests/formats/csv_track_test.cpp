// The CSV track files: the writer's columns, the computed columns over the
// last N seconds, the reader's headers, separators, quotes and failures, and
// another program reading what we write.
#include "formats/csv_track.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/settings.h"
#include "core/timebase.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

using testing::RecordingMessageBoxes;

constexpr double kMetresPerDegreeLatitude = 111132.954;  // near 45 degrees, roughly

TrackPoint point_at(int64_t seconds, double latitude, double longitude, int32_t gnss_dm,
                    int32_t pressure_m = 0, uint16_t ms = 0) {
  TrackPoint p;
  p.time.seconds = static_cast<uint32_t>(calendar_to_seconds(2023, 5, 8, 11, 1, 0) + seconds);
  p.time.milliseconds = ms;
  p.position.latitude = *degrees_to_semicircles(latitude, true);
  p.position.longitude = *degrees_to_semicircles(longitude, false);
  p.altitude_gnss = gnss_dm;
  p.altitude_pressure = pressure_m;
  return p;
}

CsvColumns all_columns() {
  CsvColumns c;
  c.abs_time = c.rel_time = c.rel_dist = c.acc_dist = true;
  c.bearing_seconds = 10;
  c.speed_seconds = 10;
  c.vario_seconds = 10;
  return c;
}

// North by 0.001 degree, then east by 0.002 degree, 10 s apart; the second
// point's height is -0.3 m.
TrackLog three_points() {
  return {point_at(0, 45.8572, 6.18505, 12345, 1230), point_at(10, 45.8582, 6.18505, -3, 1235, 250),
          point_at(20, 45.8582, 6.18705, 12000, 1240)};
}

TEST(CsvWrite, GoldenWithEveryColumn) {
  // Distances checked against GeodSolve: 0.001 degree north here is 111.149 m,
  // 0.002 degree east 155.322 m, the start to the last point 190.996 m. The
  // second point comes 10.25 s after the first, so its 10 s look back ends
  // inside that step (108.44 m, 39.0 km/h, 1230.12 m of pressure height),
  // and the third point's reaches 0.25 s into it (158.03 m, 56.9 km/h).
  EXPECT_EQ(csv_track_text(three_points(), all_columns()),
            "Date/time,Latitude,Longitude,H-GPS,H-Baro,AbsTime,RelTime,RelDist,AccDist,Bearing,"
            "Speed,Vario\r\n"
            "2023-05-08T11:01:00.000Z,45.857200,6.185050,1235,1230,8/5/2023  11:01:00,0:00:00,"
            "0.000,0.000,0,0.0,0.0\r\n"
            "2023-05-08T11:01:10.250Z,45.858200,6.185050,-0,1235,8/5/2023  11:01:10,0:00:10,"
            "0.111,0.111,1,39.0,0.5\r\n"
            "2023-05-08T11:01:20.000Z,45.858200,6.187050,1200,1240,8/5/2023  11:01:20,0:00:20,"
            "0.191,0.266,90,56.9,0.5\r\n");
}

TEST(CsvWrite, PlainHeaderAndGradians) {
  CsvColumns columns;
  EXPECT_EQ(csv_track_text({}, columns), "Date/time,Latitude,Longitude,H-GPS,H-Baro\r\n");
  columns.bearing_seconds = 10;
  columns.gradians = true;
  const std::string text = csv_track_text(three_points(), columns);
  EXPECT_NE(text.find("1235,1\r\n"), std::string::npos) << text;  // north: 1 gradian
}

TEST(CsvWrite, WritesTheSettingsColumnsAndReportsAFailedWrite) {
  CsvAbsTime = 0;
  CsvRelTime = 1;
  CsvSpeed = 0;
  const testing::ScopedTempFolder folder;
  OutputFile file;
  ASSERT_TRUE(file.begin(folder.file("t.csv"), false));
  ASSERT_EQ(csv_write_track(nullptr, file, three_points()), 0);
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(testing::read_whole_file(folder.file("t.csv")).substr(0, 51),
            "Date/time,Latitude,Longitude,H-GPS,H-Baro,RelTime\r\n");
  CsvRelTime = 0;

  RecordingMessageBoxes boxes;
  OutputFile closed;  // never begun: every write fails
  EXPECT_EQ(csv_write_track(nullptr, closed, three_points()), -1);
  EXPECT_EQ(boxes.last().text, "File write error");
  EXPECT_EQ(boxes.last().caption, "Save CSV track log file");
}

// Point 1 lies `metres` from point 0 in the direction (north, east).
TrackLog moved(double north_m, double east_m, int seconds = 10) {
  const double lat = 45.0;
  return {point_at(0, lat, 6.0, 0),
          point_at(seconds, lat + north_m / kMetresPerDegreeLatitude,
                   6.0 + east_m / (kMetresPerDegreeLatitude * 0.7071), 0)};
}

TEST(CsvComputedColumns, BearingByDirection) {
  struct Case {
    double north, east;
    int degrees, gradians;
  } cases[] = {
      {100, 0, 1, 1},     // a right angle falls just short and is cut
      {0, 100, 90, 100},  // due east
      {-100, 0, 179, 199}, {0, -100, 270, 300}, {70, 70, 45, 50},
  };
  for (const Case& c : cases) {
    const TrackLog track = moved(c.north, c.east);
    const CsvLookBack look(track);
    int32_t degrees = -5, gradians = -5;
    csv_bearing_last_seconds(look, 1, 10, false, degrees);
    csv_bearing_last_seconds(look, 1, 10, true, gradians);
    EXPECT_NEAR(degrees, c.degrees, c.degrees == 45 ? 1 : 0) << c.north << " " << c.east;
    EXPECT_NEAR(gradians, c.gradians, c.gradians == 50 ? 1 : 0) << c.north << " " << c.east;
  }
}

TEST(CsvComputedColumns, BearingKeepsItsValueBelowTenMetresAndWithoutAWindow) {
  const TrackLog track = moved(5, 0);
  const CsvLookBack look(track);
  int32_t bearing = 123;
  csv_bearing_last_seconds(look, 1, 10, false, bearing);
  EXPECT_EQ(bearing, 123);
  const TrackLog far = moved(0, 100);
  const CsvLookBack far_look(far);
  csv_bearing_last_seconds(far_look, 1, 0, false, bearing);
  EXPECT_EQ(bearing, 123);
}

TEST(CsvComputedColumns, SpeedAndClimbOverTheWindow) {
  // 30 s of track at 10 m/s north, climbing 1 m/s (GNSS) and 2 m/s (pressure).
  TrackLog track;
  for (int i = 0; i <= 30; i += 10) {
    track.push_back(point_at(i, 45.0 + i * 10 / kMetresPerDegreeLatitude, 6.0, i * 10, i * 2));
  }
  const CsvLookBack look(track);
  double speed = 0, climb = 0;
  // With only 30 s behind point 3, a 60 s window counts those 30 s over 60.
  csv_speed_last_seconds(look, 3, 60, speed);
  EXPECT_NEAR(speed, 300 * 3.6 / 60, 0.1);
  csv_speed_last_seconds(look, 3, 30, speed);
  EXPECT_NEAR(speed, 36.0, 0.1);
  // Within a step the place N seconds back lies in proportion: 15 s back
  // from point 3 is halfway between points 1 and 2.
  csv_speed_last_seconds(look, 3, 15, speed);
  EXPECT_NEAR(speed, 36.0, 0.1);
  csv_climb_last_seconds(look, 3, 15, false, climb);
  EXPECT_NEAR(climb, 1.0, 1e-9);
  csv_climb_last_seconds(look, 3, 15, true, climb);
  EXPECT_NEAR(climb, 2.0, 1e-9);
  csv_climb_last_seconds(look, 3, 60, true, climb);
  EXPECT_NEAR(climb, 60.0 / 60, 1e-9);
  csv_speed_last_seconds(look, 3, 0, speed);
  csv_climb_last_seconds(look, 3, 0, true, climb);
  EXPECT_EQ(speed, 0);
  EXPECT_EQ(climb, 0);
}

TEST(CsvComputedColumns, PointsInTheSameSecondArePassedOver) {
  TrackLog track = {point_at(0, 45.0, 6.0, 0), point_at(10, 45.001, 6.0, 0),
                    point_at(10, 45.001, 6.0, 0), point_at(20, 45.002, 6.0, 0)};
  const CsvLookBack look(track);
  double speed = 0;
  csv_speed_last_seconds(look, 3, 20, speed);
  EXPECT_NEAR(speed, 222.3 * 3.6 / 20, 0.2);
}

// ---- Reading ----

TEST(CsvSplit, Fields) {
  struct Case {
    const char* line;
    char separator;
    int count;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,b,c", ',', 3, {"a", "b", "c"}},
      {"  a ,  b  ", ',', 2, {"a ", " b"}},
      {"a,,c", ',', 3, {"a", "", "c"}},
      {"a,b,", ',', 2, {"a", "b"}},
      {"\"x,y\"z,b", ',', 2, {"x,y", "b"}},
      {"a;\"b;c\"", ';', 2, {"a", "b;c"}},
      {"a,b\"c", ',', -1, {}},
      {"\"open,b", ',', -1, {}},
      {"", ',', 0, {}},
      {"   ", ',', 0, {}},
      {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,\"", ',', 20, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> fields;
    EXPECT_EQ(csv_split_fields(c.line, c.separator, fields), c.count) << c.line;
    if (c.count > 0 && !c.fields.empty()) {
      EXPECT_EQ(fields, c.fields) << c.line;
    }
  }
}

TEST(CsvRead, Headers) {
  struct Case {
    const char* header;
    bool found;
    int time, latitude, longitude, gnss, pressure;
  } cases[] = {
      {"Date/time,Latitude,Longitude,H-GPS,H-Baro", true, 0, 1, 2, 3, 4},
      {"lat;Time;LATITUDE;x;longitude;Height", true, 1, 2, 4, 5, -1},
      {"Time,Lat,Lon", false},
      {"Time;Lat;Lon", false},
      {"Latitude,Longitude,Altitude", false},       // no time column
      {"Time altitude,Latitude,Longitude", false},  // the time column is the height's too
      {"\"Time\",\"Latitude\",\"Longitude\"", true, 0, 1, 2, -1, -1},
  };
  for (const Case& c : cases) {
    CsvHeaderColumns columns;
    int result = csv_parse_header(c.header, ',', columns);
    if (result != 0) result = csv_parse_header(c.header, ';', columns);
    ASSERT_EQ(result == 0, c.found) << c.header;
    if (!c.found) continue;
    EXPECT_EQ(columns.time, c.time) << c.header;
    EXPECT_EQ(columns.latitude, c.latitude) << c.header;
    EXPECT_EQ(columns.longitude, c.longitude) << c.header;
    EXPECT_EQ(columns.gnss_height, c.gnss) << c.header;
    EXPECT_EQ(columns.pressure_height, c.pressure) << c.header;
  }
}

TEST(CsvRead, Failures) {
  const std::string head = "Date/time,Latitude,Longitude,H-GPS,H-Baro\r\n";
  const std::string good = "2023-05-08T11:01:00Z,45.5,6.5,100,90\r\n";
  struct Case {
    std::string text;
    const char* error;
    int line;
  } cases[] = {
      {"Time,Lat,Lon\n" + good, "Could not determine items from header", 1},
      {head + good + "2023-05-08T11:01:01Z,\"45.5,6.5,100,90\n", "Error parsing line 3", 3},
      {head + "08.05.2023 11:01,45.5,6.5,100,90\n", "Error decoding time on line 2", 2},
      {head + "2023-05-08T11:01:00Z,x,6.5,100,90\n", "Error decoding latitude on line 2", 2},
      {head + "2023-05-08T11:01:00Z,90,6.5,100,90\n", "Latitude out of range on line 2", 2},
      {head + "2023-05-08T11:01:00Z,-90,6.5,100,90\n", "Latitude out of range on line 2", 2},
      {head + "2023-05-08T11:01:00Z,45,,100,90\n", "Error decoding longitude on line 2", 2},
      {head + "2023-05-08T11:01:00Z,45,180,100,90\n", "Longitude out of range on line 2", 2},
      {head + "2023-05-08T11:01:00Z,45,6,1e9,90\n", "Bad GPS height data on line 2", 2},
      {head + "2023-05-08T11:01:00Z,45,6,999999999,90\n", "Bad GPS height data on line 2", 2},
      {head + "2023-05-08T11:01:00Z,45,6,,90\n", "Bad GPS height data on line 2", 2},
      {head + "2023-05-08T11:01:00Z,45,6,100,9999999999\n", "Bad pressure height data on line 2",
       2},
      // A line short of a needed column is that column's fault, never the
      // previous line's values.
      {head + good + "2023-05-08T11:01:01Z,45.6\n", "Error decoding longitude on line 3", 3},
      {head + good + "2023-05-08T11:01:01Z,45.6,6.6,100\n", "Bad pressure height data on line 3",
       3},
  };
  RecordingMessageBoxes boxes;
  for (const Case& c : cases) {
    const TrackRead read = csv_parse_track(c.text);
    EXPECT_EQ(read.error, c.error) << c.text;
    EXPECT_EQ(read.error_line, c.line) << c.text;
    EXPECT_TRUE(read.records.empty());
  }
  EXPECT_EQ(boxes.count(), 0u);
}

TEST(CsvRead, ValuesSeparatorsQuotesAndTheLastLine) {
  const TrackRead read = csv_parse_track(
      "\"Time\";\"Latitude\";\"Longitude\";\"Height\"\r\n"
      "2023-05-08T11:01:00.4Z;45,5;-6,25;123.45\r\n"
      "\r\n"
      "\"2023-05-08T11:01:07\";-45.5;6.25;-0.04\r\n"
      "2023-05-08T11:01:09Z;45.5;6.25;-12.39");  // no line end: read all the same
  ASSERT_FALSE(read.failed()) << read.error;
  ASSERT_EQ(read.records.size(), 3u);
  const TrackPoint& a = read.records[0];
  EXPECT_EQ(a.time.seconds, calendar_to_seconds(2023, 5, 8, 11, 1, 0));
  EXPECT_EQ(a.time.milliseconds, 0);
  EXPECT_NEAR(semicircles_to_degrees(a.position.latitude), 45.5, 1e-7);
  EXPECT_NEAR(semicircles_to_degrees(a.position.longitude), -6.25, 1e-7);
  EXPECT_EQ(a.altitude_gnss, 1234);
  EXPECT_EQ(read.records[1].altitude_gnss, 0);
  EXPECT_EQ(read.records[2].altitude_gnss, -123);
  EXPECT_EQ(read.records[2].time.seconds, calendar_to_seconds(2023, 5, 8, 11, 1, 9));
  EXPECT_FALSE(read.pressure_altitude);

  // The writer's own header carries pressure heights.
  const TrackRead own = csv_parse_track(csv_track_text(three_points(), all_columns()));
  ASSERT_EQ(own.records.size(), 3u);
  EXPECT_TRUE(own.pressure_altitude);
  EXPECT_EQ(own.records[2].altitude_pressure, 1240);
  EXPECT_EQ(own.records[1].altitude_gnss, 0);  // "-0"
  EXPECT_EQ(own.records[1].time.seconds, three_points()[1].time.seconds);

  // A header alone holds no point and is no error.
  const TrackRead empty = csv_parse_track("Time,Latitude,Longitude\n");
  EXPECT_FALSE(empty.failed());
  EXPECT_TRUE(empty.records.empty());
}

TEST(CsvRead, TheBoxAndThePressureFlag) {
  RecordingMessageBoxes boxes;
  TrackLog points;
  int32_t signature = 5, utc = 5, pressure = 5;
  EXPECT_EQ(
      csv_read_track(nullptr, csv_track_text(three_points(), {}), points, signature, utc, pressure),
      3);
  EXPECT_EQ(signature, 0);
  EXPECT_EQ(utc, 0);
  EXPECT_EQ(pressure, 1);
  EXPECT_EQ(csv_read_track(nullptr, "Time,Lat,Lon\nx\n", points, signature, utc, pressure), 0);
  EXPECT_EQ(boxes.last().text, "Could not determine items from header");
  EXPECT_EQ(boxes.last().caption, "Read CSV track log file");
}

// Other programs' CSV files name their date and time in columns of their own
// and are refused at their first data line.
TEST(CsvRead, OtherProgramsFiles) {
  for (const char* name : {"24173415.CSV", "garminconnect.csv"}) {
    const TrackRead read = csv_parse_track(
        testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/tracks/" + name));
    EXPECT_EQ(read.error, "Error decoding time on line 2") << name;
  }
}

TEST(CsvInterop, IndependentProgramReadsOurCsv) {
  if (std::system("command -v gpsbabel >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gpsbabel";
  const testing::ScopedTempFolder temp;
  const std::string path = temp.file("ours.csv");
  testing::write_whole_file(path, csv_track_text(three_points(), all_columns()));
  const std::string gpx =
      testing::command_output("gpsbabel -t -i unicsv -f " + path + " -o gpx -F - 2>&1");
  EXPECT_NE(gpx.find("lat=\"45.858200000\" lon=\"6.187050000\""), std::string::npos) << gpx;
  EXPECT_NE(gpx.find("2023-05-08T11:01:10.250Z"), std::string::npos) << gpx;
}

}  // namespace
}  // namespace kestrix
