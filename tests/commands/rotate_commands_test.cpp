#include "commands/rotate_commands.h"

#include <gtest/gtest.h>

#include "core/program_state.h"
#include "track_file_env.h"

namespace kestrix {
namespace {

using testing::TrackFileEnv;

struct RotateEnv : TrackFileEnv {
  RotateEnv() { rotate_track_reset(); }
  ~RotateEnv() { rotate_track_reset(); }
};

TEST(RotateTrackDialog, ChecksInOrder) {
  RotateEnv env;
  const RotateTrackFields good = {"N 46 30 00", "E 8 00 00", "N 46 40 00", "E 8 10 00"};
  struct Case {
    size_t field;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {0, "", "Missing start latitude input"},   {0, "Q 46", "Bad start latitude input"},
      {1, " ", "Missing start longitude input"}, {1, "E 8x", "Bad start longitude input"},
      {2, "", "Missing end latitude input"},     {2, "N 95", "Bad end latitude input"},
      {3, "", "Missing end longitude input"},    {3, "nowhere", "Bad end longitude input"},
  };
  for (const Case& c : cases) {
    RotateTrackFields fields = good;
    fields[c.field] = c.text;
    EXPECT_FALSE(rotate_track_dialog_accept(nullptr, fields)) << c.text;
    EXPECT_EQ(env.boxes.last().text, c.message) << c.text;
    EXPECT_EQ(env.boxes.last().caption, "Decode position");
  }
  // Half an arc-second apart in both: too close; two arc-seconds in latitude only: fine.
  EXPECT_FALSE(rotate_track_dialog_accept(
      nullptr, {"N 46 30 00", "E 8 00 00", "N 46 30 00.5", "E 8 00 00.5"}));
  EXPECT_EQ(env.boxes.last().text, "Positions are too close");
  const GeoSemi before = RotateStart;
  EXPECT_FALSE(rotate_track_dialog_accept(nullptr, {"N 10", "E 20", "S 10", "W 160"}));
  EXPECT_EQ(env.boxes.last().text, "No direction from start to end");
  EXPECT_EQ(RotateStart, before);
  EXPECT_TRUE(
      rotate_track_dialog_accept(nullptr, {"N 46 30 00", "E 8 00 00", "N 46 30 02", "E 8 00 00"}));
  EXPECT_EQ(rotate_track_dialog_fields()[0], "N 46  30  00.00");
  EXPECT_EQ(rotate_track_dialog_fields()[2], "N 46  30  02.00");
}

TEST(RotateTrack, ReplacesTheTrackWithTheRotatedSelection) {
  RotateEnv env;
  EXPECT_EQ(cmd_track_rotate(nullptr), -1);
  EXPECT_EQ(env.boxes.last().text, "No positions loaded");
  EXPECT_EQ(env.boxes.last().caption, "Rotate track log");

  CurrentTrack.resize(3);
  CurrentTrack[0].position = RotateStart;
  CurrentTrack[1].position = RotateEnd;
  CurrentTrack[2].position = GeoSemi{0, 0};
  TrackHasPressureAltitude = 1;
  InstrumentIdentity = "ID 42";
  TrackProtocol = 3;
  EXPECT_EQ(cmd_track_rotate(nullptr), -1);
  EXPECT_EQ(env.boxes.last().text, "No position(s) selected");

  int asked = 0;
  ScopedDialogHandler<RotateTrackDialog> dialog([&](const RotateTrackDialog& request) {
    ++asked;
    return rotate_track_dialog_accept(request.owner, request.fields) ? 0 : -1;
  });
  env.selected = {1};
  env.boxes.answer_next(MSG_CANCEL);
  EXPECT_EQ(cmd_track_rotate(nullptr), -1);
  EXPECT_EQ(env.boxes.last().text, "Only one position selected, continue ?");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(CurrentTrack.size(), 3u);

  env.selected = {0, 1};
  ASSERT_EQ(cmd_track_rotate(nullptr), 0);
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(CurrentTrack.size(), 2u);
  EXPECT_NEAR(CurrentTrack[0].position.latitude, 0, 1);
  EXPECT_NEAR(CurrentTrack[0].position.longitude, 0, 1);
  EXPECT_NEAR(CurrentTrack[1].position.latitude, 0, 1);
  EXPECT_GT(CurrentTrack[1].position.longitude, 0);
  EXPECT_EQ(InstrumentIdentity, "");
  EXPECT_EQ(TrackProtocol, 0);
  EXPECT_EQ(TrackHasPressureAltitude, 1);
}

}  // namespace
}  // namespace kestrix
