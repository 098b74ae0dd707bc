// Reading KML and GPX: the service KML track with its hash, the GPX track
// segments, the structure errors of the tag walk, and the XML writers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "analysis/flight_analysis.h"
#include "core/geodesy.h"
#include "core/text_buffer.h"
#include "core/timebase.h"
#include "formats/gpx.h"
#include "formats/kml_read.h"
#include "formats/kml_trip.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

constexpr std::string_view kSalt = "TestSaltTestSalt!";
constexpr uint32_t kStart = 1000000000;  // 2021-09-08 01:46:40 UTC

TrackPoint fix(double lat, double lon, uint32_t time, int32_t altitude_dm, int32_t pressure) {
  TrackPoint p;
  p.position.latitude = *degrees_to_semicircles(lat, true);
  p.position.longitude = *degrees_to_semicircles(lon, false);
  p.time.seconds = time;
  p.altitude_gnss = altitude_dm;
  p.altitude_pressure = pressure;
  return p;
}

std::vector<TrackPoint> flight_points() {
  return {fix(46.5, 8.25, kStart, 15005, 1490), fix(46.51, 8.26, kStart + 5, 15204, 1510),
          fix(-0.5, -0.25, kStart + 20, -15, -3), fix(46.5, 8.25, kStart + 3661, 8000, 795)};
}

// One signed trip Folder as the statistics dialog writes it.
std::string trip_folder(std::vector<TrackPoint>& points, int times_utc = 1) {
  FlightAnalysis a;
  a.points = points.data();
  a.point_count = static_cast<int32_t>(points.size());
  a.first_time = points.front().time.seconds;
  a.last_time = points.back().time.seconds;
  a.download_time = static_cast<int32_t>(kStart + 7200);
  a.signed_ = 1;
  a.times_utc = times_utc;
  a.has_pressure_altitude = 1;
  TextBuffer buffer;
  EXPECT_EQ(text_buffer_init(buffer, 100), 0);
  EXPECT_EQ(kml_write_trip_folder(buffer, a, "a flight", "Vario 1", kSalt), 0);
  std::string text(text_buffer_text(buffer));
  text_buffer_free(buffer);
  return text;
}

std::string document(const std::string& folders) {
  return std::string(kKmlDocumentHead) + folders + std::string(kKmlDocumentTail);
}

// The readers' results as a count: the records, 0 for none, -1 for a failure.
template <class Read, class Records>
int count_of(Read&& read, Records& out, std::string& error) {
  error = read.error;
  if (read.failed()) return -1;
  out = std::move(read.records);
  return static_cast<int>(out.size());
}

struct KmlResult {
  int count = 0;
  TrackLog points;
  int32_t signature = -1, utc = -1, pressure = -1;
  std::string error;
  std::vector<std::string> offered;
  std::vector<std::string> notices;
};

KmlResult read_kml(std::string text, int choice = -2) {
  KmlResult r;
  KmlTrackHooks hooks;
  if (choice != -2) {
    hooks.choose = [&](const std::vector<std::string>& entries) {
      r.offered = entries;
      return choice;
    };
  }
  hooks.notice = [&](const std::string& n) { r.notices.push_back(n); };
  TrackRead read = kml_parse_track(text.data(), hooks, kSalt);
  r.count = read.failed() ? 0 : static_cast<int>(read.records.size());
  r.points = std::move(read.records);
  r.signature = read.signature_state;
  r.utc = read.times_utc;
  r.pressure = read.pressure_altitude.value_or(false) ? 1 : 0;
  r.error = read.error;
  return r;
}

// A hand-made trip Folder.
std::string track(const std::string& seconds, const std::string& coordinates,
                  const char* pressure = nullptr,
                  const std::string& time = "2021-09-08T01:46:40Z") {
  std::string s = "<Folder><Placemark><Metadata type=\"track\"><FsInfo time_of_first_point=\"" +
                  time + "\"><SecondsFromTimeOfFirstPoint>" + seconds +
                  "</SecondsFromTimeOfFirstPoint>";
  if (pressure) s += std::string("<PressureAltitude>") + pressure + "</PressureAltitude>";
  s += "</FsInfo></Metadata><LineString><coordinates>" + coordinates +
       "</coordinates></LineString></Placemark></Folder>";
  return s;
}

