// Makes the picture of the main window for the README (scripts/screenshot.sh):
// a flight downloaded from the simulated Garmin receiver, shown in the track view.
// Runs only when KESTRIX_SCREENSHOT names the PNG file to write.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>
#include <cmath>
#include <cstdlib>

#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "sim/garmin_sim.h"
#include "ui/main_window.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

// A thermal climb in circles and a glide away, one fix a second.
TrackLog simulated_flight() {
  TrackLog track;
  const double pi = std::acos(-1.0);
  double latitude = 46.5600, longitude = 8.0200, altitude = 1850;
  for (int second = 0; second < 900; ++second) {
    if (second < 600) {
      double angle = second * 2 * pi / 30;
      latitude += 0.00006 * std::cos(angle);
      longitude += 0.00008 * std::sin(angle) + 0.000003;
      altitude += 1.4;
    } else {
      latitude -= 0.00009;
      longitude += 0.00007;
      altitude -= 1.1;
    }
    TrackPoint point;
    point.time.seconds =
        static_cast<uint32_t>(calendar_to_seconds(2024, 7, 14, 11, 20, 0) + second);
    point.position.latitude = static_cast<int32_t>(std::lround(latitude / 180 * 2147483648.0));
    point.position.longitude = static_cast<int32_t>(std::lround(longitude / 180 * 2147483648.0));
    point.altitude_gnss = static_cast<int32_t>(std::lround(altitude * 10));
    point.altitude_pressure = static_cast<int32_t>(std::lround(altitude - 12));
    track.push_back(point);
  }
  track_mark_first_segment(track);
  return track;
}

TEST(Screenshot, MainWindowWithADownloadedTrack) {
  const char* target = std::getenv("KESTRIX_SCREENSHOT");
  if (target == nullptr || *target == '\0') GTEST_SKIP() << "KESTRIX_SCREENSHOT not set";
  uitest::MainWindowScope scope;
  sim::GarminSimScript script;
  script.description = "GPS receiver Software Version 3.10";
  script.track.push_back(sim::garmin_sim_trk_header("ACTIVE LOG"));
  for (const TrackPoint& fix : simulated_flight()) {
    sim::GarminSimTrackPoint point;
    point.latitude = fix.position.latitude;
    point.longitude = fix.position.longitude;
    point.time = fix.time.seconds;
    point.altitude = static_cast<float>(fix.altitude_gnss) / 10;
    point.new_track = script.track.size() == 1 ? 1 : 0;
    script.track.push_back(sim::garmin_sim_trk_data(point, 301));
  }
  sim::GarminSim receiver(script);
  PortName = receiver.port_path();
  update_window_title(scope.window());
  scope.window()->show();
  main_window_proc_command(scope.window(), 40029);
  ASSERT_TRUE(uitest::pump_until([] { return !gps_job_published() && !GpsDriverBusy; }, 20000));
  uitest::pump_for(100);
  ASSERT_EQ(CurrentTrack.size(), 900u);
  QPixmap picture = scope.window()->grab();
  ASSERT_TRUE(picture.save(QString::fromUtf8(target), "PNG"));
}

}  // namespace
}  // namespace kestrix
