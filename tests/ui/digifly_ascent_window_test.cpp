// The main window against the simulated Leonardo and Ascent: the Logs menu's
// download installs the chosen flight on the GUI thread with the variant it
// was read with (which the pilot-ID upload answers), and Misc > Ascent >
// Erase data erases after the question.
#include <gtest/gtest.h>

#include <QLabel>
#include <cmath>

#include "commands/track_download_commands.h"
#include "core/messages.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "drivers/track_list.h"
#include "sim/ascent_sim.h"
#include "sim/digifly_sim.h"
#include "ui/main_window.h"
#include "ui_test_env.h"

namespace kestrix {
namespace {

constexpr int kReadLeonardo = 40179;
constexpr int kAscentErase = 40197;

TEST(DigiflyAscentWindow, LeonardoFlightReachesTheProgramWithItsVariant) {
  uitest::MainWindowScope scope;
  sim::DigiflySim instrument;
  sim::DigiflySimFlight flight;
  flight.start = 1058265000u + 315100800u;
  flight.start_page = 5;
  for (int i = 0; i < 30; ++i) {
    instrument.poke(2, 5, i * 23,
                    sim::DigiflySim::flight_record(flight.start + static_cast<uint32_t>(i), 0.8f,
                                                   0.13f, 900, 950, i == 0));
  }
  flight.end = flight.start + 29;
  flight.end_page = 5;
  flight.end_offset = 30 * 23 - 1;
  sim::DigiflySimScript script;
  script.flights.push_back(flight);
  instrument.set_script(script);
  PortName = instrument.port_path();
  ScopedDialogHandler<TrackListRequest> choice([](const TrackListRequest& request) {
    EXPECT_EQ(request.rows.size(), 1u);
    return TrackListChoice{TRACK_LIST_OK, {0}};
  });
  main_window_proc_command(scope.window(), kReadLeonardo);
  ASSERT_TRUE(uitest::pump_until([] { return !gps_job_published() && !GpsDriverBusy; }, 15000));
  uitest::pump_for(30);
  EXPECT_EQ(CurrentTrack.size(), 30u);
  EXPECT_EQ(TrackProtocol, PROTOCOL_DIGIFLY);
  EXPECT_EQ(TrackVariant, 0);
  EXPECT_EQ(InstrumentModel, "LeonardoPro");
  // The pilot IDs would go back at the Leonardo's speed, into its competition set.
  EXPECT_EQ(pilot_id_upload_variant(TrackProtocol, TrackVariant), 2);
  EXPECT_EQ(pilot_id_upload_variant(PROTOCOL_FLYMASTER, 1), 0);
  EXPECT_EQ(instrument.pty().line_settings().baud_rate, 38400u);
}

TEST(DigiflyAscentWindow, AscentEraseAfterTheQuestion) {
  uitest::MainWindowScope scope;
  sim::AscentSimScript script;
  script.sectors = 2;
  sim::AscentSim instrument(script);
  PortName = instrument.port_path();
  int asked = 0;
  ScopedDialogHandler<MessageBoxRequest> boxes([&](const MessageBoxRequest& request) {
    if (request.text == "Are you sure ?") ++asked;
    return MSG_OK;
  });
  main_window_proc_command(scope.window(), kAscentErase);
  ASSERT_TRUE(uitest::pump_until([] { return !gps_job_published() && !GpsDriverBusy; }, 15000));
  uitest::pump_for(30);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(instrument.sectors(), 0);
  EXPECT_EQ(instrument.commands({0x03, 0x02}), 2);
  EXPECT_EQ(scope.window()->status_line->text().toStdString(), "Tracklog data erased");
}

}  // namespace
}  // namespace kestrix
