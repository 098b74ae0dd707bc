// The thread a simulated instrument sends from on its own: one at a time
// (a new start waits for the previous one to end), and none once the
// instrument closes.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrix::sim {

class SenderThread {
 public:
  SenderThread() = default;
  SenderThread(const SenderThread&) = delete;
  SenderThread& operator=(const SenderThread&) = delete;
  ~SenderThread() { close(); }

  // Starts body after the previous one ended; nothing once closed.
  void start(std::function<void()> body) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread(std::move(body));
  }
  // Tells the running body to stop, waits for it, and refuses later starts.
  void close() {
    std::thread last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      stop_ = true;
      last = std::move(thread_);
    }
    if (last.joinable()) last.join();
  }
  // What a body checks between its steps.
  bool stopping() const { return stop_; }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace kestrix::sim
