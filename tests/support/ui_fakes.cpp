#include "support/ui_fakes.h"

#include <gtest/gtest.h>

#include <future>

namespace kestrix::testing {

RecordingMessageBoxes::RecordingMessageBoxes() {
  dialog_handler_install<MessageBoxRequest>([this](const MessageBoxRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back(request);
    if (answers_.empty()) return request.cancelled();
    int answer = answers_.front();
    answers_.pop_front();
    return answer;
  });
}

RecordingMessageBoxes::~RecordingMessageBoxes() {
  dialog_handler_install<MessageBoxRequest>(nullptr);
}

void RecordingMessageBoxes::answer_next(int answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(answer);
}

std::vector<MessageBoxRequest> RecordingMessageBoxes::shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

size_t RecordingMessageBoxes::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_.size();
}

MessageBoxRequest RecordingMessageBoxes::last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_FALSE(shown_.empty()) << "no message box was shown";
  return shown_.empty() ? MessageBoxRequest{} : shown_.back();
}

ScriptedFileDialogs::ScriptedFileDialogs() {
  dialog_handler_install<FileDialogRequest>([this](const FileDialogRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back(request);
    if (answers_.empty()) return request.cancelled();
    FileDialogAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
  });
}

ScriptedFileDialogs::~ScriptedFileDialogs() {
  dialog_handler_install<FileDialogRequest>(nullptr);
}

void ScriptedFileDialogs::choose(const std::string& path, int filter_index) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(FileDialogAnswer{FILE_DIALOG_CHOSEN, path, filter_index});
}

void ScriptedFileDialogs::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(FileDialogAnswer{});
}

void ScriptedFileDialogs::fail() {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(FileDialogAnswer{FILE_DIALOG_FAILED, "", 1});
}

std::vector<FileDialogRequest> ScriptedFileDialogs::shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

TestGuiThread::TestGuiThread() : thread_([this] { loop(); }) {
  gui_executor_install(this);
}

TestGuiThread::~TestGuiThread() {
  gui_executor_install(nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TestGuiThread::post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_all();
}

void TestGuiThread::run_blocking(std::function<void()> work) {
  if (std::this_thread::get_id() == thread_.get_id()) {
    work();
    return;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  post([&] {
    work();
    done.set_value();
  });
  finished.wait();
}

void TestGuiThread::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace kestrix::testing
