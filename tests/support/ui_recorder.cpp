#include "support/ui_recorder.h"

#include <algorithm>

namespace kestrix::test {

UiRecorder::UiRecorder()
    : box_handler_([this](const MessageBoxRequest& request) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          boxes_.push_back({request.kind, request.text, request.caption});
        }
        changed_.notify_all();
        return MSG_OK;
      }),
      status_handler_([this](const StatusLineNotice& notice) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          status_.push_back(notice.text);
        }
        changed_.notify_all();
      }),
      product_handler_([this](const ProductLineNotice& notice) {
        std::lock_guard<std::mutex> lock(mutex_);
        product_.push_back(notice.text);
      }) {}

UiRecorder::~UiRecorder() = default;

std::vector<std::string> UiRecorder::status_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

std::vector<std::string> UiRecorder::product_lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return product_;
}

std::vector<RecordedBox> UiRecorder::boxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return boxes_;
}

bool UiRecorder::has_status(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(status_.begin(), status_.end(), text) != status_.end();
}

bool UiRecorder::wait_box(int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return !boxes_.empty(); });
}

bool UiRecorder::wait_status(const std::string& text, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return std::find(status_.begin(), status_.end(), text) != status_.end();
  });
}

}  // namespace kestrix::test
