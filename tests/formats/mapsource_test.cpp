#include "formats/mapsource.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/files.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

using testing::RecordingMessageBoxes;

TrackLog sample_track() {
  TrackLog track;
  for (int i = 0; i < 3; ++i) {
    TrackPoint p;
    p.position = {int32_t(546000000 + i * 1000), int32_t(-12345678 - i * 777)};
    p.altitude_gnss = 1234 + i * 10;  // 123.4 m reads back as 1230 dm
    p.time.seconds = 900000000 + i;
    track.push_back(p);
  }
  track[0].flags = TRACK_POINT_SEGMENT_START;
  return track;
}

TEST(MapSource, TrackRoundTrip) {
  const TrackLog track = sample_track();
  const std::string bytes = mapsource_track_bytes(track);
  EXPECT_EQ(bytes.size(), 45 + 5 + 31 * 3 + 37 + 7);

  RecordingMessageBoxes boxes;
  TrackLog back;
  int32_t signature = 9, utc = 9;
  ASSERT_EQ(mapsource_read_track(nullptr, bytes, back, signature, utc), 3);
  EXPECT_TRUE(boxes.count() == 0);
  EXPECT_EQ(signature, 0);
  EXPECT_EQ(utc, 0);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].position, track[i].position);
    EXPECT_EQ(back[i].time.seconds, track[i].time.seconds);
    EXPECT_EQ(back[i].altitude_gnss, (track[i].altitude_gnss / 10) * 10);
    EXPECT_EQ(back[i].flags, i == 0 ? TRACK_POINT_SEGMENT_START : 0u);
  }
}

TEST(MapSource, EmptyWaypointFileIsHeadAndTail) {
  const std::string bytes = mapsource_waypoint_bytes({});
  EXPECT_EQ(bytes.size(), 52u);
  RecordingMessageBoxes boxes;
  WaypointArray back{Waypoint{}};
  EXPECT_EQ(mapsource_read_waypoints(nullptr, bytes, back), 0);
  EXPECT_TRUE(back.empty());
  EXPECT_TRUE(boxes.count() == 0);
}

TEST(MapSource, WaypointRoundTripSanitisesNames) {
  WaypointArray list(2);
  list[0].id = "TAKEOF";
  list[0].name = "Takeoff Planfait";
  list[0].altitude = 1250;
  list[0].position = {545000000, 72000000};
  list[1].id = "A1";
  list[1].name = "Col de la Forclaz";
  list[1].position = {-100, -200};
  RecordingMessageBoxes boxes;
  WaypointArray back;
  ASSERT_EQ(mapsource_read_waypoints(nullptr, mapsource_waypoint_bytes(list), back), 2);
  EXPECT_EQ(back[0].id, "TAKEOF");
  EXPECT_EQ(back[0].name, "Takeoff Planfait");
  EXPECT_EQ(back[0].altitude, 1250);
  EXPECT_EQ(back[0].position, list[0].position);
  EXPECT_EQ(back[1].position, list[1].position);
}

std::string two_track_records() {
  // Two 'T' records: the second one's head and points appended before the 'V'.
  const TrackLog track = sample_track();
  std::string one = mapsource_track_bytes(track);
  const size_t record_start = 45;
  const size_t record_size = 5 + 31 * 3 + 37;
  std::string record = one.substr(record_start, record_size);
  one.insert(one.size() - 7, record);
  return one;
}

