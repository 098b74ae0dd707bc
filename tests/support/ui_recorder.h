// Records what jobs show the person: Status and Product lines and message
// boxes, for tests. Installs itself for its lifetime; boxes are answered OK.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/ui_bridge.h"

namespace kestrix::test {

struct RecordedBox {
  MessageBoxKind kind;
  std::string text;
  std::string caption;
};

class UiRecorder {
 public:
  UiRecorder();
  ~UiRecorder();

  std::vector<std::string> status_lines() const;
  std::vector<std::string> product_lines() const;
  std::vector<RecordedBox> boxes() const;
  bool has_status(const std::string& text) const;
  // Waits until a box was shown (true) or the time passed.
  bool wait_box(int timeout_ms) const;
  bool wait_status(const std::string& text, int timeout_ms) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> status_;
  std::vector<std::string> product_;
  std::vector<RecordedBox> boxes_;
  ScopedDialogHandler<MessageBoxRequest> box_handler_;
  ScopedNoticeHandler<StatusLineNotice> status_handler_;
  ScopedNoticeHandler<ProductLineNotice> product_handler_;
};

}  // namespace kestrix::test
