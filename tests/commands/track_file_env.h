// Shared set-up of the track-log file command tests: private settings, a
// scripted person, the lines the commands show and the rows selected in the
// track-log view.
#pragma once

#include <string>
#include <vector>

#include "commands/track_download_commands.h"
#include "core/program_state.h"
#include "core/ui_bridge.h"
#include "support/settings_env.h"
#include "support/temp_folder.h"
#include "support/ui_fakes.h"

namespace kestrix::testing {

class TrackFileEnv {
 public:
  TrackFileEnv()
      : status_handler_([this](const StatusLineNotice& n) { status = n.text; }),
        product_handler_([this](const ProductLineNotice& n) { product = n.text; }) {
    program_state_reset();
    CurrentViewMode = VIEW_TRACK_LOG;
    track_command_hooks().selected_track_rows = [this] { return selected; };
  }
  ~TrackFileEnv() {
    track_command_hooks().selected_track_rows = nullptr;
    program_state_reset();
  }
  void select_all() {
    selected.clear();
    for (size_t i = 0; i < CurrentTrack.size(); ++i) selected.push_back(static_cast<int>(i));
  }

  ScopedSettingsFolder settings;
  ScopedTempFolder folder;
  RecordingMessageBoxes boxes;
  ScriptedFileDialogs dialogs;
  std::vector<int> selected;
  std::string status, product;

 private:
  ScopedNoticeHandler<StatusLineNotice> status_handler_;
  ScopedNoticeHandler<ProductLineNotice> product_handler_;
};

}  // namespace kestrix::testing
