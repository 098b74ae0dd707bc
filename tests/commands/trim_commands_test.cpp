#include "commands/trim_commands.h"

#include <gtest/gtest.h>

#include "commands/track_download_commands.h"
#include "core/geodesy.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "track_file_env.h"

namespace kestrix {
namespace {

using testing::TrackFileEnv;

TrackLog standing_flying_walking() {
  TrackLog track;
  for (uint32_t i = 0; i < 200; ++i) {
    TrackPoint p;
    const double north = i < 60 ? 0 : i < 140 ? (i - 59) * 10.0 : 800 + (i - 139) * 1.0;
    p.position.latitude = *degrees_to_semicircles(46 + north / 111132.0, true);
    p.position.longitude = *degrees_to_semicircles(8, false);
    p.time.seconds = 1000000000 + i;
    track.push_back(p);
  }
  return track;
}

TEST(TrimCommands, TrimAsksThenKeepsTheFlightAndUndoRestores) {
  TrackFileEnv env;
  CurrentTrack = standing_flying_walking();
  const TrackLog original = CurrentTrack;
  env.boxes.answer_next(MSG_CANCEL);
  EXPECT_EQ(cmd_trim_track(nullptr), -1);
  EXPECT_EQ(CurrentTrack.size(), original.size());
  EXPECT_TRUE(TrimUndoTrack.empty());

  env.boxes.answer_next(MSG_OK);
  ASSERT_EQ(cmd_trim_track(nullptr), 0);
  // Sphere at 89, back 60 s to 29; landing at 145, on 10 s to 155.
  EXPECT_EQ(env.boxes.last().text, "Remove 0m 29s from start\nRemove 0m 44s from finish");
  EXPECT_EQ(env.boxes.last().caption, "Trim track");
  ASSERT_EQ(CurrentTrack.size(), 127u);
  EXPECT_EQ(CurrentTrack.front().time.seconds, original[29].time.seconds);
  EXPECT_EQ(env.status, "127 positions");

  // A second trim: one undo gives the track of before the second trim.
  const TrackLog once = CurrentTrack;
  env.boxes.answer_next(MSG_OK);
  ASSERT_EQ(cmd_trim_track(nullptr), 0);
  ASSERT_EQ(cmd_trim_undo(nullptr), 0);
  EXPECT_EQ(CurrentTrack.size(), once.size());
  EXPECT_EQ(env.status, std::to_string(once.size()) + " positions");
  // The undo consumed the copy.
  EXPECT_EQ(cmd_trim_undo(nullptr), -1);
  EXPECT_EQ(env.boxes.last().text, "No track to restore");
  EXPECT_EQ(env.boxes.last().caption, "Undo trim track");
}

TEST(TrimCommands, RefusalsAndTheDroppedCopy) {
  TrackFileEnv env;
  EXPECT_EQ(cmd_trim_track(nullptr), -1);
  EXPECT_EQ(env.boxes.last().text, "No track to trim");
  EXPECT_EQ(cmd_trim_undo(nullptr), -1);
  EXPECT_EQ(env.boxes.last().text, "No track to restore");

  CurrentTrack = standing_flying_walking();
  env.boxes.answer_next(MSG_OK);
  ASSERT_EQ(cmd_trim_track(nullptr), 0);
  // While a job runs neither trim nor undo touches the track.
  GpsDriverBusy = true;
  const size_t trimmed = CurrentTrack.size();
  EXPECT_EQ(cmd_trim_undo(nullptr), -1);
  EXPECT_EQ(env.boxes.last().text, "Busy GPS driver");
  EXPECT_EQ(cmd_trim_track(nullptr), -1);
  EXPECT_EQ(CurrentTrack.size(), trimmed);
  GpsDriverBusy = false;
  // Replacing the track drops the copy: an undo would bring back another flight.
  free_track_log();
  EXPECT_TRUE(TrimUndoTrack.empty());
  EXPECT_EQ(cmd_trim_undo(nullptr), -1);
}

TEST(TrimCommands, AllTestsOffOffersNothing) {
  TrackFileEnv env;
  TrimTrackStartInterval = TrimTrackTakeoffSpeed = TrimTrackSphereRadius = TrimTrackLandingSpeed =
      0;
  CurrentTrack = standing_flying_walking();
  env.boxes.answer_next(MSG_OK);
  ASSERT_EQ(cmd_trim_track(nullptr), 0);
  EXPECT_EQ(env.boxes.last().text, "Remove 0m 0s from start\nRemove 0m 0s from finish");
  EXPECT_EQ(CurrentTrack.size(), 200u);
}

TEST(TrimSetup, FieldsRoundTripAndFirstBadField) {
  TrackFileEnv env;
  TrimSetupFields fields = trim_setup_fill_fields();
  EXPECT_EQ(fields[0], "10");
  EXPECT_EQ(fields[1], "1000");
  EXPECT_EQ(fields[5], "300");
  EXPECT_EQ(fields[9], "10");
  struct Case {
    size_t field;
    const char* text;
    int result;
  };
  const Case cases[] = {
      {0, "", -1}, {3, "x", -4}, {9, "-2", -10}, {6, "123456789012345678901", -7}};
  for (const Case& c : cases) {
    TrimSetupFields bad = fields;
    bad[c.field] = c.text;
    bad[c.field + 1 < kTrimSetupFieldCount ? c.field + 1 : 0] =
        "";  // a later bad field is not reported
    if (c.field == 9) bad[0] = "10";
    EXPECT_EQ(trim_setup_read_fields(bad), c.result) << c.text;
    EXPECT_EQ(TrimTrackStartInterval, 10u) << "nothing stored";
  }
  fields[0] = "0";
  fields[7] = "7";
  EXPECT_EQ(trim_setup_read_fields(fields), 0);
  EXPECT_EQ(TrimTrackStartInterval, 0u);
  EXPECT_EQ(TrimTrackLandingSpeed, 7u);

  fields[4] = "abc";
  EXPECT_FALSE(trim_setup_accept(nullptr, fields));
  EXPECT_EQ(env.boxes.last().text, "Parameter 5 error");
  EXPECT_EQ(env.boxes.last().caption, "Check parameters");

  TrimTrackSylinderTop = 5;
  trim_setup_defaults();
  EXPECT_EQ(TrimTrackStartInterval, 10u);
  EXPECT_EQ(TrimTrackLandingSpeed, 4u);
  EXPECT_EQ(TrimTrackSylinderTop, 100u);
}

}  // namespace
}  // namespace kestrix
