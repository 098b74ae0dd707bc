// The Graviter name write as the person starts it: the name dialog, and
// the job it starts against the simulated instrument.
#include <gtest/gtest.h>

#include "commands/device_name.h"
#include "commands/graviter_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "device/job_runner.h"
#include "drivers/graviter/graviter_driver.h"
#include "sim/graviter_sim.h"
#include "support/ui_recorder.h"

namespace kestrix {
namespace {

TEST(GraviterNameWrite, TheDialogsNameIsWrittenAsLatin1) {
  program_state_reset();
  gps_job_runner_init();
  test::UiRecorder ui;
  sim::GraviterSim instrument;
  PortName = instrument.port_path();
  CommandLine = std::make_unique<CommandLineSession>();
  CommandLine->open_timeout_s = 2;
  dialog_handler_install<DeviceNameRequest>(
      [](const DeviceNameRequest& request) -> DeviceNameRequest::Answer {
        EXPECT_EQ(request.length, 20u);
        return std::string("J\xC3\xB6rg");  // UTF-8
      });
  ASSERT_EQ(cmd_owner_name_write(nullptr, PROTOCOL_GRAVITER), 0);
  EXPECT_TRUE(gps_job_wait_idle(10000));
  EXPECT_FALSE(GpsDriverBusy);
  // The last bytes may still be on their way to the instrument.
  EXPECT_TRUE(instrument.wait_writes(20));
  const std::vector<std::string> writes = instrument.writes();
  for (const auto& box : ui.boxes()) ADD_FAILURE() << box.text;
  ASSERT_EQ(writes.size(), 20u);
  EXPECT_EQ(writes[0], "W000208074");
  EXPECT_EQ(writes[1], "W000209246");  // o with diaeresis, one Latin-1 byte
  EXPECT_EQ(writes[2], "W000210114");
  EXPECT_EQ(writes[19], "W000227032");

  // Cancelled: nothing is started.
  dialog_handler_install<DeviceNameRequest>(
      [](const DeviceNameRequest&) -> DeviceNameRequest::Answer { return std::nullopt; });
  EXPECT_EQ(cmd_owner_name_write(nullptr, PROTOCOL_GRAVITER), -1);
  EXPECT_FALSE(GpsDriverBusy);
  dialog_handler_install<DeviceNameRequest>(nullptr);
  program_state_reset();
}

}  // namespace
}  // namespace kestrix
