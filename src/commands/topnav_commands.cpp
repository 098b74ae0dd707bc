#include "commands/topnav_commands.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "core/settings.h"
#include "core/ui_bridge.h"

namespace kestrix {

TopnavUtcOffsetChoice topnav_utc_offset_choice(int32_t offset) {
  const int64_t magnitude = std::llabs(static_cast<int64_t>(offset));
  const int64_t hours = magnitude / 3600;
  const int64_t index = offset >= 0 ? 12 - hours : 12 + hours;
  TopnavUtcOffsetChoice choice;
  choice.hours_index = static_cast<int>(std::clamp<int64_t>(index, 0, kTopnavHoursEntries - 1));
  choice.minutes_index = (magnitude / 1800) % 2 == 1 ? 0 : 1;
  return choice;
}

std::optional<int32_t> topnav_utc_offset_of(const TopnavUtcOffsetChoice& choice) {
  const int k = choice.hours_index, c = choice.minutes_index;
  if (k < 0 || k >= kTopnavHoursEntries || c < 0 || c > 1) return std::nullopt;
  if (k > 12) return c * 1800 - k * 3600 + 41400;
  return 45000 - k * 3600 - c * 1800;
}

int cmd_topnav_utc_offset(WindowHandle owner) {
  TopnavUtcOffsetDialog dialog;
  dialog.owner = owner;
  std::atomic_ref<uint32_t> setting(UtcOffsetForTN);
  dialog.initial = topnav_utc_offset_choice(static_cast<int32_t>(setting.load()));
  const auto answer = ui_ask(dialog);
  if (!answer) return -1;
  if (const auto offset = topnav_utc_offset_of(*answer)) {
    setting.store(static_cast<uint32_t>(*offset));
  }
  return 0;
}

}  // namespace kestrix
