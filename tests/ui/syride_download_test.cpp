// The main window against the simulated Syride instrument behind the HID
// backend: the Logs menu's "Read Syride", the Track List dialog, and the
// flight with its own IGC text in the program's lists.
#include <gtest/gtest.h>

#include <QTableView>

#include "core/program_state.h"
#include "device/hid_device.h"
#include "device/job_runner.h"
#include "drivers/syride/syride_driver.h"
#include "drivers/track_list.h"
#include "sim/syride_sim.h"
#include "support/files.h"
#include "ui/main_window.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

constexpr int kReadSyride = 40204;

class SyrideDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    SyrideTiming fast;
    fast.search_pause_ms = 10;
    fast.after_product_data_ms = 0;
    fast.after_flight_ms = 0;
    syride_set_timing(fast);
    const std::string container = testing::read_whole_file(
        std::string(KESTRIX_FIXTURES_DIR) + "/fastlz/skydrop-2019-04-15.igc.level1.6pk");
    instrument.version_major = 2;
    instrument.version_minor = 35;
    instrument.write_memory(
        syride_evolution_flight_address(0),
        std::span(reinterpret_cast<const uint8_t*>(container.data()), container.size()));
    instrument.add_flight_entry(1555315200, 0, 1000, static_cast<uint32_t>(container.size()));
    hid_backend_install(&instrument);
  }
  void TearDown() override {
    hid_backend_install(nullptr);
    syride_set_timing({});
  }
  sim::SyrideSim instrument{SYRIDE_SYS_EVOLUTION};
  uitest::MainWindowScope scope;
};

TEST_F(SyrideDownload, TheChosenFlightAndItsOwnTextReachTheProgram) {
  int dialogs = 0;
  ScopedDialogHandler<TrackListRequest> choice([&](const TrackListRequest& request) {
    ++dialogs;
    EXPECT_EQ(request.rows.size(), 1u);
    return TrackListChoice{TRACK_LIST_OK, {0}};
  });
  main_window_proc_command(scope.window(), kReadSyride);
  ASSERT_TRUE(uitest::pump_until([] { return !gps_job_published() && !GpsDriverBusy; }, 8000));
  uitest::pump_for(30);
  EXPECT_EQ(dialogs, 1);
  const std::string original =
      testing::read_whole_file(std::string(KESTRIX_FIXTURES_DIR) + "/igc/skydrop-2019-04-15.igc");
  EXPECT_EQ(InstrumentIgcText, original);
  EXPECT_FALSE(CurrentTrack.empty());
  EXPECT_EQ(ExitCode, 0);
  EXPECT_EQ(scope.window()->list->model()->rowCount(), static_cast<int>(CurrentTrack.size()));
}

TEST_F(SyrideDownload, CancellingTheTrackListLeavesTheListsAlone) {
  ScopedDialogHandler<TrackListRequest> choice([](const TrackListRequest&) {
    return TrackListChoice{TRACK_LIST_CANCEL, {}};
  });
  main_window_proc_command(scope.window(), kReadSyride);
  ASSERT_TRUE(uitest::pump_until([] { return !gps_job_published() && !GpsDriverBusy; }, 8000));
  uitest::pump_for(30);
  EXPECT_TRUE(CurrentTrack.empty());
  EXPECT_TRUE(InstrumentIgcText.empty());
  EXPECT_EQ(instrument.requests_of(SYRIDE_CMD_FLIGHT_ENTRY), 1);
}

}  // namespace
}  // namespace kestrix
