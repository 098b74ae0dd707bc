// The program's waypoint actions as scoring software runs them: RD_WPT and
// RD_GEO_WPT from the simulated Garmin receiver, WR_WPT and WR_WPT2 to it,
// the WPTSRC conversion and the CHKKML check, judged by the files, the
// caller's notifications and the exit code.
#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/flight_analysis.h"
#include "core/geodesy.h"
#include "core/text_buffer.h"
#include "formats/kml_trip.h"
#include "formats/waypoint_files.h"
#include "sim/garmin_sim.h"
#include "support/files.h"
#include "support/notify_receiver.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using testing::read_whole_file;
using testing::write_whole_file;

sim::GarminSimScript receiver_with_waypoints() {
  sim::GarminSimScript script;
  script.waypoints = {
      sim::garmin_sim_wpt_d108("TO1", "take off", 555000000, 95000000, 1520.5f, 18),
      sim::garmin_sim_wpt_d108("LZ", "landing", 554000000, 94000000, 400.0f, 16384),
  };
  return script;
}

WaypointArray decode(const std::string& bytes, const WaypointIdQuestion& question = {}) {
  WaypointArray out;
  WaypointReadError error;
  EXPECT_GT(waypoint_file_decode(bytes, out, question, error), 0) << error.text;
  return out;
}

// The IDs of the D108 records the receiver was sent.
std::vector<std::string> uploaded_ids(const sim::GarminSim& receiver) {
  std::vector<std::string> ids;
  for (const auto& packet : receiver.host_data_packets()) {
    if (packet.id != 35 || packet.data.size() <= 48) continue;
    std::string id;
    for (size_t i = 48; i < packet.data.size() && packet.data[i] != 0; ++i) {
      id.push_back(static_cast<char>(packet.data[i]));
    }
    ids.push_back(id);
  }
  return ids;
}

class ProgramWaypoints : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "config"); }
  int run(const std::vector<std::string>& arguments) {
    return uitest::run_program(arguments, (dir_ / "config").string());
  }
  std::vector<std::string> texts(test::NotifyReceiver& receiver) {
    std::vector<std::string> out;
    for (const auto& message : receiver.drain(200)) out.push_back(message.text);
    return out;
  }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }

  test::ScopedNotifyFolder notify_folder_;
  testing::ScopedTempFolder folder_;
  fs::path dir_ = folder_.dir();
};

TEST_F(ProgramWaypoints, ReadWaypointsInBothFormats) {
  struct Case {
    const char* key;
    const char* name;
    const char* head;
  } cases[] = {{"/RD_WPT=", "points.wpt", "OziExplorer Waypoint File"},
               {"/RD_GEO_WPT=", "points.geo", "$FormatGEO"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    sim::GarminSim receiver(receiver_with_waypoints());
    test::NotifyReceiver caller("Scorer");
    EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(), c.key + file(c.name),
                   "/NOTIFY=Scorer", "/WIN=0", "/EXIT"}),
              0);
    const std::string text = read_whole_file(file(c.name));
    EXPECT_TRUE(text.starts_with(c.head)) << text;
    const WaypointArray read = decode(text);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].id, "TO1");
    EXPECT_EQ(read[1].id, "LZ");
    EXPECT_NEAR(semicircles_to_degrees(read[0].position.latitude),
                semicircles_to_degrees(555000000), 1e-5);
    const auto messages = texts(caller);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Transfer started");
    EXPECT_EQ(messages.back(), "Transfer completed");
  }
}

TEST_F(ProgramWaypoints, AnExistingFileUnderAHiddenWindowIsLeftAndTheRunFails) {
  write_whole_file(file("points.wpt"), "keep me");
  {
    sim::GarminSim receiver(receiver_with_waypoints());
    test::NotifyReceiver caller("Scorer");
    EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(), "/RD_WPT=" + file("points.wpt"),
                   "/NOTIFY=Scorer", "/WIN=0", "/EXIT"}),
              1);
    EXPECT_EQ(read_whole_file(file("points.wpt")), "keep me");
    const auto messages = texts(caller);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Transfer completed (error)");
  }
  sim::GarminSim receiver(receiver_with_waypoints());
  EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(), "/RD_WPT=" + file("points.wpt"),
                 "/OVERWRITE", "/WIN=0", "/EXIT"}),
            0);
  EXPECT_EQ(decode(read_whole_file(file("points.wpt"))).size(), 2u);
}

TEST_F(ProgramWaypoints, ASilentReceiverFailsTheDownload) {
  sim::GarminSim receiver(receiver_with_waypoints());
  receiver.set_fault(sim::GarminSimFault::kSilence, 1);
  EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(), "/RD_WPT=" + file("points.wpt"),
                 "/TIMEOUT=2", "/WIN=0", "/EXIT"}),
            1);
  EXPECT_FALSE(fs::exists(file("points.wpt")));
}