TEST(KmlTrack, ASignedFileVerifiesAndAChangedDigitDoesNot) {
  std::vector<TrackPoint> points = flight_points();
  const std::string text = document(trip_folder(points));
  KmlResult r = read_kml(text);
  ASSERT_EQ(r.count, 4) << r.error;
  EXPECT_EQ(r.signature, 2);
  EXPECT_EQ(r.utc, 1);
  EXPECT_EQ(r.pressure, 1);
  for (size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.points[i].time.seconds, points[i].time.seconds);
    EXPECT_EQ(r.points[i].altitude_pressure, points[i].altitude_pressure);
    EXPECT_NEAR(semicircles_to_degrees(r.points[i].position.latitude),
                semicircles_to_degrees(points[i].position.latitude), 1e-6);
    EXPECT_EQ(r.points[i].flags, i == 0 ? uint32_t{TRACK_POINT_SEGMENT_START} : 0u);
  }
  // -1.5 m was written as -2 m and verifies (rounded half away from zero).
  EXPECT_EQ(r.points[2].altitude_gnss, -20);
  EXPECT_EQ(r.points[0].altitude_gnss, 15010);

  std::string changed = text;
  const size_t at = changed.find("8.260000");
  ASSERT_NE(at, std::string::npos);
  changed[at + 7] = '1';
  r = read_kml(changed);
  ASSERT_EQ(r.count, 4) << r.error;
  EXPECT_EQ(r.signature, 0);
  EXPECT_EQ(r.utc, 0);
  // Another salt does not verify either.
  std::string again = text;
  const TrackRead other = kml_parse_track(again.data(), {}, "OtherSaltOtherSal");
  ASSERT_EQ(other.records.size(), 4u);
  EXPECT_EQ(other.signature_state, 0);
}

TEST(KmlTrack, ALogbookOffersEveryTripAndQuietTakesTheFirst) {
  std::vector<TrackPoint> a = flight_points();
  std::vector<TrackPoint> b = flight_points();
  for (TrackPoint& p : b) p.time.seconds += 86400;
  const std::string text =
      document(trip_folder(a) + track("0 1", "8,46,1 8,46,2", nullptr, "") + trip_folder(b));
  KmlResult r = read_kml(text, 2);
  ASSERT_EQ(r.count, 4) << r.error;
  EXPECT_EQ(r.offered, (std::vector<std::string>{"2021-09-08   01:46:40", "Missing track time",
                                                 "2021-09-09   01:46:40"}));
  EXPECT_EQ(r.points[0].time.seconds, kStart + 86400);
  EXPECT_EQ(r.signature, 2);
  // Cancel: nothing and no message.
  r = read_kml(text, -1);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.error, "");
  // Without a chooser (quiet) the first.
  r = read_kml(text);
  ASSERT_EQ(r.count, 4);
  EXPECT_EQ(r.points[0].time.seconds, kStart);
  // A track without its time starts at 0 and keeps its offsets.
  r = read_kml(text, 1);
  ASSERT_EQ(r.count, 2) << r.error;
  EXPECT_EQ(r.points[1].time.seconds, 1u);
}

TEST(KmlTrack, OnlyTheFirstFiftyTripsAreRead) {
  std::string folders;
  for (int i = 0; i < 60; ++i) folders += track(std::to_string(i), "8,46,1");
  const KmlResult r = read_kml(document(folders), 49);
  ASSERT_EQ(r.count, 1) << r.error;
  EXPECT_EQ(r.offered.size(), 50u);
  EXPECT_EQ(r.notices, std::vector<std::string>{"Number of tracks limited to 50"});
  EXPECT_EQ(r.points[0].time.seconds, kStart + 49);
}

