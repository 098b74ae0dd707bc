// A waitable event: set, reset and timed waits, shared by the job's pause
// and by anything else that waits for another thread with a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrix {

class Event {
 public:
  // A manual-reset event stays set until reset; an automatic one lets one
  // waiter through and clears itself.
  explicit Event(bool manual_reset = true, bool initially_set = false)
      : manual_reset_(manual_reset), set_(initially_set) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  bool is_set() const;
  // Waits until the event is set or the time has passed; true when it was set.
  bool wait_for(std::chrono::milliseconds timeout);
  void wait();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool manual_reset_;
  bool set_;
};

}  // namespace kestrix
