// Shared set-up of the user-interface tests: one application object on the
// offscreen platform, the real bridge, a private settings folder and fresh
// program state for every test.
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/settings_env.h"
#include "ui/main_window.h"

namespace kestrix::uitest {

QApplication& application();

// Runs the GUI thread's events until done() holds or timeout_ms passed.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000);
void pump_for(int milliseconds);

// A main window made as the program makes it, and everything put back afterwards.
class MainWindowScope {
 public:
  MainWindowScope();
  ~MainWindowScope();
  KestrixMainWindow* window() const { return window_.get(); }

 private:
  std::unique_ptr<testing::ScopedSettingsFolder> settings_;
  std::unique_ptr<KestrixMainWindow> window_;
};

#ifdef KESTRIX_PROGRAM
// Runs the program with these arguments and its settings in config_dir; the
// exit code, or -1000 when it had to be killed after the time limit, -2000
// when a signal ended it. terminate_after_ms >= 0 sends it SIGTERM that long
// after the start.
int run_program(const std::vector<std::string>& arguments, const std::string& config_dir,
                int limit_seconds = 60, int terminate_after_ms = -1);
#endif

// Puts the program-wide state of the interface back to its start.
void reset_ui_state();

// Runs `act` on the modal dialog of type W as soon as it is shown.
template <class W, class Act>
void when_shown(Act act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(w);
    }
  });
  timer->start();
}

// Runs `act` on whichever modal dialog is shown next.
void when_modal_shown(std::function<void(QWidget*)> act);
// Clicks the dialog's push button with this object name or text (a test
// failure when there is none).
void click_button(QWidget* dialog, const QString& name_or_text);

}  // namespace kestrix::uitest
