#include "ui_test_env.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPushButton>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <thread>

#include "core/program_state.h"
#include "core/settings.h"
#include "device/job_runner.h"
#include "ui/list_view.h"

namespace kestrix::uitest {

QApplication& application() {
  static int argc = 1;
  static char name[] = "kestrix_ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // No test may need a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto* created = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return created;
  }();
  return *app;
}

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void pump_for(int milliseconds) {
  pump_until([] { return false; }, milliseconds);
}

void reset_ui_state() {
  gps_job_wait_idle(3000);
  program_state_reset();
  ProgramExiting = 0;
  MainWindowHeight = kDefaultMainWindowHeight;
  ListShowsUtm = 0;
  main_window_hooks() = MainWindowHooks{};
  list_sources() = ListSources{};
}

MainWindowScope::MainWindowScope() {
  application();
  reset_ui_state();
  settings_ = std::make_unique<testing::ScopedSettingsFolder>();
  gui_bridge_install();
  // No real box in a test: without a recording fake a box is answered as closed.
  dialog_handler_install<MessageBoxRequest>(nullptr);
  window_.reset(main_window_create());
}

MainWindowScope::~MainWindowScope() {
  gps_job_wait_idle(3000);
  pump_for(20);
  window_.reset();
  MainWindow = nullptr;
  gui_bridge_uninstall();
  gui_executor_install(nullptr);
  ui_set_exiting(false);
  reset_ui_state();
  settings_.reset();
}

#ifdef KESTRIX_PROGRAM
int run_program(const std::vector<std::string>& arguments, const std::string& config_dir,
                int limit_seconds, int terminate_after_ms) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("KESTRIX_CONFIG_DIR", config_dir.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KESTRIX_PROGRAM));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KESTRIX_PROGRAM, argv.data());
    _exit(127);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(limit_seconds);
  int status = 0;
  bool terminated = terminate_after_ms < 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (!terminated &&
        std::chrono::steady_clock::now() > start + std::chrono::milliseconds(terminate_after_ms)) {
      kill(child, SIGTERM);
      terminated = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1000;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2000;
}

#endif

}  // namespace kestrix::uitest

namespace kestrix::uitest {

void when_modal_shown(std::function<void(QWidget*)> act) {
  QTimer::singleShot(0, [act] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr) {
      when_modal_shown(act);
      return;
    }
    act(dialog);
  });
}

void click_button(QWidget* dialog, const QString& name_or_text) {
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    if (button->objectName() == name_or_text || button->text() == name_or_text) {
      button->click();
      return;
    }
  }
  ADD_FAILURE() << "no button " << name_or_text.toStdString();
}

}  // namespace kestrix::uitest
