// The owner name an instrument is given, and the product data read of a
// LogIt instrument.
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <optional>
#include <string>

#include "commands/device_name.h"
#include "core/program_state.h"
#include "core/ui_bridge.h"
#include "device/job_runner.h"
#include "drivers/driver_frame.h"
#include "support/scoped_access_function.h"
#include "support/ui_fakes.h"

namespace kestrix {
namespace {

TEST(DeviceName, BlanksCollapsedAndPaddedToTheLength) {
  struct Case {
    const char* typed;
    size_t length;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"Ann", 9, "Ann      "},
      {"  Ann   Lee ", 12, "Ann Lee     "},
      {"Ann Lee", 7, "Ann Lee"},
      {"Annabelle", 4, "Anna"},
      {"A", 1, "A"},
      {"      ", 9, std::nullopt},
      {"", 9, std::nullopt},
      // Only what the edit holds counts: the first 4 characters are blanks.
      {"    Ann", 4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(device_name_finish(c.typed, c.length), c.stored);
  }
}

TEST(DeviceName, DialogGivesExactlyTheLengthOrCancels) {
  std::vector<DeviceNameRequest> asked;
  std::optional<std::string> typed;
  dialog_handler_install<DeviceNameRequest>([&](const DeviceNameRequest& r) {
    asked.push_back(r);
    return typed;
  });
  std::string name = "OLD NAME  ";
  typed = " Pia  Moe";
  EXPECT_EQ(device_name_dialog_open(nullptr, name, 10), 0);
  EXPECT_EQ(name, "Pia Moe   ");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].length, 10u);
  EXPECT_EQ(asked[0].name, "OLD NAME  ");
  for (std::optional<std::string> answer :
       {std::optional<std::string>("   "), std::optional<std::string>()}) {
    typed = answer;
    EXPECT_EQ(device_name_dialog_open(nullptr, name, 10), -1);
    EXPECT_EQ(name, "Pia Moe   ");
  }
  dialog_handler_install<DeviceNameRequest>(nullptr);
}

TEST(LogitReadData, RefusedWhileBusyAndOnlyForLogit) {
  program_state_reset();
  testing::RecordingMessageBoxes boxes;
  GpsDriverBusy = true;
  cmd_logit_read_data(nullptr, PROTOCOL_LOGIT);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Busy GPS driver");
  EXPECT_EQ(boxes.last().caption, "Read product data");
  GpsDriverBusy = false;
  cmd_logit_read_data(nullptr, PROTOCOL_GARMIN_SERIAL);
  EXPECT_EQ(boxes.count(), 1u);
  EXPECT_FALSE(GpsDriverBusy);
  // Without a LogIt driver the job cannot start: its box, and nothing left busy.
  test::ScopedAccessFunction no_driver(JOB_READ_PRODUCT_DATA, PROTOCOL_LOGIT, nullptr);
  cmd_logit_read_data(nullptr, PROTOCOL_LOGIT);
  EXPECT_EQ(boxes.count(), 2u);
  EXPECT_FALSE(GpsDriverBusy);
  program_state_reset();
}

// The LogIt name write: the name asked in dialog 102 (nine characters) goes
// to the job as its data; busy, cancelled or another protocol start nothing.
TEST(OwnerNameWrite, TheLogitNameGoesToTheJob) {
  program_state_reset();
  gps_job_runner_init();
  testing::RecordingMessageBoxes boxes;
  static std::string sent;
  static std::atomic<int> started{0};
  sent.clear();
  started = 0;
  test::ScopedAccessFunction writer(JOB_WRITE_SETTINGS, PROTOCOL_LOGIT, [](GpsJob& job) {
    if (const auto* name = std::any_cast<std::string>(&job.data)) sent = *name;
    ++started;
    GpsDriverBusy = false;
    driver_finish(job, 0);
  });
  std::optional<std::string> typed = "Pia   Moe";
  dialog_handler_install<DeviceNameRequest>(
      [&typed](const DeviceNameRequest& request) -> DeviceNameRequest::Answer {
        EXPECT_EQ(request.length, 9u);
        return typed;
      });
  GpsDriverBusy = true;
  EXPECT_EQ(cmd_owner_name_write(nullptr, PROTOCOL_LOGIT), -1);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last().text, "Busy GPS driver");
  EXPECT_EQ(boxes.last().caption, "Write owner name");
  GpsDriverBusy = false;
  EXPECT_EQ(cmd_owner_name_write(nullptr, PROTOCOL_GARMIN_SERIAL), -1);
  typed.reset();
  EXPECT_EQ(cmd_owner_name_write(nullptr, PROTOCOL_LOGIT), -1);
  EXPECT_FALSE(GpsDriverBusy);
  typed = "Pia   Moe";
  ASSERT_EQ(cmd_owner_name_write(nullptr, PROTOCOL_LOGIT), 0);
  EXPECT_TRUE(gps_job_wait_idle(5000));
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(sent, "Pia Moe  ");
  EXPECT_EQ(logit_name(), "Pia Moe  ");
  dialog_handler_install<DeviceNameRequest>(nullptr);
  program_state_reset();
}

}  // namespace
}  // namespace kestrix
