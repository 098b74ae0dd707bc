// The TopNavigator submenu of the Misc menu: the difference between the
// instrument's local time and UTC (the UtcOffsetForTN setting), chosen in
// dialog 168 as hours and half hours.
#pragma once

#include <cstdint>
#include <optional>

#include "core/messages.h"

namespace kestrix {

// The two lists of dialog 168: hours "12" .. "-12" (index k is 12 - k
// hours) and minutes "30", "0". -1 where nothing is selected.
struct TopnavUtcOffsetChoice {
  int hours_index = -1;
  int minutes_index = -1;
};
struct TopnavUtcOffsetDialog {
  using Answer = std::optional<TopnavUtcOffsetChoice>;  // nothing: Cancel or closed
  WindowHandle owner = nullptr;
  TopnavUtcOffsetChoice initial;
  Answer cancelled() const { return std::nullopt; }
};

inline constexpr int kTopnavHoursEntries = 25;

// The list selections that show an offset (seconds); a stored value beyond
// the lists shows their nearest end.
TopnavUtcOffsetChoice topnav_utc_offset_choice(int32_t offset);
// The offset of a choice (the half hour takes the sign of the hours; 0 hours
// and "30" is +1800); none when a list has no selection.
std::optional<int32_t> topnav_utc_offset_of(const TopnavUtcOffsetChoice& choice);

// Runs the dialog; OK with both lists selected sets the setting. 0 after
// OK, -1 after Cancel.
int cmd_topnav_utc_offset(WindowHandle owner);

inline constexpr const char* kTopnavUtcOffsetTitle = "Set UTC offset for TN";
inline constexpr const char* kTopnavUtcOffsetText =
    "Set the difference between the local time and UTC. Only used for the Top Navigator. "
    "Positive values means local time is ahead of UTC time.";

}  // namespace kestrix
