// The IGC reader and writer on real files, through the file wrappers, and
// against an independent IGC reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "formats/igc_reader.h"
#include "formats/igc_security.h"
#include "formats/igc_writer.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace kestrix {
namespace {

const std::filesystem::path kIgcFixtures = std::filesystem::path(KESTRIX_FIXTURES_DIR) / "igc";

using testing::read_whole_file;

std::string when(const TrackPoint& point) {
  SystemTime t;
  timestamp_to_systemtime(point.time, t);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

struct FixtureCase {
  const char* file;
  int count;          // 0: the read fails with `error`
  const char* first;  // first and last fix, UTC
  const char* last;
  const char* manufacturer;
  const char* error;
};

// Counts are the B records of each file less the fixes in the same second as
// the one before; a clock going back by an hour or more is the next day.
const std::vector<FixtureCase> kFixtureCases = {
    {"0001.igc", 723, "2023-10-08T11:21:01Z", "2023-10-08T11:33:11Z", "XFH", ""},
    {"0005.igc", 770, "2023-10-08T12:05:26Z", "2023-10-08T13:09:32Z", "FLY", ""},
    {"0021.igc", 357, "2023-10-10T16:19:14Z", "2023-10-10T16:31:06Z", "XTT", ""},
    // The clock goes back 7 s once: that fix keeps its earlier time.
    {"0026.igc", 876, "2023-10-08T12:34:01Z", "2023-10-08T12:48:36Z", "XVB", ""},
    {"0074.igc", 958, "2023-10-01T09:52:11Z", "2023-10-01T10:20:20Z", "XFL", ""},
    {"0162.igc", 1657, "2023-10-07T07:39:02Z", "2023-10-07T08:06:38Z", "XSD", ""},
    {"0178.igc", 252, "2023-10-07T10:34:36Z", "2023-10-07T10:42:55Z", "XSX", ""},
    {"0201.igc", 739, "2023-10-10T14:36:08Z", "2023-10-10T14:48:26Z", "XFM", ""},
    {"0203.igc", 506, "2023-10-05T17:04:24Z", "2023-10-05T17:12:54Z", "XSE", ""},
    {"0206.igc", 549 - 5, "2023-10-02T12:57:21Z", "2023-10-02T13:06:35Z", "XNA", ""},
    {"0212.igc", 1467, "2023-10-09T01:11:23Z", "2023-10-09T01:36:08Z", "XTR", ""},
    {"0237.igc", 194, "2023-10-04T14:30:07Z", "2023-10-04T14:57:12Z", "FLY", ""},
    {"2006-06-10-XXX-3XI-01.IGC", 6932, "2006-06-10T11:47:32Z", "2006-06-10T17:39:42Z", "FLY", ""},
    // "I00" declares no extension; the last line has no line end.
    {"2008-05-12-CGP-XDFE-01.igc", 1990, "2008-05-12T07:43:36Z", "2008-05-12T17:42:16Z", "XCG", ""},
    {"2016-11-08-xcs-aaa-02.igc", 6752, "2016-11-08T22:43:17Z", "2016-11-09T04:43:01Z", "XCS", ""},
    // CR CR LF line ends and a DOS end-of-file mark.
    {"2017_08_31_00_14_21_88GGB291.IGC", 5912, "2008-08-16T10:11:31Z", "2008-08-16T16:49:23Z",
     "FLA", ""},
    {"20241007TZN.igc", 199, "2024-10-07T06:26:47Z", "2024-10-07T06:30:05Z", "XSX", ""},
    {"39AXA411.IGC", 0, "", "", "", "Multiple HFDTE-records"},
    {"9crx3101.igc", 7630, "2009-12-27T02:08:37Z", "2009-12-27T05:41:25Z", "XCS", ""},
    {"PING.IGC", 0, "", "", "", "Multiple A-records"},
    {"bad-line.igc", 9, "2022-08-05T10:35:32Z", "2022-08-05T13:50:21Z", "LXV", ""},
    {"discontinuity.igc", 4708, "2019-03-20T13:12:26Z", "2019-03-20T15:41:48Z", "XCS", ""},
    // 22:02:48 then 16:02:52: six hours back, read as the next day.
    {"example.igc", 10 - 1, "2001-07-16T16:02:40Z", "2001-07-17T16:02:52Z", "XXX", ""},
    {"flat-xcontest-8.01.igc", 2735, "2019-09-26T13:39:09Z", "2019-09-26T14:24:43Z", "XCT", ""},
    {"freeflight-xcontest-66.46.igc", 5673, "2018-10-30T10:55:50Z", "2018-10-30T12:30:22Z", "XCT",
     ""},
    {"grecord65a.igc", 0, "", "", "", "No positions found"},
    {"igc-PkwnUq.igc", 0, "", "", "", "Format error on line 197"},
    {"lad_lod_extensions.igc", 424, "2023-02-20T16:46:59Z", "2023-02-20T16:54:18Z", "XCT", ""},
    {"no_time_increment.igc", 200 - 50, "2003-02-01T10:16:48Z", "2003-02-01T10:24:03Z", "LXN", ""},
    {"skydrop-2019-04-15.igc", 533, "2019-04-15T08:31:44Z", "2019-04-15T08:40:42Z", "XSB", ""},
    {"trifai-xcontest-189.65.igc", 17817, "2019-06-03T09:20:49Z", "2019-06-03T14:17:46Z", "XCT",
     ""},
    {"xctrack-2022-04-07.igc", 294, "2022-04-07T11:34:50Z", "2022-04-07T11:39:43Z", "XCT", ""},
};

TEST(IgcFixtures, RealFilesRead) {
  size_t listed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kIgcFixtures)) {
    (void)entry;
    ++listed;
  }
  EXPECT_EQ(listed, kFixtureCases.size()) << "every fixture file has its row";
  for (const FixtureCase& c : kFixtureCases) {
    const std::string text = read_whole_file(kIgcFixtures / c.file);
    ASSERT_FALSE(text.empty()) << c.file;
    TrackLog points;
    std::string serial;
    std::string maker;
    std::string error;
    const int count = igc_read_buffer(text.data(), text.size(), points, serial, maker, error);
    EXPECT_EQ(count, c.count) << c.file;
    EXPECT_EQ(error, c.error) << c.file;
    if (c.count == 0 || count == 0) continue;
    EXPECT_EQ(when(points.front()), c.first) << c.file;
    EXPECT_EQ(when(points.back()), c.last) << c.file;
    EXPECT_EQ(maker, c.manufacturer) << c.file;
    EXPECT_EQ(serial.size(), 3u) << c.file;
    for (size_t i = 1; i < points.size(); ++i) {
      ASSERT_NE(points[i].time.seconds, points[i - 1].time.seconds) << c.file << " " << i;
    }
  }
}