TEST(KmlTrack, ErrorsOfTheTrackTexts) {
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "<a>";
  const std::string two_in_one_folder =
      "<Folder><Placemark><Metadata type=\"track\"><FsInfo a=\"1\"/></Metadata></Placemark>"
      "<Placemark><Metadata type=\"track\"><FsInfo a=\"1\"/></Metadata></Placemark></Folder>";
  const Case cases[] = {
      {"two tracks in one Folder", document(two_in_one_folder),
       "Multiple tracks in one <Folder> element"},
      {"two track Metadata in one Placemark",
       document("<Folder><Placemark><Metadata type=\"track\"/><Metadata type=\"track\"/>"
                "</Placemark></Folder>"),
       "Multiple tracks in one <Placemark> element"},
      {"a pressure list one short", document(track("0 1 2", "8,46,1 8,46,2 8,46,3", "1 2")),
       "Bad number of positions in <PressureAltitude>"},
      {"a pressure list one long", document(track("0 1", "8,46,1 8,46,2", "1 2 3")),
       "Bad number of positions in <PressureAltitude>"},
      {"a bad pressure item", document(track("0 1", "8,46,1 8,46,2", "1 x")),
       "Bad <PressureAltitude> data"},
      {"several 2D tuples", document(track("0 1", "8,46 8,47")), "Bad <coordinates> data"},
      {"fewer positions than times", document(track("0 1 2", "8,46,1 8,47,1")),
       "Bad number of positions in <coordinates>"},
      {"a bad time offset", document(track("0 x", "8,46,1 8,46,2")),
       "Bad <SecondsFromTimeOfFirstPoint> data"},
      {"a time before the time base", document(track("0 -2000000000", "8,46,1 8,46,2")),
       "Bad <SecondsFromTimeOfFirstPoint> data"},
      {"a bad first time", document(track("0", "8,46,1", nullptr, "yesterday")),
       "Bad time_of_first_point"},
      {"no time offsets", document(track(" ", "8,46,1")), "No track log time offsets found"},
      {"no positions", document(track("0", "")), "No track log positions found"},
      {"no FsInfo",
       document("<Folder><Placemark><Metadata type=\"track\"></Metadata>"
                "</Placemark></Folder>"),
       "No track log information found"},
      {"no track", document("<Folder><Placemark><name>x</name></Placemark></Folder>"),
       "No track log found"},
      {"no tags", "just text", "No tags found"},
      {"text before the first tag", "junk<Document></Document>", "Unknown BOM before opening tag"},
      {"a tag left open", "<?xml version=\"1.0\"?><Document><Folder></Document>",
       "Tag <Folder> is terminated by <Document>"},
      {"a close at the root", "<?xml version=\"1.0\"?></Document>",
       "Terminating tag <Document> encountered at root level"},
      {"elements left open", "<?xml version=\"1.0\"?><Document>",
       "Nesting level not zero at end-of-file"},
      {"text after the end", "<?xml version=\"1.0\"?><Document></Document>tail",
       "Data found after last tag"},
      {"an unterminated tag", "<?xml version=\"1.0\"?><Document",
       "End-of-file encountered within a tag"},
      {"text before a tag", "<?xml version=\"1.0\"?><Document>x<Folder/></Document>",
       "Data found before tag <Folder>"},
      {"twenty levels", "<?xml version=\"1.0\"?>" + twenty, "Nesting limit exceeded at tag <a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const KmlResult r = read_kml(c.text);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.error, c.error);
  }
  // A single 2D tuple reads with altitude 0.
  const KmlResult r = read_kml(document(track("0", "8,46")));
  ASSERT_EQ(r.count, 1) << r.error;
  EXPECT_EQ(r.points[0].altitude_gnss, 0);
}

TEST(KmlTrack, RealFilesWithoutTrackMetadata) {
  for (const char* file : {"tracks/skydrop.kml", "tracks/opentracks.kml"}) {
    SCOPED_TRACE(file);
    const KmlResult r =
        read_kml(testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/" + file));
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.error, "No track log found");
  }
}

TEST(KmlTrack, TheOpenLogReaderShowsItsErrorUnlessQuiet) {
  testing::RecordingMessageBoxes boxes;
  std::string text = document(track("0 1", "8,46 8,47")) + std::string(1, '\0');
  TrackLog points;
  int32_t signature, utc, pressure;
  EXPECT_EQ(
      kml_read_track(nullptr, text.data(), text.size() - 1, points, signature, utc, pressure, 1),
      0);
  EXPECT_EQ(boxes.count(), 0u);
  text = document(track("0 1", "8,46 8,47")) + std::string(1, '\0');
  EXPECT_EQ(
      kml_read_track(nullptr, text.data(), text.size() - 1, points, signature, utc, pressure, 0),
      0);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Bad <coordinates> data");
  EXPECT_EQ(boxes.last().caption, "Parsing track log file");
}

TEST(KmlCoordinate, TupleResults) {
  struct Case {
    const char* text;
    int result;
    double lat, lon;
    int32_t altitude;
  };
  const Case cases[] = {
      {"8.5,46.25,1000", 0, 46.25, 8.5, 1000},
      {"8.5,46.25,1000 9,47,1", 1, 46.25, 8.5, 1000},
      {"-8.5,+46.25", 0, 46.25, -8.5, 0},
      {"8,46,-4.5", 0, 46, 8, -5},
      {"8,46,10,", 0, 46, 8, 10},
      {"x,46", -1, 0, 0, 0},
      {"180,46", -2, 0, 0, 0},
      {"8;46", -3, 0, 0, 0},
      {"8,x", -4, 0, 0, 0},
      {"8,90", -5, 0, 0, 0},
      {"8,46 9,47", -6, 0, 0, 0},
      {"8,46,x", -7, 0, 0, 0},
      {"8,46,10x", -8, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* p = c.text;
    double lat = 0, lon = 0;
    int32_t altitude = 0;
    EXPECT_EQ(kml_parse_next_coordinate(p, lat, lon, altitude), c.result);
    if (c.result >= 0) {
      EXPECT_DOUBLE_EQ(lat, c.lat);
      EXPECT_DOUBLE_EQ(lon, c.lon);
      EXPECT_EQ(altitude, c.altitude);
    }
  }
  const char* p = "5 -7 x";
  int32_t value;
  EXPECT_EQ(kml_parse_next_int(p, value), 1);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(kml_parse_next_int(p, value), 1);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(kml_parse_next_int(p, value), -1);
  p = "12";
  EXPECT_EQ(kml_parse_next_int(p, value), 0);
  p = "99999999999";
  EXPECT_EQ(kml_parse_next_int(p, value), -1);
}

TEST(KmlWaypoints, OnlyAFolderNamedWaypointsCounts) {
  std::string text =
      "<?xml version=\"1.0\"?><kml><Document><Folder><name>Other</name><Placemark><name>A</name>"
      "<Point><coordinates>8,46,1</coordinates></Point></Placemark></Folder></Document></kml>";
  WaypointArray out;
  std::string error;
  EXPECT_EQ(count_of(kml_parse_waypoints(text.data(), {}), out, error), 0);
  EXPECT_EQ(error, "");
  for (auto [body, message] : std::initializer_list<std::pair<const char*, const char*>>{
           {"<name>A</name>", "Missing tag(s) for waypoint 1"},
           {"<name> </name><Point><coordinates>8,46</coordinates></Point>",
            "Missing data for waypoint 1"},
           {"<name>A</name><Point><coordinates>8,91</coordinates></Point>",
            "Bad <coordinates> in waypoint A"},
       }) {
    SCOPED_TRACE(body);
    text = std::string("<?xml version=\"1.0\"?><kml><Document><Folder><name>Waypoints</name>") +
           "<Placemark>" + body + "</Placemark></Folder></Document></kml>";
    EXPECT_EQ(count_of(kml_parse_waypoints(text.data(), {}), out, error), -1);
    EXPECT_EQ(error, message);
  }
}

// ---- GPX ----

std::string gpx(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<gpx>" + body + "</gpx>";
}
std::string trkpt(int second, const char* ele = "100") {
  return "<trkpt lat=\"46.5\" lon=\"8.25\"><ele>" + std::string(ele) +
         "</ele><time>2021-09-08T01:46:" + std::to_string(10 + second) + "Z</time></trkpt>";
}

TEST(GpxTrack, EverySegmentIsACandidate) {
  std::string text =
      gpx("<trk><trkseg>" + trkpt(0) + trkpt(1) + "</trkseg><trkseg></trkseg>" + "<trkseg>" +
          trkpt(5) + "</trkseg><trkseg>" + trkpt(7) + trkpt(8) + trkpt(9) + "</trkseg></trk>");
  std::vector<std::string> offered;
  TrackLog points;
  std::string error;
  std::string copy = text;
  ASSERT_EQ(count_of(gpx_parse_track(copy.data(),
                                     [&](const std::vector<std::string>& e) {
                                       offered = e;
                                       return 2;
                                     }),
                     points, error),
            3)
      << error;
  EXPECT_EQ(offered, (std::vector<std::string>{"2021-09-08   01:46:10", "2021-09-08   01:46:15",
                                               "2021-09-08   01:46:17"}));
  EXPECT_EQ(points[0].time.seconds, kStart + 17 - 40 + 0);
  EXPECT_EQ(points[0].flags, uint32_t{TRACK_POINT_SEGMENT_START});
  EXPECT_EQ(points[1].flags, 0u);
  copy = text;
  const TrackRead cancelled = gpx_parse_track(copy.data(), [](const auto&) { return -1; });
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_EQ(cancelled.error, "");
  // One segment: no question.
  copy = gpx("<trk><trkseg>" + trkpt(0, "123.46") + "</trkseg></trk>");
  ASSERT_EQ(count_of(gpx_parse_track(copy.data(), nullptr), points, error), 1);
  EXPECT_EQ(points[0].altitude_gnss, 1234);
}

TEST(GpxTrack, Errors) {
  std::string many = "<trk>";
  for (int i = 0; i < 101; ++i) many += "<trkseg>" + trkpt(0) + "</trkseg>";
  many += "</trk>";
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"only empty segments", gpx("<trk><trkseg></trkseg><trkseg/></trk>"), "No tracks found"},
      {"a point without time",
       gpx("<trk><trkseg>" + trkpt(0) + "<trkpt lat=\"1\" lon=\"2\"></trkpt></trkseg></trk>"),
       "Missing tag(s) for position 2"},
      {"an empty time",
       gpx("<trk><trkseg><trkpt lat=\"1\" lon=\"2\"><time> </time></trkpt>"
           "</trkseg></trk>"),
       "Missing data for position 1"},
      {"a bad time",
       gpx("<trk><trkseg><trkpt lat=\"1\" lon=\"2\"><time>x</time></trkpt>"
           "</trkseg></trk>"),
       "Bad time data for position 1"},
      {"a bad height", gpx("<trk><trkseg>" + trkpt(0, "high") + "</trkseg></trk>"),
       "Bad height data for position 1"},
      {"a longitude beyond 180",
       gpx("<trk><trkseg><trkpt lat=\"1\" lon=\"200\"><time>2021-09-08T01:46:40Z</time>"
           "</trkpt></trkseg></trk>"),
       "Missing/bad longitude data in position 1"},
      {"no latitude",
       gpx("<trk><trkseg><trkpt lon=\"2\"><time>2021-09-08T01:46:40Z</time></trkpt></trkseg>"
           "</trk>"),
       "Missing/bad latitude data in position 1"},
      {"the 101st segment", gpx(many), "Too many track segments"},
      {"no declaration", "<gpx></gpx>", "Missing opening tag '<?xml>'"},
      {"text before the declaration", "x<?xml version=\"1.0\"?><gpx></gpx>",
       "Unknown BOM before opening tag '<?xml>'"},
      {"no tags", "", "No tags found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string copy = c.text;
    TrackLog points;
    std::string error;
    EXPECT_EQ(count_of(gpx_parse_track(copy.data(), nullptr), points, error), -1);
    EXPECT_EQ(error, c.error);
  }
}

TEST(GpxTrack, WrittenTracksReadBack) {
  const std::vector<TrackPoint> points = {fix(46.6, 8.25, kStart, 15005, 0),
                                          fix(46.5, 8.26, kStart + 5, -15, 0),
                                          fix(46.4, -8.24, kStart + 10, 0, 0)};
  const std::string text = gpx_track_text(points, kStart + 100);
  EXPECT_NE(text.find("<bounds minlat=\"46.400000\" minlon=\"-8.240000\" maxlat=\"46.600000\" "
                      "maxlon=\"8.260000\"/>\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("     creator=\"Kestrix 5.35\"\r\n"), std::string::npos);
  std::string buffer = text + '\0';
  testing::RecordingMessageBoxes boxes;
  TrackLog read;
  int32_t signature = 5, utc = 5;
  ASSERT_EQ(gpx_read_track(nullptr, buffer.data(), text.size(), read, signature, utc), 3);
  EXPECT_EQ(signature, 0);
  EXPECT_EQ(utc, 0);
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(read[i].time.seconds, points[i].time.seconds);
    EXPECT_EQ(read[i].altitude_gnss, points[i].altitude_gnss);
    EXPECT_EQ(read[i].position, points[i].position);
  }
}

