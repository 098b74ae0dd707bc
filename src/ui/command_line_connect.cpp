#include "ui/command_line_connect.h"

#include "automation/cmdline.h"
#include "automation/cmdline_actions.h"
#include "automation/notify.h"
#include "commands/track_download_commands.h"
#include "commands/waypoint_commands.h"
#include "core/program_state.h"
#include "core/ui_bridge.h"
#include "ui/list_view.h"
#include "ui/main_window.h"

namespace kestrix {

void command_line_connect() {
  cmdline_actions_install();
  CommandLineActionHooks& actions = cmdline_action_hooks();
  actions.start_track_download = [](int32_t protocol, int32_t variant) {
    return cmd_track_download(MainWindow, protocol, variant);
  };
  actions.start_waypoint_download = [](int32_t protocol, int32_t variant) {
    return cmd_waypoint_download(MainWindow, protocol, variant);
  };
  waypoint_download_set_ended([](bool installed) {
    post_job_message({JobEndFor::kCommandLine, installed});
  });
  cmdline_hooks().run_wptsrc = [](CommandLineSession&) {
    // A conversion that fails fails the run (exit code 1).
    if (waypoint_file_convert(nullptr) == 0) {
      notify_text("Waypoint file converted");
      return 0;
    }
    msg_error(nullptr, "Waypoint file conversion failed", "Parsing command line");
    notify_text("Waypoint file conversion failed");
    return -1;
  };
  actions.start_flightlist_download = [](int32_t protocol, int32_t variant) {
    return flightlist_download_start(MainWindow, protocol, variant);
  };
  actions.show_view = [](ViewMode view) { list_show_view(MainWindow, view, true); };
  actions.job_ended = [](bool success) { post_job_message({JobEndFor::kCommandLine, success}); };
  MainWindowHooks& window = main_window_hooks();
  window.cmdline_start_action = [] { return cmdline_start_action(MainWindow); };
  window.cmdline_finish = [](int success) { return cmdline_finish(MainWindow, success != 0); };
}

}  // namespace kestrix
