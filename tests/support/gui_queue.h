// A GUI thread for tests: the test's own thread. Posted work waits in a
// queue until the test pumps it; blocking work from another thread waits
// until it has been pumped. Installs itself for its lifetime.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/ui_bridge.h"

namespace kestrix::test {

class GuiQueue : public GuiExecutor {
 public:
  GuiQueue();
  ~GuiQueue() override;
  void post(std::function<void()> work) override;
  void run_blocking(std::function<void()> work) override;
  // Runs what is queued now (and what that queues); returns how many ran.
  int pump();
  // Pumps until `done` holds or the time passed; true when it holds.
  bool pump_until(const std::function<bool()>& done, int timeout_ms);

 private:
  std::thread::id gui_thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace kestrix::test