TEST(GpxTrack, RealFile) {
  std::string text =
      testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/tracks/garminconnect.gpx");
  TrackLog points;
  std::string error;
  ASSERT_EQ(count_of(gpx_parse_track(text.data(), nullptr), points, error), 68) << error;
  // 2023-01-16T18:02:26.000Z
  SystemTime st;
  timestamp_to_systemtime(points[0].time, st);
  EXPECT_EQ(st.year, 2023);
  EXPECT_EQ(st.hour, 18);
  EXPECT_EQ(st.second, 26);
}

TEST(GpxWaypoints, AirportsNegativeHeightsAndTimes) {
  std::string text =
      gpx("<wpt lat=\"46.5\" lon=\"8.25\"><ele>-5.0</ele><name>FIELD</name><cmt>c</cmt>"
          "<desc>Grass &amp; gravel</desc><type>airport</type><time>2021-09-08T01:46:40Z</time>"
          "</wpt><wpt lat=\"1\" lon=\"2\"><name>PT</name><cmt>only cmt</cmt></wpt>");
  WaypointArray out;
  std::string error;
  ASSERT_EQ(count_of(gpx_parse_waypoints(text.data(), {}), out, error), 2) << error;
  EXPECT_EQ(out[0].kind, WAYPOINT_AIRFIELD);
  EXPECT_EQ(out[0].altitude, -5);
  EXPECT_EQ(out[0].name, "Grass - gravel");
  EXPECT_EQ(out[0].time, kStart);
  EXPECT_EQ(out[1].name, "only cmt");
  const std::string written = gpx_waypoint_text(out, kStart);
  EXPECT_NE(written.find("    <type>Airport</type>\r\n"), std::string::npos);
  EXPECT_NE(written.find("    <time>2021-09-08T01:46:40</time>\r\n"), std::string::npos);
  EXPECT_NE(written.find("    <ele>-5.0</ele>\r\n"), std::string::npos);
  for (auto [body, message] : std::initializer_list<std::pair<const char*, const char*>>{
           {"<wpt><name>A</name></wpt>", "Missing position data for waypoint 1"},
           {"<wpt lat=\"1\" lon=\"2\"></wpt>", "Missing name data for waypoint 1"},
           {"<wpt lat=\"1\" lon=\"2\"><name>A</name><ele>x</ele></wpt>",
            "Bad height data for waypoint 1"},
           {"<wpt lat=\"1\" lon=\"2\"><name>A</name><time>x</time></wpt>",
            "Bad time data for waypoint 1"},
           {"<wpt lat=\"95\" lon=\"2\"><name>A</name></wpt>",
            "Missing/bad latitude data in waypoint 1"},
           {"<wpt lat=\"5\" lon=\"x\"><name>A</name></wpt>",
            "Missing/bad longitude data in waypoint 1"},
       }) {
    SCOPED_TRACE(body);
    text = gpx(body);
    EXPECT_EQ(count_of(gpx_parse_waypoints(text.data(), {}), out, error), -1);
    EXPECT_EQ(error, message);
  }
}

