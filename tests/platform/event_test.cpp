#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kestrix {
namespace {

using namespace std::chrono_literals;

TEST(Event, ManualResetStaysSetUntilReset) {
  Event event;
  EXPECT_FALSE(event.wait_for(10ms));
  event.set();
  EXPECT_TRUE(event.wait_for(0ms));
  EXPECT_TRUE(event.wait_for(0ms)) << "still set for the next waiter";
  event.reset();
  EXPECT_FALSE(event.is_set());
  EXPECT_FALSE(event.wait_for(10ms));
}

TEST(Event, AutomaticResetLetsOneWaiterThrough) {
  Event event(false, true);
  EXPECT_TRUE(event.wait_for(0ms));
  EXPECT_FALSE(event.wait_for(10ms));
}

TEST(Event, SetFromAnotherThreadWakesTheWaiter) {
  Event event;
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    event.set();
  });
  auto begun = std::chrono::steady_clock::now();
  EXPECT_TRUE(event.wait_for(5000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2000ms);
  setter.join();
  event.wait();  // set: returns at once
}

TEST(Event, TimedWaitLastsItsTime) {
  Event event;
  auto begun = std::chrono::steady_clock::now();
  EXPECT_FALSE(event.wait_for(60ms));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 60ms);
}

}  // namespace
}  // namespace kestrix
