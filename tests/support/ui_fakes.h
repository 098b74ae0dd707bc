// Fakes of the person for tests: message boxes and file dialogs that record
// what they were asked and answer from a script, and a GUI thread of our own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/file_dialogs.h"
#include "core/messages.h"
#include "core/ui_bridge.h"

namespace kestrix::testing {

// Records every box; answers with the scripted answers in order, then with
// each box's closing answer.
class RecordingMessageBoxes {
 public:
  RecordingMessageBoxes();
  ~RecordingMessageBoxes();
  RecordingMessageBoxes(const RecordingMessageBoxes&) = delete;
  RecordingMessageBoxes& operator=(const RecordingMessageBoxes&) = delete;

  void answer_next(int answer);
  std::vector<MessageBoxRequest> shown() const;
  size_t count() const;
  // The last box shown (fails the test when none was).
  MessageBoxRequest last() const;

 private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::vector<MessageBoxRequest> shown_;
};

// Records every file dialog; answers with the scripted answers in order,
// then cancels.
class ScriptedFileDialogs {
 public:
  ScriptedFileDialogs();
  ~ScriptedFileDialogs();
  ScriptedFileDialogs(const ScriptedFileDialogs&) = delete;
  ScriptedFileDialogs& operator=(const ScriptedFileDialogs&) = delete;

  void choose(const std::string& path, int filter_index = 1);
  void cancel();
  void fail();
  std::vector<FileDialogRequest> shown() const;

 private:
  mutable std::mutex mutex_;
  std::deque<FileDialogAnswer> answers_;
  std::vector<FileDialogRequest> shown_;
};

// A thread that plays the GUI thread: installed as the executor, it runs the
// dialogs that other threads ask for.
class TestGuiThread : public GuiExecutor {
 public:
  TestGuiThread();
  ~TestGuiThread() override;
  void post(std::function<void()> work) override;
  void run_blocking(std::function<void()> work) override;
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kestrix::testing
