#include "automation/notify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "core/program_state.h"
#include "platform/notify_socket.h"
#include "support/notify_receiver.h"

namespace kestrix {
namespace {

using test::NotifyReceiver;
using test::ScopedNotifyFolder;

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_state_reset();
    SendLogInterval = 0;
    SendLogLastTime = 0;
    WaypointReportTick = 0;
    CommandLine = std::make_unique<CommandLineSession>();
    CommandLine->notify_class = "CallerWindow";
    CommandLine->notify_tick = 0x11223344;
  }
  void TearDown() override {
    notify_set_tick_source(nullptr);
    program_state_reset();
  }
  void open_window() { CommandLine->notify_window = notify_window_exists("CallerWindow"); }

  ScopedNotifyFolder folder_;
};

TrackPoint point_at(uint32_t seconds, int32_t altitude_dm = 0) {
  TrackPoint p;
  p.time.seconds = seconds;
  p.altitude_gnss = altitude_dm;
  return p;
}

TEST_F(NotifyTest, TextArrivesWithTheTickTagOrTheSession) {
  NotifyReceiver receiver("CallerWindow");
  open_window();
  ASSERT_TRUE(CommandLine->notify_window);

  notify_text("Transfer started");
  auto message = receiver.receive();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->tag, 0x11223344u);
  EXPECT_EQ(message->text, "Transfer started");

  // The caller reads 8-bit text.
  notify_text("Pilot [3] J\xc3\xb6rg \xe2\x82\xac");
  message = receiver.receive();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text, "Pilot [3] J\xf6rg ?");

  // SESSION=0 given: the tag is 0, not the tick count.
  CommandLine->session_given = 1;
  CommandLine->session = 0;
  notify_byte_count(512);
  message = receiver.receive();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->tag, 0u);
  EXPECT_EQ(message->text, "Byte count 512");
}

TEST_F(NotifyTest, NothingIsSentWithoutAWindowAtParseTime) {
  // No receiver when NOTIFY was read: nothing for the whole run, even when one appears later.
  open_window();
  EXPECT_FALSE(CommandLine->notify_window);
  NotifyReceiver late("CallerWindow");
  notify_text("Transfer started");
  EXPECT_FALSE(late.receive(100));
}

TEST_F(NotifyTest, NothingWithoutACommandLine) {
  NotifyReceiver receiver("CallerWindow");
  open_window();
  CommandLine.reset();
  notify_text("x");
  notify_waypoint_count(3);
  EXPECT_FALSE(receiver.receive(100));
}

TEST_F(NotifyTest, PositionReportsFollowTheSendLogRate) {
  NotifyReceiver receiver("CallerWindow");
  open_window();
  SendLogInterval = 10;
  // Points 4 s apart: the first, then every third (12 s after the last reported one).
  std::vector<uint32_t> reported;
  for (uint32_t t = 1000; t <= 1040; t += 4) {
    notify_position(point_at(t));
    if (SendLogLastTime == t) reported.push_back(t);
  }
  EXPECT_EQ(reported, (std::vector<uint32_t>{1000, 1012, 1024, 1036}));
  EXPECT_EQ(receiver.drain().size(), 4u);

  // A point before the last reported one is reported at once.
  notify_position(point_at(500));
  EXPECT_EQ(SendLogLastTime, 500u);
  EXPECT_EQ(receiver.drain().size(), 1u);
}

TEST_F(NotifyTest, PositionTimeAdvancesWithoutAWindow) {
  open_window();
  SendLogInterval = 10;
  notify_position(point_at(1234));
  EXPECT_EQ(SendLogLastTime, 1234u);
}

TEST_F(NotifyTest, PositionText) {
  TrackPoint p = point_at(0, -16);
  p.position.latitude = 1073741824 / 2;  // 45 degrees
  p.position.longitude = -1073741824;    // -90 degrees
  // Halves away from zero on both sides: -16 dm is -2 m, -15 dm too.
  EXPECT_EQ(notify_position_text(p), "Pos=45.000000,-90.000000,-2");
  p.altitude_gnss = -15;
  EXPECT_EQ(notify_position_text(p), "Pos=45.000000,-90.000000,-2");
  p.altitude_gnss = -14;
  EXPECT_EQ(notify_position_text(p), "Pos=45.000000,-90.000000,-1");
  p.altitude_gnss = 15;
  EXPECT_EQ(notify_position_text(p), "Pos=45.000000,-90.000000,2");
}

uint32_t fake_tick = 0;
uint32_t fake_tick_source() {
  return fake_tick;
}

TEST_F(NotifyTest, WaypointCountsAtMostOncePerSecondAndCatchUpAfterAPause) {
  NotifyReceiver receiver("CallerWindow");
  open_window();
  notify_set_tick_source(&fake_tick_source);
  WaypointReportTick = 10000;
  int sent = 0;
  for (fake_tick = 10000; fake_tick <= 13000; fake_tick += 200) {
    notify_waypoint_count(1);
  }
  sent = static_cast<int>(receiver.drain().size());
  EXPECT_LE(sent, 3);
  EXPECT_GE(sent, 2);
  // After a 5 s pause the next five calls all report.
  fake_tick += 5000;
  for (int i = 0; i < 5; ++i) notify_waypoint_count(7);
  const auto after_pause = receiver.drain();
  EXPECT_EQ(after_pause.size(), 5u);
  EXPECT_EQ(after_pause.front().text, "Waypoint count 7");
}

TEST(NotifySocket, ClassNamesCannotLeaveTheFolder) {
  for (const char* bad : {"", "../x", "a/b", ".hidden", "tab\there"}) {
    EXPECT_EQ(notify_socket_path(bad), "") << bad;
    EXPECT_FALSE(notify_window_exists(bad)) << bad;
  }
  EXPECT_NE(notify_socket_path("Scorer_1"), "");
}

TEST(NotifySocket, AFolderOpenToOthersIsNotTrusted) {
  ScopedNotifyFolder folder;
  NotifyReceiver receiver("Open");
  ASSERT_TRUE(notify_window_exists("Open"));
  chmod(notify_socket_folder().c_str(), 0777);
  EXPECT_FALSE(notify_window_exists("Open"));
  EXPECT_EQ(notify_socket_send("Open", 1, "x"), -1);
}

TEST(NotifySocket, AStuckReceiverDoesNotStallTheSender) {
  ScopedNotifyFolder folder;
  NotifyReceiver receiver("Stuck");
  // Never read: the queue fills, and each further send gives up quickly.
  const std::string text(4000, 'x');
  const auto start = std::chrono::steady_clock::now();
  int failures = 0;
  for (int i = 0; i < 2000 && failures < 3; ++i) {
    if (notify_socket_send("Stuck", 1, text) != 0) ++failures;
  }
  EXPECT_EQ(failures, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kestrix