// ---- The XML writers against xmllint ----

bool xmllint_accepts(const std::string& text, std::string& log) {
  testing::ScopedTempFolder folder;
  testing::write_whole_file(folder.file("f.xml"), text);
  const int status = std::system(
      ("xmllint --noout '" + folder.file("f.xml") + "' 2>'" + folder.file("log") + "'").c_str());
  log = testing::read_whole_file(folder.file("log"));
  return status == 0;
}

TEST(XmlWriters, OutputIsWellFormed) {
  if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xmllint";
  Waypoint w;
  w.id = "A<&>";
  w.name = "quote \" and 'apostrophe' & <tag>";
  w.kind = WAYPOINT_AIRFIELD;
  const WaypointArray waypoints = {w, Waypoint{}};
  const std::vector<TrackPoint> points = flight_points();
  std::string log;
  EXPECT_TRUE(xmllint_accepts(gpx_waypoint_text(waypoints, kStart), log)) << log;
  EXPECT_TRUE(xmllint_accepts(gpx_track_text(points, kStart), log)) << log;
  EXPECT_TRUE(xmllint_accepts(gpx_track_text({}, kStart), log)) << log;
  EXPECT_TRUE(xmllint_accepts(kml_waypoint_text(waypoints), log)) << log;
}

}  // namespace
}  // namespace kestrix
