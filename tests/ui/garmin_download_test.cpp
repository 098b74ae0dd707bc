// The main window against the simulated Garmin receiver on a pseudo-terminal:
// the real job runner, the real serial line and the real driver.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTableView>

#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "sim/garmin_sim.h"
#include "ui/main_window.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

sim::GarminSimScript receiver_with_track(int points, int delay_ms = 0) {
  sim::GarminSimScript script;
  script.track.push_back(sim::garmin_sim_trk_header("ACTIVE LOG"));
  for (int i = 0; i < points; ++i) {
    sim::GarminSimTrackPoint point;
    point.latitude = 555000000 + i * 2000;
    point.longitude = 95000000 + i * 1500;
    point.time = 1000000000u + static_cast<uint32_t>(i) * 2;
    point.altitude = 800.0f + static_cast<float>(i);
    point.new_track = i == 0 ? 1 : 0;
    script.track.push_back(sim::garmin_sim_trk_data(point, 301));
  }
  script.packet_delay_ms = delay_ms;
  return script;
}

class GarminDownload : public ::testing::Test {
 protected:
  uitest::MainWindowScope scope;
};

TEST_F(GarminDownload, TheTrackAppearsInTheTrackView) {
  sim::GarminSim receiver(receiver_with_track(40));
  PortName = receiver.port_path();
  main_window_proc_command(scope.window(), 40029);
  ASSERT_TRUE(uitest::pump_until([] { return !gps_job_published() && !GpsDriverBusy; }, 8000));
  uitest::pump_for(30);
  ASSERT_EQ(CurrentTrack.size(), 40u);
  EXPECT_EQ(TrackSignatureState, SIGNATURE_FROM_INSTRUMENT);
  EXPECT_EQ(ExitCode, 0);
  QAbstractItemModel* model = scope.window()->list->model();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->rowCount(), 40);
  EXPECT_EQ(model->data(model->index(0, 6)).toString(), "START");
  EXPECT_EQ(model->data(model->index(39, 4)).toString(), "839");
  EXPECT_FALSE(scope.window()->product_line->text().isEmpty());
}

TEST_F(GarminDownload, AbortDuringTheDownloadDropsTheResult) {
  sim::GarminSim receiver(receiver_with_track(300, 10));
  PortName = receiver.port_path();
  main_window_proc_command(scope.window(), 40029);
  // Wait until track records flow, then press Abort.
  ASSERT_TRUE(receiver.wait_host(
      [](const std::vector<sim::GarminSimPacket>& packets) {
        int acks_of_track_data = 0;
        for (const sim::GarminSimPacket& packet : packets) {
          if (packet.id == 6 && !packet.data.empty() && packet.data[0] == 34) ++acks_of_track_data;
        }
        return acks_of_track_data >= 5;
      },
      5000));
  main_window_proc_command(scope.window(), kAbortButtonId);
  EXPECT_FALSE(GpsDriverBusy);
  ASSERT_TRUE(uitest::pump_until([] { return !gps_job_published(); }, 8000));
  uitest::pump_for(30);
  EXPECT_TRUE(CurrentTrack.empty());
  EXPECT_EQ(scope.window()->list->model()->rowCount(), 0);
}

}  // namespace
}  // namespace kestrix
