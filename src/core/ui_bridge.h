// The one way code outside the user interface reaches the person.
//
// Widgets live on the GUI thread only. A worker that needs an answer (a box,
// a question, a file dialog, the Track List choice) sends a request and
// waits while the GUI thread runs the dialog; lines such as the Product and
// Status lines are queued and never block. The user interface installs the
// executor and a handler per request type at start-up; tests install
// recording fakes; with no handler a request gets its safe answer.
//
// A request type R is a plain struct with
//   using Answer = ...;
//   Answer cancelled() const;   // the safe answer ("Cancel", "No", nothing chosen)
// and is declared next to the code that asks it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace kestrix {

class GuiExecutor {
 public:
  virtual ~GuiExecutor() = default;
  // Queues work for the GUI thread; never blocks.
  virtual void post(std::function<void()> work) = 0;
  // Runs work on the GUI thread and returns when it is done. Called on the
  // GUI thread itself, it runs the work at once.
  virtual void run_blocking(std::function<void()> work) = 0;
};

// Installs the executor (nullptr: run everything inline on the caller's thread).
void gui_executor_install(GuiExecutor* executor);
void gui_post(std::function<void()> work);
void gui_run_blocking(std::function<void()> work);

// Set while the program is exiting: every blocking request answers its safe
// answer at once.
void ui_set_exiting(bool exiting);
bool ui_exiting();

// Set when the program runs where nobody can see a window (the offscreen
// platform of a headless machine or a hidden command line): every request
// gets its safe answer at once instead of waiting for ever.
void ui_set_nobody_present(bool nobody);
bool ui_nobody_present();

// The abort flag of the job that runs on the calling thread, if any. The job
// runner sets it on its worker; a request from an aborted job is cancelled.
void ui_set_thread_abort_flag(const std::atomic<bool>* flag);
bool ui_thread_aborted();

template <class Request>
using DialogHandler = std::function<typename Request::Answer(const Request&)>;

namespace detail {
template <class Request>
struct HandlerSlot {
  static inline std::mutex mutex;
  static inline DialogHandler<Request> handler;
};
}  // namespace detail

template <class Request>
void dialog_handler_install(DialogHandler<Request> handler) {
  std::lock_guard<std::mutex> lock(detail::HandlerSlot<Request>::mutex);
  detail::HandlerSlot<Request>::handler = std::move(handler);
}

template <class Request>
bool dialog_handler_installed() {
  std::lock_guard<std::mutex> lock(detail::HandlerSlot<Request>::mutex);
  return static_cast<bool>(detail::HandlerSlot<Request>::handler);
}

// Asks the person and waits for the answer. Without a handler, while
// exiting, or from an aborted job, the safe answer comes back at once.
// Callers that must stay silent with a hidden command line check that
// themselves before asking (see command_line_hidden()).
template <class Request>
typename Request::Answer ui_ask(const Request& request) {
  DialogHandler<Request> handler;
  {
    std::lock_guard<std::mutex> lock(detail::HandlerSlot<Request>::mutex);
    handler = detail::HandlerSlot<Request>::handler;
  }
  if (!handler || ui_exiting() || ui_thread_aborted() || ui_nobody_present()) {
    return request.cancelled();
  }
  typename Request::Answer answer = request.cancelled();
  gui_run_blocking([&] { answer = handler(request); });
  return answer;
}

// Sends a notice (a line text, a refresh) to the GUI thread without waiting.
template <class Notice>
using NoticeHandler = std::function<void(const Notice&)>;

namespace detail {
template <class Notice>
struct NoticeSlot {
  static inline std::mutex mutex;
  static inline NoticeHandler<Notice> handler;
};
}  // namespace detail

template <class Notice>
void notice_handler_install(NoticeHandler<Notice> handler) {
  std::lock_guard<std::mutex> lock(detail::NoticeSlot<Notice>::mutex);
  detail::NoticeSlot<Notice>::handler = std::move(handler);
}

template <class Notice>
void ui_notify(Notice notice) {
  NoticeHandler<Notice> handler;
  {
    std::lock_guard<std::mutex> lock(detail::NoticeSlot<Notice>::mutex);
    handler = detail::NoticeSlot<Notice>::handler;
  }
  if (!handler) return;
  gui_post([handler = std::move(handler), notice = std::move(notice)] { handler(notice); });
}

// Installs a handler for the life of a scope (tests).
template <class Request>
class ScopedDialogHandler {
 public:
  explicit ScopedDialogHandler(DialogHandler<Request> handler) {
    dialog_handler_install<Request>(std::move(handler));
  }
  ~ScopedDialogHandler() { dialog_handler_install<Request>(nullptr); }
  ScopedDialogHandler(const ScopedDialogHandler&) = delete;
  ScopedDialogHandler& operator=(const ScopedDialogHandler&) = delete;
};

template <class Notice>
class ScopedNoticeHandler {
 public:
  explicit ScopedNoticeHandler(NoticeHandler<Notice> handler) {
    notice_handler_install<Notice>(std::move(handler));
  }
  ~ScopedNoticeHandler() { notice_handler_install<Notice>(nullptr); }
  ScopedNoticeHandler(const ScopedNoticeHandler&) = delete;
  ScopedNoticeHandler& operator=(const ScopedNoticeHandler&) = delete;
};

// The two text lines of the main window.
struct ProductLineNotice {
  std::string text;
};
struct StatusLineNotice {
  std::string text;
};

}  // namespace kestrix