// Real version-'g' files, with the first waypoint of each.
TEST(MapSource, ReadsRealVersionGWaypointFiles) {
  struct Case {
    const char* file;
    size_t count;
    const char* first_id;
    double latitude, longitude;
  };
  const Case cases[] = {
      {"mapsource.mps", 9, "GC1A37", 36.0906829, -86.6795500},
      {"route.mps", 14, "ATLAUN", 30.2805170, -91.6858829},
  };
  for (const Case& c : cases) {
    RecordingMessageBoxes boxes;
    const std::string bytes =
        testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/waypoints/" + c.file);
    ASSERT_EQ(bytes[11], 'g') << c.file;
    WaypointArray list;
    ASSERT_EQ(mapsource_read_waypoints(nullptr, bytes, list), static_cast<int>(c.count))
        << c.file << ": " << (boxes.count() ? boxes.last().text : "");
    EXPECT_EQ(list.front().id, c.first_id) << c.file;
    EXPECT_NEAR(semicircles_to_degrees(list.front().position.latitude), c.latitude, 1e-6);
    EXPECT_NEAR(semicircles_to_degrees(list.front().position.longitude), c.longitude, 1e-6);
    for (const Waypoint& w : list) {
      EXPECT_LT(std::abs(semicircles_to_degrees(w.position.latitude) - c.latitude), 10) << w.id;
    }
  }
}

TEST(MapSource, TwoTrackRecordsGiveTwoSegments) {
  RecordingMessageBoxes boxes;
  TrackLog back;
  int32_t s, u;
  ASSERT_EQ(mapsource_read_track(nullptr, two_track_records(), back, s, u), 6);
  EXPECT_EQ(back[0].flags, TRACK_POINT_SEGMENT_START);
  EXPECT_EQ(back[3].flags, TRACK_POINT_SEGMENT_START);
  EXPECT_EQ(back[4].flags, 0u);
}

struct BadFile {
  const char* name;
  std::string bytes;
  const char* message;
};

TEST(MapSource, RefusesMalformedFiles) {
  const std::string good = mapsource_track_bytes(sample_track());
  std::string version_c = good, version_j = good, extra = good + "x", no_tail = good;
  version_c[11] = 'c';
  version_j[11] = 'j';
  no_tail.resize(no_tail.size() - 7);
  std::string huge_length = good;
  huge_length[45] = huge_length[46] = huge_length[47] = huge_length[48] = '\xff';
  std::string wrong_count = good;
  wrong_count[45 + 5 + 28 + 5] = 4;  // four points announced, three present
  const BadFile cases[] = {
      {"not mapsource", "GPX", "Not a MapSource file"},
      {"wrong magic", std::string("MsRcX\0", 6) + good.substr(6), "Not a MapSource file"},
      {"version c", version_c, "Unsupported MapSource version"},
      {"version j", version_j, "Unsupported MapSource version"},
      {"byte after V", extra, "File format error at 000000bbh"},
      {"no V record", no_tail, "File format error at 000000b4h"},
      {"record length past the end", huge_length, "File format error at 00000032h"},
      {"point count does not match", wrong_count, "File format error at 00000057h"},
  };
  for (const BadFile& c : cases) {
    RecordingMessageBoxes boxes;
    TrackLog back;
    int32_t s, u;
    EXPECT_EQ(mapsource_read_track(nullptr, c.bytes, back, s, u), 0) << c.name;
    ASSERT_EQ(boxes.count(), 1u) << c.name;
    EXPECT_EQ(boxes.last().text, c.message) << c.name;
    EXPECT_EQ(boxes.last().caption, "Decoding MapSource file") << c.name;
  }
}

TEST(MapSource, TruncationSweepNeverCrashes) {
  const std::string track = two_track_records();
  WaypointArray list(3);
  list[1].id = "B";
  list[2].name = "x";
  const std::string waypoints = mapsource_waypoint_bytes(list);
  for (const std::string* whole : {&track, &waypoints}) {
    for (size_t n = 0; n < whole->size(); ++n) {
      RecordingMessageBoxes boxes;
      TrackLog points;
      WaypointArray wpts;
      int32_t s, u;
      const std::string cut = whole->substr(0, n);
      EXPECT_EQ(mapsource_read_track(nullptr, cut, points, s, u), 0) << n;
      EXPECT_EQ(mapsource_read_waypoints(nullptr, cut, wpts), -1) << n;
      EXPECT_EQ(boxes.count(), 2u) << n;
    }
  }
}

}  // namespace
}  // namespace kestrix