TEST_F(ProgramWaypoints, WriteWaypointsFromAFile) {
  write_whole_file(file("task.cup"),
                   "name,code,country,lat,lon,elev,style\r\n"
                   "\"Summit\",ABC,,4630.000N,00815.000E,2100m,1\r\n"
                   "\"Landing\",LAND,,4629.000N,00814.000E,900m,2\r\n");
  for (const char* key : {"/WR_WPT=", "/WR_WPT2="}) {
    SCOPED_TRACE(key);
    sim::GarminSim receiver(receiver_with_waypoints());
    test::NotifyReceiver caller("Scorer");
    EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(), key + file("task.cup"),
                   "/NOTIFY=Scorer", "/WIN=0", "/EXIT"}),
              0);
    EXPECT_EQ(uploaded_ids(receiver), (std::vector<std::string>{"ABC", "LAND"}));
    const auto messages = texts(caller);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "Transfer started");
    EXPECT_EQ(messages.back(), "Transfer completed");
  }
  // A file that cannot be read starts nothing and fails the run.
  sim::GarminSim receiver(receiver_with_waypoints());
  EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(), "/WR_WPT=" + file("none.cup"),
                 "/WIN=0", "/EXIT"}),
            1);
  EXPECT_TRUE(uploaded_ids(receiver).empty());
}

TEST_F(ProgramWaypoints, ThePilotsIdsGoUpBehindTheFilesWaypoints) {
  write_whole_file(file("task.cup"),
                   "name,code,country,lat,lon,elev,style\r\n"
                   "\"Summit\",ABC,,4630.000N,00815.000E,2100m,1\r\n");
  sim::GarminSim receiver(receiver_with_waypoints());
  EXPECT_EQ(run({"/GPS=GARMIN", "/COM=" + receiver.port_path(), "/WR_WPT=" + file("task.cup"),
                 "/COMPID=123", "/CIVLID=45678", "/WIN=0", "/EXIT"}),
            0);
  EXPECT_EQ(uploaded_ids(receiver), (std::vector<std::string>{"ABC", "COMPID", "CIVLID"}));
}

TEST_F(ProgramWaypoints, ConvertAWaypointFile) {
  write_whole_file(file("in.cup"), "name,code\r\n\"Summit\",ABC,,4630.000N,00815.000E,2100m,1\r\n");
  test::NotifyReceiver caller("Scorer");
  EXPECT_EQ(
      run({"/WPTSRC=" + file("in.cup"), "/WPTDEST=" + file("out.gpx"), "/NOTIFY=Scorer", "/WIN=0"}),
      0);
  const WaypointArray read = decode(read_whole_file(file("out.gpx")));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].id, "ABC");
  EXPECT_EQ(texts(caller), std::vector<std::string>{"Waypoint file converted"});
  // An existing destination stays as it was under the hidden window.
  write_whole_file(file("out.geo.wpt"), "keep me");
  EXPECT_EQ(run({"/WPTSRC=" + file("in.cup"), "/WPTDEST=" + file("out.geo.wpt"), "/NOTIFY=Scorer",
                 "/WIN=0"}),
            1);
  EXPECT_EQ(read_whole_file(file("out.geo.wpt")), "keep me");
  EXPECT_EQ(texts(caller), std::vector<std::string>{"Waypoint file conversion failed"});
  EXPECT_EQ(
      run({"/WPTSRC=" + file("in.cup"), "/WPTDEST=" + file("out.geo.wpt"), "/OVERWRITE", "/WIN=0"}),
      0);
  EXPECT_TRUE(read_whole_file(file("out.geo.wpt")).starts_with("$FormatGEO"));
  // ".wpt" alone names no format.
  EXPECT_EQ(run({"/WPTSRC=" + file("in.cup"), "/WPTDEST=" + file("x.WPT"), "/WIN=0"}), 1);
  EXPECT_FALSE(fs::exists(file("x.WPT")));
}

// A signed trip file as the statistics dialog writes it, with the salt of a
// fresh settings folder (the built-in one).
std::string signed_trip() {
  std::vector<TrackPoint> points(3);
  for (int i = 0; i < 3; ++i) {
    points[i].position = GeoSemi{*degrees_to_semicircles(46.5 + i * 0.01, true),
                                 *degrees_to_semicircles(8.25, false)};
    points[i].time.seconds = 1000000000 + i * 5;
    points[i].altitude_gnss = 15000;
  }
  FlightAnalysis a;
  a.points = points.data();
  a.point_count = 3;
  a.first_time = points[0].time.seconds;
  a.last_time = points[2].time.seconds;
  a.download_time = -1;
  a.signed_ = 1;
  a.times_utc = 1;
  TextBuffer buffer;
  text_buffer_init(buffer, 100);
  EXPECT_EQ(kml_write_trip_folder(buffer, a, nullptr, "Vario",
                                  kml_salt_from_text(kml_builtin_salt_text())),
            0);
  std::string text = std::string(kKmlDocumentHead) + std::string(text_buffer_text(buffer)) +
                     std::string(kKmlDocumentTail);
  text_buffer_free(buffer);
  return text;
}

TEST_F(ProgramWaypoints, CheckKmlAnswersWithTheExitCode) {
  const std::string text = signed_trip();
  write_whole_file(file("signed.kml"), text);
  EXPECT_EQ(run({"/CHKKML=" + file("signed.kml"), "/WIN=0"}), 1);
  std::string changed = text;
  changed.replace(changed.find("46.510000"), 9, "46.510001");
  write_whole_file(file("changed.kml"), changed);
  EXPECT_EQ(run({"/CHKKML=" + file("changed.kml"), "/WIN=0"}), 0);
  write_whole_file(file("plain.kml"),
                   read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/tracks/skydrop.kml"));
  EXPECT_EQ(run({"/CHKKML=" + file("plain.kml"), "/WIN=0"}), 0);
}

}  // namespace
}  // namespace kestrix