struct GpxPoint {
  double latitude = 0;
  double longitude = 0;
  double elevation = 0;
  std::string time;
};

double attribute(const std::string& text, size_t from, const char* name) {
  const size_t at = text.find(std::string(name) + "=\"", from);
  return std::strtod(text.c_str() + at + std::strlen(name) + 2, nullptr);
}

std::string element(const std::string& text, size_t from, size_t end, const char* name) {
  const std::string open = std::string("<") + name + ">";
  const size_t at = text.find(open, from);
  if (at == std::string::npos || at > end) return "";
  const size_t stop = text.find("</", at);
  return text.substr(at + open.size(), stop - at - open.size());
}

// The GNSS-altitude track of gpsbabel's GPX output.
std::vector<GpxPoint> gpsbabel_read(const std::string& path) {
  const std::string command = "gpsbabel -i igc -f '" + path + "' -o gpx -F - 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string gpx;
  char buffer[65536];
  size_t n;
  while (pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) gpx.append(buffer, n);
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  EXPECT_EQ(status, 0) << "gpsbabel (Debian package gpsbabel) failed:\n" << gpx.substr(0, 500);
  size_t at = gpx.find("<name>GNSSALTTRK</name>");
  if (at == std::string::npos) at = gpx.find("<trk>");
  std::vector<GpxPoint> points;
  if (at == std::string::npos) return points;
  const size_t track_end = gpx.find("</trk>", at);
  while ((at = gpx.find("<trkpt", at)) != std::string::npos && at < track_end) {
    const size_t end = gpx.find("</trkpt>", at);
    GpxPoint p;
    p.latitude = attribute(gpx, at, "lat");
    p.longitude = attribute(gpx, at, "lon");
    p.elevation = std::strtod(element(gpx, at, end, "ele").c_str(), nullptr);
    p.time = element(gpx, at, end, "time");
    points.push_back(p);
    at = end;
  }
  return points;
}

class IgcTempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    setenv("KESTRIX_CONFIG_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KESTRIX_CONFIG_DIR");
    program_state_reset();
  }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  void put(const std::string& name, const std::string& contents) const {
    std::ofstream(path(name), std::ios::binary) << contents;
  }

  testing::ScopedTempFolder temp_;
  std::filesystem::path folder_ = temp_.dir();
};

std::string write_track(const TrackLog& points, int enl) {
  SystemTime downloaded;
  downloaded.year = 2024;
  downloaded.month = 1;
  downloaded.day = 2;
  std::string text;
  int g = 0;
  EXPECT_GT(igc_write_buffer(points, SIGNATURE_FROM_INSTRUMENT,
                             {.pilot = "Ann Example",
                              .glider_type = "Glider",
                              .site = "Hill",
                              .a_record_text = "Unit",
                              .download_time = downloaded,
                              .enl = enl != 0,
                              .task = true},
                             text, g),
            0);
  return text;
}

using IgcIndependentReader = IgcTempFolder;

// Our output read by gpsbabel gives the fixes our reader gives.
TEST_F(IgcIndependentReader, GpsbabelReadsWhatWeWrite) {
  TrackLog synthetic;
  const int64_t lats[] = {-5400000, -1980000, -1, 0, 1, 3126343, 5399999, 5400000};
  const int64_t lons[] = {-10800000, -6198, 0, 6198, 4230000, 10799999, -10799999, 1};
  uint32_t time = 0;
  {
    TimeStamp start;
    SystemTime t;
    t.year = 2023;
    t.month = 12;
    t.day = 31;
    t.hour = 23;
    t.minute = 59;
    t.second = 50;
    ASSERT_EQ(systemtime_to_timestamp(t, start), 0);
    time = start.seconds;
  }
  for (int i = 0; i < 64; ++i) {
    TrackPoint p;
    p.time.seconds = time + 3 * i;
    p.position = GeoSemi{*semicircles_from_arcmin_thousandths(lats[i % 8] / (1 + i / 8), true),
                         *semicircles_from_arcmin_thousandths(lons[(i * 3) % 8], false)};
    p.altitude_gnss = -10000 + 3001 * i;
    p.altitude_pressure = 10 * i;
    synthetic.push_back(p);
  }
  std::vector<std::pair<std::string, TrackLog>> tracks = {{"synthetic", synthetic}};
  // Tracks whose clock only goes forward (or back over midnight): the other
  // reader takes every step back as a new day, where ours keeps a step back
  // of less than an hour on the same day (0026.igc).
  for (const char* name : {"2016-11-08-xcs-aaa-02.igc", "0206.igc", "example.igc"}) {
    const std::string text = read_whole_file(kIgcFixtures / name);
    TrackLog points;
    std::string serial;
    std::string maker;
    std::string error;
    ASSERT_GT(igc_read_buffer(text.data(), text.size(), points, serial, maker, error), 0);
    tracks.emplace_back(name, points);
  }
  for (const auto& [name, track] : tracks) {
    const std::string file = path("ours.igc");
    put("ours.igc", write_track(track, 1));
    const std::string text = read_whole_file(file);
    TrackLog ours;
    std::string serial;
    std::string maker;
    std::string error;
    ASSERT_EQ(igc_read_buffer(text.data(), text.size(), ours, serial, maker, error),
              static_cast<int>(track.size()))
        << name;
    const std::vector<GpxPoint> theirs = gpsbabel_read(file);
    ASSERT_EQ(theirs.size(), ours.size()) << name;
    for (size_t i = 0; i < ours.size(); ++i) {
      double latitude = semicircles_to_degrees(ours[i].position.latitude);
      double longitude = semicircles_to_degrees(ours[i].position.longitude);
      // -180 and +180 degrees are one meridian.
      if (std::fabs(std::fabs(theirs[i].longitude) - 180) < 1e-6) longitude = theirs[i].longitude;
      EXPECT_NEAR(theirs[i].latitude, latitude, 2e-7) << name << " " << i;
      EXPECT_NEAR(theirs[i].longitude, longitude, 2e-7) << name << " " << i;
      EXPECT_EQ(theirs[i].time, when(ours[i])) << name << " " << i;
      EXPECT_DOUBLE_EQ(theirs[i].elevation, ours[i].altitude_gnss / 10.0) << name << " " << i;
    }
  }
}

struct Box {
  MessageBoxKind kind;
  std::string caption;
  std::string text;
};

