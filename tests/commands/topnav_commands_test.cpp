// The UTC offset of the Top Navigator: the dialog's list arithmetic both ways
// and the command that sets the setting.
#include "commands/topnav_commands.h"

#include <gtest/gtest.h>

#include "core/settings.h"
#include "core/ui_bridge.h"

namespace kestrix {
namespace {

TEST(TopnavUtcOffset, ChoicesAndOffsets) {
  struct Case {
    int hours_index;    // 12 - k hours
    int minutes_index;  // 0 "30", 1 "0"
    int32_t offset;
  };
  const Case cases[] = {
      {11, 0, 5400},  {13, 0, -5400}, {12, 0, 1800}, {12, 1, 0},      {11, 1, 3600},
      {14, 1, -7200}, {0, 0, 45000},  {0, 1, 43200}, {24, 0, -45000}, {24, 1, -43200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(topnav_utc_offset_of({c.hours_index, c.minutes_index}), c.offset) << c.offset;
    const TopnavUtcOffsetChoice back = topnav_utc_offset_choice(c.offset);
    EXPECT_EQ(back.hours_index, c.hours_index) << c.offset;
    EXPECT_EQ(back.minutes_index, c.minutes_index) << c.offset;
  }
  // No selection in a list: no offset.
  EXPECT_FALSE(topnav_utc_offset_of({-1, 0}));
  EXPECT_FALSE(topnav_utc_offset_of({3, -1}));
  // A stored value beyond the lists shows their ends.
  EXPECT_EQ(topnav_utc_offset_choice(14 * 3600).hours_index, 0);
  EXPECT_EQ(topnav_utc_offset_choice(-20 * 3600).hours_index, 24);
  EXPECT_EQ(topnav_utc_offset_choice(INT32_MIN).hours_index, 24);
}

TEST(TopnavUtcOffset, TheCommandSetsTheSettingOnlyOnOk) {
  UtcOffsetForTN = static_cast<uint32_t>(-5400);
  TopnavUtcOffsetChoice shown;
  std::optional<TopnavUtcOffsetChoice> answer = TopnavUtcOffsetChoice{11, 0};
  ScopedDialogHandler<TopnavUtcOffsetDialog> handler([&](const TopnavUtcOffsetDialog& request) {
    shown = request.initial;
    return answer;
  });
  EXPECT_EQ(cmd_topnav_utc_offset(nullptr), 0);
  EXPECT_EQ(shown.hours_index, 13);
  EXPECT_EQ(shown.minutes_index, 0);
  EXPECT_EQ(static_cast<int32_t>(UtcOffsetForTN), 5400);
  answer = std::nullopt;
  EXPECT_EQ(cmd_topnav_utc_offset(nullptr), -1);
  EXPECT_EQ(static_cast<int32_t>(UtcOffsetForTN), 5400);
  UtcOffsetForTN = 0;
}

}  // namespace
}  // namespace kestrix
