#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "automation/cmdline.h"
#include "core/encoding.h"
#include "core/program_state.h"
#include "core/records.h"
#include "core/text_parse.h"
#include "core/ui_bridge.h"
#include "ui/command_line_connect.h"
#include "ui/edit_text.h"
#include "ui/main_window.h"
#include "ui/menu_connect.h"

namespace kestrix {

namespace {

// The window show mode is known only once the command line is read, but the
// platform must be chosen before the application object exists: a hidden
// window (/WIN=0) or a machine without a display runs offscreen.
bool wants_offscreen(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string item = argv[i];
    for (char& c : item) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (item == "/WIN=0" || item == "/WIN=\"0\"") return true;
  }
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0');
}

// SIGTERM (a desktop logout, a service manager) ends the program as Exit
// does. The handler only writes a byte; the event loop reads it and runs
// app_exit, which saves the settings.
int TerminateSocket[2] = {-1, -1};

extern "C" void on_terminate_signal(int) {
  const char byte = 1;
  const ssize_t written = ::write(TerminateSocket[0], &byte, 1);
  (void)written;
}

void terminate_signal_install() {
  if (TerminateSocket[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, TerminateSocket) != 0) {
    TerminateSocket[0] = TerminateSocket[1] = -1;
    return;
  }
  for (int fd : TerminateSocket) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction action {};
  action.sa_handler = &on_terminate_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}

void terminate_signal_remove() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int win_main(int argc, char** argv) {
  if (wants_offscreen(argc, argv) && std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication application(argc, argv);
  // Numbers in files and on the wire never follow the desktop's locale.
  std::setlocale(LC_NUMERIC, "C");
  application.setQuitOnLastWindowClosed(false);
  terminate_signal_install();
  std::unique_ptr<QSocketNotifier> terminate_notifier;
  if (TerminateSocket[1] >= 0) {
    terminate_notifier =
        std::make_unique<QSocketNotifier>(TerminateSocket[1], QSocketNotifier::Read);
    QObject::connect(terminate_notifier.get(), &QSocketNotifier::activated, [] {
      char bytes[16];
      while (::read(TerminateSocket[1], bytes, sizeof bytes) > 0) {
      }
      app_exit(MainWindow);
    });
  }
  gui_bridge_install();
  // On the offscreen platform nobody can answer a box: a command line whose
  // error comes before its /WIN=0, or any question on a headless server,
  // would otherwise wait for ever.
  ui_set_nobody_present(QGuiApplication::platformName() == QLatin1String("offscreen"));
  ProgramExiting = 0;

  command_line_connect();
  menu_commands_connect();
  if (cmdline_parse_arguments(argc, argv) < 0) {
    gui_bridge_uninstall();
    return ExitCode;
  }
  std::unique_ptr<KestrixMainWindow> window(main_window_create());
  if (!window) {
    gui_bridge_uninstall();
    return 0;
  }
  // A failed start (list set-up, or a command-line action that could not
  // begin) has already run app_exit: there is no loop to enter.
  if (!ProgramExiting) {
    int show_mode = CommandLine ? CommandLine->show_mode : 5;
    if (show_mode == 6) {
      window->showMinimized();
    } else if (show_mode != 0) {
      window->show();
    }
    application.exec();
  }
  terminate_notifier.reset();
  terminate_signal_remove();
  if (main_window_hooks().track_view_close) main_window_hooks().track_view_close();
  gui_bridge_uninstall();
  window.reset();
  return ExitCode;
}

int edit_get_text(const QLineEdit* edit, std::string& out, size_t capacity) {
  out.clear();
  if (edit == nullptr || capacity == 0) return 0;
  std::string text = edit->text().section('\n', 0, 0).toStdString();
  text = utf8_cut(text, capacity - 1);
  collapse_blanks(text);
  out = text;
  return static_cast<int>(out.size());
}

int edit_get_text_wide(const QLineEdit* edit, std::u16string& out, size_t capacity) {
  out.clear();
  if (edit == nullptr || capacity == 0) return 0;
  QString text = edit->text().section('\n', 0, 0);
  out = text.left(static_cast<qsizetype>(capacity - 1)).toStdU16String();
  return static_cast<int>(out.size());
}

}  // namespace kestrix
