#include "commands/trim_commands.h"

#include <new>

#include "analysis/trim.h"
#include "commands/track_download_commands.h"
#include "core/number_format.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/ui_bridge.h"

namespace kestrix {
namespace {

constexpr const char* kTrimCaption = "Trim track";
constexpr const char* kUndoCaption = "Undo trim track";

uint32_t* const kTrimSettings[kTrimSetupFieldCount] = {
    &TrimTrackStartInterval,   &TrimTrackStartDistance, &TrimTrackTakeoffSpeed,
    &TrimTrackTakeoffInterval, &TrimTrackTakeoffAdjust, &TrimTrackSphereRadius,
    &TrimTrackSphereAdjust,    &TrimTrackLandingSpeed,  &TrimTrackLandingInterval,
    &TrimTrackLandingAdjust};

void show_positions(WindowHandle owner) {
  ui_notify(StatusLineNotice{format_text("%d positions", static_cast<int>(CurrentTrack.size()))});
  if (auto& show = track_command_hooks().show_track_log) show(owner);
}

// A trim or an undo changes the track a running job may still read or replace.
bool refuse_while_busy(WindowHandle owner, const char* caption) {
  if (!GpsDriverBusy) return false;
  msg_error(owner, "Busy GPS driver", caption);
  return true;
}

}  // namespace

int cmd_trim_track(WindowHandle owner) {
  if (refuse_while_busy(owner, kTrimCaption)) return -1;
  if (CurrentTrack.empty()) {
    msg_error(owner, "No track to trim", kTrimCaption);
    return -1;
  }
  size_t first = 0, last = 0;
  trim_find_range(CurrentTrack, trim_parameters_from_settings(), first, last);
  const uint32_t head = CurrentTrack[first].time.seconds - CurrentTrack.front().time.seconds;
  const uint32_t tail = CurrentTrack.back().time.seconds - CurrentTrack[last].time.seconds;
  const std::string question = format_text(
      "Remove %dm %ds from start\nRemove %dm %ds from finish", static_cast<int>(head / 60),
      static_cast<int>(head % 60), static_cast<int>(tail / 60), static_cast<int>(tail % 60));
  if (msg_ok_cancel(owner, question, kTrimCaption) != MSG_OK) return -1;
  TrackLog copy;
  try {
    copy = CurrentTrack;
  } catch (const std::bad_alloc&) {
    msg_error(owner, "Memory allocation error", kTrimCaption);
    return -1;
  }
  TrimUndoTrack = std::move(copy);
  CurrentTrack.erase(CurrentTrack.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                     CurrentTrack.end());
  CurrentTrack.erase(CurrentTrack.begin(),
                     CurrentTrack.begin() + static_cast<std::ptrdiff_t>(first));
  show_positions(owner);
  return 0;
}

int cmd_trim_undo(WindowHandle owner) {
  if (refuse_while_busy(owner, kUndoCaption)) return -1;
  if (TrimUndoTrack.empty()) {
    msg_error(owner, "No track to restore", kUndoCaption);
    return -1;
  }
  CurrentTrack = std::move(TrimUndoTrack);
  TrimUndoTrack = TrackLog();
  show_positions(owner);
  return 0;
}

TrimSetupFields trim_setup_fill_fields() {
  TrimSetupFields fields;
  for (size_t i = 0; i < kTrimSetupFieldCount; ++i) {
    fields[i] = format_text("%d", static_cast<int>(*kTrimSettings[i]));
  }
  return fields;
}

int trim_setup_read_fields(const TrimSetupFields& fields) {
  uint32_t values[kTrimSetupFieldCount] = {};
  for (size_t i = 0; i < kTrimSetupFieldCount; ++i) {
    int32_t value = 0;
    if (fields[i].empty() || fields[i].size() > kTrimSetupEditLimit ||
        parse_unsigned_int(fields[i], value) != 0) {
      return -static_cast<int>(i + 1);
    }
    values[i] = static_cast<uint32_t>(value);
  }
  for (size_t i = 0; i < kTrimSetupFieldCount; ++i) *kTrimSettings[i] = values[i];
  return 0;
}

void trim_setup_defaults() {
  TrimTrackStartInterval = 10;
  TrimTrackStartDistance = 1000;
  TrimTrackTakeoffSpeed = 6;
  TrimTrackTakeoffInterval = 10;
  TrimTrackTakeoffAdjust = 10;
  TrimTrackSphereRadius = 300;
  TrimTrackSphereAdjust = 60;
  TrimTrackSylinderRadius = 300;
  TrimTrackSylinderTop = 100;
  TrimTrackSylinderBottom = 100;
  TrimTrackSylinderAdjust = 30;
  TrimTrackLandingSpeed = 4;
  TrimTrackLandingInterval = 10;
  TrimTrackLandingAdjust = 10;
}

bool trim_setup_accept(WindowHandle owner, const TrimSetupFields& fields) {
  const int result = trim_setup_read_fields(fields);
  if (result == 0) return true;
  msg_error(owner, format_text("Parameter %d error", -result), "Check parameters");
  return false;
}

int cmd_trim_setup(WindowHandle owner) {
  if (command_line_hidden()) return -1;
  TrimSetupDialog dialog;
  dialog.owner = owner;
  dialog.fields = trim_setup_fill_fields();
  return ui_ask(dialog);
}

}  // namespace kestrix
