#include "support/gui_queue.h"

#include <chrono>
#include <memory>

namespace kestrix::test {

GuiQueue::GuiQueue() : gui_thread_(std::this_thread::get_id()) {
  gui_executor_install(this);
}

GuiQueue::~GuiQueue() {
  gui_executor_install(nullptr);
  pump();
}

void GuiQueue::post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
  }
  changed_.notify_all();
}

void GuiQueue::run_blocking(std::function<void()> work) {
  if (std::this_thread::get_id() == gui_thread_) {
    work();
    return;
  }
  auto done = std::make_shared<bool>(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back([this, work = std::move(work), done] {
      work();
      std::lock_guard<std::mutex> inner(mutex_);
      *done = true;
    });
  }
  changed_.notify_all();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return *done; });
}

int GuiQueue::pump() {
  int ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    changed_.notify_all();
    ++ran;
  }
  return ran;
}

bool GuiQueue::pump_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !queue_.empty(); });
  }
}

}  // namespace kestrix::test