class IgcWrappers : public IgcTempFolder {
 protected:
  std::vector<Box> boxes;
  ScopedDialogHandler<MessageBoxRequest> box_handler{[this](const MessageBoxRequest& r) {
    boxes.push_back(Box{r.kind, r.caption, r.text});
    return MSG_OK;
  }};
};

TEST_F(IgcWrappers, OpenLogKeepsTheWholeFileAsInstrumentText) {
  const std::string text = read_whole_file(kIgcFixtures / "xctrack-2022-04-07.igc");
  InstrumentIgcText = "old";
  TrackLog points;
  int32_t state = 5;
  int32_t utc = 5;
  ASSERT_EQ(igc_read_track(nullptr, text.data(), text.size(), points, state, utc), 294);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(points.size(), 294u);
  EXPECT_EQ(state, SIGNATURE_NONE);
  EXPECT_EQ(utc, 0);
  EXPECT_EQ(InstrumentIgcText, text);
  EXPECT_EQ(InstrumentIgcFirstTime, points.front().time.seconds);
  EXPECT_EQ(InstrumentIgcMaker, "XCT");
  EXPECT_EQ(InstrumentIgcSerial, "b9d");
}

TEST_F(IgcWrappers, OpenLogFailureShowsTheReason) {
  const std::string text = "HFDTE080523\r\nAXCTabc\r\n";
  InstrumentIgcText = "kept";
  TrackLog points;
  int32_t state = 5;
  int32_t utc = 5;
  EXPECT_EQ(igc_read_track(nullptr, text.data(), text.size(), points, state, utc), 0);
  EXPECT_TRUE(points.empty());
  EXPECT_EQ(InstrumentIgcText, "kept");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, MSG_KIND_ERROR);
  EXPECT_EQ(boxes[0].caption, "Reading IGC log file");
  EXPECT_EQ(boxes[0].text, "Missing A-record");
}

TEST_F(IgcWrappers, CommandLineReader) {
  CommandLine = std::make_unique<CommandLineSession>();
  put("good.igc", "AXCTabc\r\nHFDTE080523\r\nB1101355206343N00006198WA0058700558\r\n");
  put("bad.igc", "AXCTabc\r\nHFDTE080523\r\nB11\r\n");
  put("empty.igc", "");
  std::filesystem::create_directories(path("folder.igc"));
  struct Case {
    std::string base;
    int count;
    const char* caption;
    const char* text;  // nullptr: the system's text for ENOENT
  };
  const std::vector<Case> cases = {
      {path("good"), 1, "", ""},
      {path("good.igc").substr(0, path("good").size()), 1, "", ""},
      {path("bad"), 0, "Reading IGC log file", "Format error on line 3"},
      {path("empty"), 0, "Reading IGC log file", "File is empty"},
      {path("missing"), 0, "Error opening file", nullptr},
      {path("folder"), 0, "Error opening file", ""},
      {path(std::string(300, 'x')), 0, "Reading IGC log file", "File name too long"},
  };
  for (const Case& c : cases) {
    boxes.clear();
    CommandLine->file_name = c.base;
    int count = -1;
    const std::optional<TrackLog> points = igc_read_file(nullptr, count);
    EXPECT_EQ(count, c.count) << c.base;
    EXPECT_EQ(points.has_value(), c.count > 0) << c.base;
    if (c.count > 0) {
      EXPECT_TRUE(boxes.empty()) << c.base;
      EXPECT_EQ(points->size(), static_cast<size_t>(c.count));
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u) << c.base;
    EXPECT_EQ(boxes[0].kind, MSG_KIND_ERROR);
    EXPECT_EQ(boxes[0].caption, c.caption) << c.base;
    if (c.text == nullptr) {
      EXPECT_EQ(boxes[0].text, message_box_cut_text(system_error_text(ENOENT)));
    } else if (*c.text != '\0') {
      EXPECT_EQ(boxes[0].text, c.text) << c.base;
    }
  }
  // A 256-character name is still taken.
  boxes.clear();
  CommandLine->file_name = std::string(256, 'y');
  int count = -1;
  EXPECT_FALSE(igc_read_file(nullptr, count).has_value());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Error opening file");
}

TEST_F(IgcWrappers, HiddenCommandLineShowsNoBox) {
  CommandLine = std::make_unique<CommandLineSession>();
  CommandLine->show_mode = 0;
  CommandLine->file_name = path("missing");
  int count = -1;
  EXPECT_FALSE(igc_read_file(nullptr, count).has_value());
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace kestrix
