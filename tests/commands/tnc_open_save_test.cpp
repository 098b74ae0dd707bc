// A Top Navigator's raw log: saved as .tnc as it was received, and opened
// again through Open log, which reads the points back; a broken file says why.
#include <gtest/gtest.h>

#include <string>

#include "commands/track_file_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/timebase.h"
#include "formats/track_formats.h"
#include "sim/topnav_sim.h"
#include "support/files.h"
#include "track_file_env.h"

namespace kestrix {
namespace {

int filter_index(const std::vector<const TrackFormat*>& rows, std::string_view extension) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]->extension == extension) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string raw_log() {
  std::string text = sim::topnav_text_header('1', 0x0102, 23, 7, 14) + "\r\n" +
                     sim::topnav_time_line(10, 0, 0) + "\r\n";
  for (int i = 0; i < 30; ++i) {
    text +=
        sim::topnav_position_line(276000 + i, 48000, static_cast<int16_t>(700 + i), 0, 1) + "\r\n";
  }
  return text + "@EOF\r\n";
}

TEST(TncFiles, TheRawLogIsSavedAndOpensAgain) {
  testing::TrackFileEnv env;
  UtcOffsetForTN = 3600;
  const std::string log = raw_log();
  TopNavigatorLog.assign(log.begin(), log.end());
  const std::string path = env.folder.file("flight.tnc");
  env.dialogs.choose(path, filter_index(track_formats_saved(), ".tnc"));
  cmd_track_save_as(nullptr);
  EXPECT_EQ(testing::read_whole_file(path), log);

  env.dialogs.choose(path, filter_index(track_formats_opened(), ".tnc"));
  cmd_track_open(nullptr);
  ASSERT_EQ(CurrentTrack.size(), 30u);
  EXPECT_EQ(CurrentTrack[0].time.seconds,
            static_cast<uint32_t>(calendar_to_seconds(2023, 7, 14, 9, 0, 0)));
  EXPECT_EQ(CurrentTrack[29].altitude_gnss, 7290);
  UtcOffsetForTN = 0;
}

TEST(TncFiles, ABrokenFileSaysWhyInItsBox) {
  testing::TrackFileEnv env;
  const std::string path = env.folder.file("cut.tnc");
  std::string log = raw_log();
  log.resize(log.size() - 6);  // no "@EOF"
  testing::write_whole_file(path, log);
  env.dialogs.choose(path, filter_index(track_formats_opened(), ".tnc"));
  cmd_track_open(nullptr);
  EXPECT_EQ(env.boxes.last().text, "Missing end-of-file record");
  EXPECT_EQ(env.boxes.last().caption, "Reading Top Navigator Log File");
  EXPECT_TRUE(CurrentTrack.empty());
}

}  // namespace
}  // namespace kestrix
