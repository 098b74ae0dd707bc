// Makes the picture of the main window for the README (scripts/screenshot.sh):
// a flight downloaded from a simulated receiver, shown in the track view.
// Runs only when KESTRIX_SCREENSHOT names the PNG file to write.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>
#include <cmath>
#include <cstdlib>

#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "drivers/driver_frame.h"
#include "support/scoped_access_function.h"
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

void simulated_receiver(GpsJob& job) {
  gps_job_show_product(job, "Simulated receiver, software 2.80");
  TrackLog track = simulated_flight();
  job.count = static_cast<int32_t>(track.size());
  gps_job_show_status(job, "Track log received (" + std::to_string(track.size()) + " positions)");
  job.data = std::move(track);
  driver_set_instrument(job, "Receiver", "Simulated receiver", "Simulated receiver");
  TrackResultWords words;
  words.track_source = TRACK_SOURCE_GARMIN;
  words.signature_state = SIGNATURE_FROM_INSTRUMENT;
  words.has_pressure_altitude = 1;
  driver_finish(job, 0, words);
}

TEST(Screenshot, MainWindowWithADownloadedTrack) {
  const char* target = std::getenv("KESTRIX_SCREENSHOT");
  if (target == nullptr || *target == '\0') GTEST_SKIP() << "KESTRIX_SCREENSHOT not set";
  uitest::MainWindowScope scope;
  test::ScopedAccessFunction cell(JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL,
                                  &simulated_receiver);
  PortName = "/dev/ttyUSB0";
  update_window_title(scope.window());
  scope.window()->show();
  main_window_proc_command(scope.window(), 40029);
  ASSERT_TRUE(uitest::pump_until([] { return !gps_job_published() && !GpsDriverBusy; }));
  uitest::pump_for(100);
  ASSERT_EQ(CurrentTrack.size(), 900u);
  QPixmap picture = scope.window()->grab();
  ASSERT_TRUE(picture.save(QString::fromUtf8(target), "PNG"));
}

}  // namespace
}  // namespace kestrix
