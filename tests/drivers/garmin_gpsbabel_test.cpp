// The simulated receiver checked against an independent host: gpsbabel
// downloads the track log and the waypoints from it, and our driver must
// read the same.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "core/timebase.h"
#include "drivers/garmin/garmin_serial.h"
#include "sim/garmin_sim.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

using sim::Bytes;
using sim::GarminSim;
using sim::GarminSimPacket;
using sim::GarminSimScript;

using testing::put_u32;

bool have_gpsbabel() {
  return std::system("gpsbabel -V >/dev/null 2>&1") == 0;
}

// Runs gpsbabel on the simulator's port; the GPX text, or empty.
std::string gpsbabel_download(const std::string& port, const char* what) {
  const testing::ScopedTempFolder temp;
  const std::string out = temp.file("download.gpx");
  std::string command = std::string("timeout 20 gpsbabel ") + what + " -i garmin -f " + port +
                        " -o gpx -F " + out + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return testing::read_whole_file(out);
}

struct GpxPoint {
  double lat, lon;
  std::string name;
  std::string time;
};

// The lat/lon attributes (and a following <name>) of every element `tag`.
std::vector<GpxPoint> gpx_points(const std::string& gpx, const std::string& tag) {
  std::vector<GpxPoint> out;
  size_t at = 0;
  while ((at = gpx.find("<" + tag + " ", at)) != std::string::npos) {
    size_t end = gpx.find("</" + tag + ">", at);
    std::string element = gpx.substr(at, end - at);
    auto attribute = [&](const char* key) {
      size_t k = element.find(std::string(key) + "=\"");
      return k == std::string::npos
                 ? NAN
                 : std::strtod(element.c_str() + k + std::strlen(key) + 2, nullptr);
    };
    GpxPoint p{attribute("lat"), attribute("lon"), {}, {}};
    auto inner = [&](const std::string& name) {
      size_t n = element.find("<" + name + ">");
      if (n == std::string::npos) return std::string();
      size_t from = n + name.size() + 2;
      return element.substr(from, element.find("</" + name + ">", n) - from);
    };
    p.name = inner("name");
    p.time = inner("time");
    out.push_back(p);
    at = end;
  }
  return out;
}

double degrees(int32_t semicircles) {
  return semicircles * (180.0 / 2147483648.0);
}

std::string iso_time(uint32_t seconds) {
  SystemTime t;
  timestamp_to_systemtime(TimeStamp{seconds, 0}, t);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

TEST(GarminSimAgainstGpsbabel, TrackAndWaypointsAgreeWithOurDriver) {
  if (!have_gpsbabel()) GTEST_SKIP() << "gpsbabel is not installed";
  program_state_reset();
  test::UiRecorder ui;
  GarminSimScript script;  // A301 with D301 tracks, A100 with D108 waypoints
  const int32_t lats[] = {0x10101010, 0x1F3A5B7C, -0x0A0B0C0D};
  const int32_t lons[] = {0x11131113, -0x10101010, 0x00100000};
  Bytes header{1, 0, 'L', 'O', 'G', 0};
  script.track.push_back({99, header});
  for (int i = 0; i < 3; ++i) {
    Bytes b(21, 0);
    put_u32(b, 0, static_cast<uint32_t>(lats[i]));
    put_u32(b, 4, static_cast<uint32_t>(lons[i]));
    put_u32(b, 8, 600000000u + 10u * static_cast<uint32_t>(i));
    b[20] = i == 0;
    script.track.push_back({34, b});
  }
  const char* ids[] = {"TAKEOF", "LANDNG", "WP3"};
  for (int i = 0; i < 3; ++i) {
    Bytes b(48, 0);
    b[1] = 255;
    b[3] = 0x60;
    b[4] = 18;
    for (int k = 6; k < 24; ++k) b[k] = k < 12 ? 0 : 0xFF;
    put_u32(b, 24, static_cast<uint32_t>(lats[i]));
    put_u32(b, 28, static_cast<uint32_t>(lons[i]));
    std::string id = ids[i];
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), 6, 0);
    script.waypoints.push_back({35, b});
  }
  GarminSim sim(script);

  const std::string track_gpx = gpsbabel_download(sim.port_path(), "-t");
  std::vector<GpxPoint> babel_track = gpx_points(track_gpx, "trkpt");
  const std::string waypoint_gpx = gpsbabel_download(sim.port_path(), "-w");
  std::vector<GpxPoint> babel_waypoints = gpx_points(waypoint_gpx, "wpt");
  ASSERT_EQ(babel_track.size(), 3u) << track_gpx;
  ASSERT_EQ(babel_waypoints.size(), 3u) << waypoint_gpx;

  CommandLine = std::make_unique<CommandLineSession>();
  CommandLine->open_timeout_s = 2;
  GarminWork work;
  GpsJob job;
  job.port_name = sim.port_path();
  ASSERT_EQ(garmin_serial_product_data(job, work), 0);
  ASSERT_EQ(garmin_serial_read_track(job, work), 0);
  TrackLog track = std::any_cast<TrackLog>(job.data);
  ASSERT_EQ(garmin_serial_read_waypoints(job, work, 0), 0);
  WaypointArray waypoints = std::any_cast<WaypointArray>(job.data);
  ASSERT_EQ(track.size(), 3u);
  ASSERT_EQ(waypoints.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(babel_track[i].lat, degrees(track[i].position.latitude), 1e-6);
    EXPECT_NEAR(babel_track[i].lon, degrees(track[i].position.longitude), 1e-6);
    EXPECT_NEAR(degrees(lats[i]), degrees(track[i].position.latitude), 1e-9);
    EXPECT_EQ(babel_track[i].time, iso_time(track[i].time.seconds));
    EXPECT_NEAR(babel_waypoints[i].lat, degrees(waypoints[i].position.latitude), 1e-6);
    EXPECT_NEAR(babel_waypoints[i].lon, degrees(waypoints[i].position.longitude), 1e-6);
    EXPECT_EQ(babel_waypoints[i].name, waypoints[i].id);
  }
  program_state_reset();
}

}  // namespace
}  // namespace kestrix
