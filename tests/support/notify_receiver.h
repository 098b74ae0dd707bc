// A caller's window for the notify protocol: binds the socket of a class in
// the notify folder and collects the messages sent to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace kestrix::test {

struct NotifyMessage {
  uint32_t tag = 0;
  std::string text;
};

class NotifyReceiver {
 public:
  explicit NotifyReceiver(std::string window_class);
  ~NotifyReceiver();
  NotifyReceiver(const NotifyReceiver&) = delete;
  NotifyReceiver& operator=(const NotifyReceiver&) = delete;

  // The next message, waiting at most timeout_ms.
  std::optional<NotifyMessage> receive(int timeout_ms = 2000);
  // Every message that arrives until the socket has been quiet for quiet_ms.
  std::vector<NotifyMessage> drain(int quiet_ms = 100);

 private:
  std::string path_;
  int fd_ = -1;
};

// Points the notify folder at a fresh private folder for the life of a test.
class ScopedNotifyFolder {
 public:
  ScopedNotifyFolder();
  ~ScopedNotifyFolder();
  const std::string& runtime_dir() const { return runtime_dir_; }

 private:
  kestrix::testing::ScopedTempFolder folder_;
  std::string runtime_dir_ = folder_.path();
  std::optional<std::string> saved_;
};

}  // namespace kestrix::test
