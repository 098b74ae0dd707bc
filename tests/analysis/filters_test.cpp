#include "analysis/filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <thread>

#include <string>
#include <vector>

#include "commands/flight_analysis_commands.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/ui_bridge.h"
#include "support/ui_fakes.h"
#include "track_builder.h"

namespace kestrix {
namespace {

using testing::DefaultSettings;
using testing::kTrackStart;
using testing::point_at;
using testing::straight_track;

std::vector<uint32_t> times_of(const std::vector<TrackPoint>& track, int32_t count) {
  std::vector<uint32_t> times;
  for (int32_t i = 0; i < count; ++i) times.push_back(track[i].time.seconds);
  return times;
}

// ---- Speed filter ----

struct SpeedFilterCase {
  const char* name;
  std::vector<TrackPoint> track;
  int32_t expected_count;
  std::vector<uint32_t> dropped_times;  // times of the points that must be gone
};

std::vector<TrackPoint> with_spike(std::vector<TrackPoint> track, size_t index) {
  track[index] = point_at(0, 10000, track[index].time.seconds);  // 10 km east for one fix
  return track;
}

// Every fifth point 10 km away: never 10 slow legs in a row.
std::vector<TrackPoint> no_stable_stretch() {
  std::vector<TrackPoint> track = straight_track(60, 5);
  for (size_t i = 0; i < track.size(); i += 5) track[i] = point_at(0, 10000, track[i].time.seconds);
  return track;
}

void PrintTo(const SpeedFilterCase& c, std::ostream* os) {
  *os << c.name;
}

class SpeedFilterTable : public ::testing::TestWithParam<SpeedFilterCase> {};

TEST_P(SpeedFilterTable, KeepsTheFlightAndDropsOnlySpikes) {
  DefaultSettings settings;
  SpeedFilterCase c = GetParam();
  const std::vector<TrackPoint> before = c.track;
  const int32_t count = track_speed_filter(c.track.data(), static_cast<int32_t>(c.track.size()));
  EXPECT_EQ(count, c.expected_count);
  const std::vector<uint32_t> left = times_of(c.track, count);
  for (uint32_t dropped : c.dropped_times) {
    EXPECT_EQ(std::count(left.begin(), left.end(), dropped), 0) << "time " << dropped;
  }
  // Every point left is an original point, in order, with the keep mark gone.
  size_t from = 0;
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_EQ(c.track[i].flags & TRACK_POINT_KEEP, 0u);
    while (from < before.size() && before[from].time.seconds != c.track[i].time.seconds) ++from;
    ASSERT_LT(from, before.size());
    EXPECT_EQ(before[from].position, c.track[i].position);
  }
  if (count == static_cast<int32_t>(before.size())) {
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].position, c.track[i].position);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpeedFilterTable,
    ::testing::Values(
        SpeedFilterCase{
            "nineteen_points_are_never_touched", with_spike(straight_track(19, 5), 12), 19, {}},
        SpeedFilterCase{"twenty_points_are_filtered",
                        with_spike(straight_track(20, 5), 15),
                        19,
                        {kTrackStart + 15}},
        SpeedFilterCase{"standing_still_keeps_everything", straight_track(20, 0), 20, {}},
        SpeedFilterCase{"spike_after_the_anchor",
                        with_spike(straight_track(40, 5), 25),
                        39,
                        {kTrackStart + 25}},
        SpeedFilterCase{
            "spike_before_the_anchor", with_spike(straight_track(40, 5), 3), 39, {kTrackStart + 3}},
        SpeedFilterCase{"two_spikes_in_a_row",
                        with_spike(with_spike(straight_track(40, 5), 20), 21),
                        38,
                        {kTrackStart + 20, kTrackStart + 21}},
        SpeedFilterCase{"no_stable_stretch_leaves_the_track_whole", no_stable_stretch(), 60, {}}),
    [](const ::testing::TestParamInfo<SpeedFilterCase>& info) { return info.param.name; });

TEST(SpeedFilter, FixesLoggedAtZeroZeroBeforeTheFixDoNotAnchorTheFilter) {
  // A receiver without a fix logs its first 11 fixes at 0, 0; then 848 fixes
  // of a real flight follow, 859 in all.
  DefaultSettings settings;
  std::vector<TrackPoint> flight = testing::read_igc_fixes(std::string(KESTRIX_FIXTURES_DIR) +
                                                           "/igc/freeflight-xcontest-66.46.igc");
  ASSERT_GT(flight.size(), 848u);
  flight.resize(848);
  std::vector<TrackPoint> log;
  for (uint32_t i = 0; i < 11; ++i) {
    TrackPoint nowhere = flight.front();
    nowhere.position = {};
    nowhere.time.seconds = flight.front().time.seconds - 11 + i;
    log.push_back(nowhere);
  }
  log.insert(log.end(), flight.begin(), flight.end());
  ASSERT_EQ(log.size(), 859u);

  const int32_t count = track_speed_filter(log.data(), static_cast<int32_t>(log.size()));
  // The flight stays whole; the fixes at 0, 0 are the spikes.
  ASSERT_EQ(count, 848);
  for (int32_t i = 0; i < count; ++i) EXPECT_EQ(log[i].position, flight[i].position) << i;
}

TEST(SpeedFilter, KeepMarkIsClearWhenNothingIsDropped) {
  std::vector<TrackPoint> track = straight_track(30, 3);
  EXPECT_EQ(track_speed_filter(track.data(), 30), 30);
  for (const TrackPoint& p : track) EXPECT_EQ(p.flags & TRACK_POINT_KEEP, 0u);
}

// ---- Vario filter ----

struct VarioCase {
  const char* name;
  uint32_t vario_filter;
  std::vector<std::pair<uint32_t, int32_t>> points;  // seconds after start, altitude dm
  std::vector<uint32_t> kept;                        // seconds after start
};

void PrintTo(const VarioCase& c, std::ostream* os) {
  *os << c.name;
}

class VarioFilterTable : public ::testing::TestWithParam<VarioCase> {};

TEST_P(VarioFilterTable, DropsImpossibleClimbsAndRepeatedTimes) {
  DefaultSettings settings;
  const VarioCase& c = GetParam();
  VarioFilter = c.vario_filter;
  std::vector<TrackPoint> track;
  for (auto [t, alt] : c.points) track.push_back(point_at(0, 0, kTrackStart + t, alt));
  int32_t count = static_cast<int32_t>(track.size());
  const int32_t dropped = track_vario_filter(track.data(), count);
  EXPECT_EQ(dropped, static_cast<int32_t>(track.size()) - count);
  std::vector<uint32_t> kept;
  for (int32_t i = 0; i < count; ++i) kept.push_back(track[i].time.seconds - kTrackStart);
  EXPECT_EQ(kept, c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VarioFilterTable,
    ::testing::Values(
        VarioCase{"off", 0, {{0, 0}, {0, 0}, {1, 5000}}, {0, 0, 1}},
        VarioCase{"single_point", 10, {{0, 0}}, {0}},
        VarioCase{"same_time_dropped", 10, {{0, 0}, {0, 10}, {1, 20}}, {0, 1}},
        // 10 m in 1 s against a limit of 10 m/s is dropped; 9.9 m is kept.
        VarioCase{"exactly_the_limit_dropped", 10, {{0, 0}, {1, 100}, {2, 99}}, {0, 2}},
        VarioCase{"sink_counts_like_climb", 10, {{0, 1000}, {1, 800}, {2, 950}}, {0, 2}},
        // The jump is measured against the last kept point, so the point
        // after a spike is judged against the point before the spike.
        VarioCase{"spike_then_back", 5, {{0, 0}, {1, 2000}, {2, 20}, {3, 40}}, {0, 2, 3}}),
    [](const ::testing::TestParamInfo<VarioCase>& info) { return info.param.name; });

// ---- Time order ----

struct TimeOrderCase {
  const char* name;
  std::vector<uint32_t> times;
  int32_t reversals;
  int32_t first_index;
  std::vector<uint32_t> after_drop;
};

void PrintTo(const TimeOrderCase& c, std::ostream* os) {
  *os << c.name;
}

class TimeOrderTable : public ::testing::TestWithParam<TimeOrderCase> {};

TEST_P(TimeOrderTable, CountsAndDropsBackwardTimes) {
  const TimeOrderCase& c = GetParam();
  std::vector<TrackPoint> track;
  for (uint32_t t : c.times) track.push_back(point_at(0, 0, t));
  int32_t first = -1;
  EXPECT_EQ(track_count_time_reversals(track.data(), static_cast<int32_t>(track.size()), first),
            c.reversals);
  EXPECT_EQ(first, c.first_index);
  const int32_t count = track_drop_time_reversals(track.data(), static_cast<int32_t>(track.size()));
  EXPECT_EQ(times_of(track, count), c.after_drop);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeOrderTable,
    ::testing::Values(TimeOrderCase{"in_order", {1, 2, 3}, 0, 0, {1, 2, 3}},
                      TimeOrderCase{"equal_times_are_kept", {1, 1, 2}, 0, 0, {1, 1, 2}},
                      TimeOrderCase{"one_step_back", {10, 20, 15, 30}, 1, 2, {10, 20, 30}},
                      // A point that goes back does not lower the latest time seen.
                      TimeOrderCase{"a_run_back", {10, 20, 11, 12, 21}, 2, 2, {10, 20, 21}},
                      TimeOrderCase{"first_point_late", {50, 1, 2, 60}, 2, 1, {50, 60}},
                      TimeOrderCase{"empty", {}, 0, 0, {}}),
    [](const ::testing::TestParamInfo<TimeOrderCase>& info) { return info.param.name; });

// ---- Split Log ----

class SplitLog : public ::testing::Test {
 protected:
  void SetUp() override { CommandLine.reset(); }
  void TearDown() override {
    CommandLine.reset();
    InstrumentModel.clear();
  }
  DefaultSettings settings_;
};

// Points at the given times (seconds after the start).
std::vector<TrackPoint> timed(std::initializer_list<uint32_t> seconds) {
  std::vector<TrackPoint> track;
  for (uint32_t t : seconds) track.push_back(point_at(0, 0, kTrackStart + t));
  return track;
}

std::vector<std::pair<int32_t, int32_t>> part_table() {
  std::vector<std::pair<int32_t, int32_t>> parts;
  for (int32_t p = 0; p < SplitPartCount; ++p) {
    parts.emplace_back(SplitPartTable[p].first_index, SplitPartTable[p].last_index);
  }
  return parts;
}

TEST_F(SplitLog, GapOfExactlyTheGapTimeDoesNotSplitOneSecondMoreDoes) {
  // TrackGapTime is 1200 s by default.
  std::vector<TrackPoint> track = timed({0, 1, 1201, 1202, 2403, 2404});
  // Nobody to ask (no dialog installed): the safe answer is Cancel.
  EXPECT_EQ(track_split_by_gaps(nullptr, track.data(), 6), 0);
  EXPECT_EQ(part_table(), (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {4, 5}}));
}

TEST_F(SplitLog, SegmentStartSplitsOnlyWhenTheTimeRises) {
  std::vector<TrackPoint> track = timed({0, 1, 1, 2, 3});
  track[2].flags |= TRACK_POINT_SEGMENT_START;  // same time as the point before
  track[4].flags |= TRACK_POINT_SEGMENT_START;  // rising time
  track_split_by_gaps(nullptr, track.data(), 5);
  EXPECT_EQ(part_table(), (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {4, 4}}));
}

TEST_F(SplitLog, EarlierTimesNeitherSplitNorMoveTheReference) {
  // 2000 goes back to 100; 1300 is measured from 2000 and does not split.
  std::vector<TrackPoint> track = timed({0, 2000, 100, 1300, 3300});
  track_split_by_gaps(nullptr, track.data(), 5);
  EXPECT_EQ(part_table(), (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 3}, {4, 4}}));
}

TEST_F(SplitLog, AtMostOneHundredPartsTheLastRunsToTheEnd) {
  std::vector<TrackPoint> track;
  for (uint32_t i = 0; i <= 150; ++i) track.push_back(point_at(0, 0, kTrackStart + i * 2000));
  CommandLine = std::make_unique<CommandLineSession>();
  CommandLine->show_mode = 0;
  EXPECT_EQ(track_split_by_gaps(nullptr, track.data(), 151), 151);
  ASSERT_EQ(SplitPartCount, 100);
  EXPECT_EQ(SplitPartTable[98].first_index, 98);
  EXPECT_EQ(SplitPartTable[98].last_index, 98);
  EXPECT_EQ(SplitPartTable[99].first_index, 99);
  EXPECT_EQ(SplitPartTable[99].last_index, 150);
}

TEST_F(SplitLog, OnePartNeverAsks) {
  int asked = 0;
  ScopedDialogHandler<SplitLogDialog> dialog([&](const SplitLogDialog&) {
    ++asked;
    return SplitLogDialog::Answer{};
  });
  std::vector<TrackPoint> track = timed({0, 10, 20});
  EXPECT_EQ(track_split_by_gaps(nullptr, track.data(), 3), 3);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(SplitPartCount, 1);
}

TEST_F(SplitLog, UnattendedRunsKeepEveryPartWithoutAsking) {
  int asked = 0;
  ScopedDialogHandler<SplitLogDialog> dialog([&](const SplitLogDialog&) {
    ++asked;
    return SplitLogDialog::Answer{std::vector<int32_t>{}};
  });
  for (int variant = 0; variant < 2; ++variant) {
    CommandLine = std::make_unique<CommandLineSession>();
    if (variant == 0) CommandLine->no_split = 1;   // NOSPLIT, window shown
    if (variant == 1) CommandLine->show_mode = 0;  // hidden window
    std::vector<TrackPoint> track = timed({0, 5000, 10000});
    EXPECT_EQ(track_split_by_gaps(nullptr, track.data(), 3), 3) << variant;
    EXPECT_EQ(times_of(track, 3),
              (std::vector<uint32_t>{kTrackStart, kTrackStart + 5000, kTrackStart + 10000}));
  }
  EXPECT_EQ(asked, 0);
}

TEST_F(SplitLog, ChosenPartsAreMovedTogetherInLogOrder) {
  PortName = "/dev/ttyUSB0";
  InstrumentModel = "Test 5";
  SplitLogDialog seen;
  ScopedDialogHandler<SplitLogDialog> dialog([&](const SplitLogDialog& request) {
    seen = request;
    return SplitLogDialog::Answer{std::vector<int32_t>{2, 0}};  // the newest and the oldest
  });
  // Log parts: 0..1 s, 3000..3001 s and 7000..10661 s (the newest, 1:01:01 long).
  std::vector<TrackPoint> track = timed({0, 1, 3000, 3001, 7000, 8000, 9000, 10000, 10661});
  const int32_t count = track_split_by_gaps(nullptr, track.data(), 9);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(
      times_of(track, count),
      (std::vector<uint32_t>{kTrackStart, kTrackStart + 1, kTrackStart + 7000, kTrackStart + 8000,
                             kTrackStart + 9000, kTrackStart + 10000, kTrackStart + 10661}));
  EXPECT_EQ(seen.title, "Split track (/dev/ttyUSB0, Test 5)");
  ASSERT_EQ(seen.lines.size(), 3u);
  EXPECT_EQ(seen.line_parts, (std::vector<int32_t>{2, 1, 0}));  // the newest part first
  // kTrackStart is 2021-09-08 01:46:40; the newest part starts 7000 s later.
  EXPECT_EQ(seen.lines[0], "08-09-2021   03:43:20   1:01:01");
  EXPECT_EQ(seen.lines[2], "08-09-2021   01:46:40   0:00:01");
  EXPECT_EQ(SplitPartTable[0].keep, 1);
  EXPECT_EQ(SplitPartTable[1].keep, 0);
  EXPECT_EQ(SplitPartTable[2].keep, 1);
}

TEST_F(SplitLog, DialogRunsOnTheGuiThreadWhileTheWorkerWaits) {
  testing::TestGuiThread gui;
  std::thread::id asked_on;
  ScopedDialogHandler<SplitLogDialog> dialog([&](const SplitLogDialog&) {
    asked_on = std::this_thread::get_id();
    return SplitLogDialog::Answer{std::vector<int32_t>{1}};
  });
  std::vector<TrackPoint> track = timed({0, 5000, 5001});
  int32_t count = -1;
  std::thread worker([&] { count = track_split_by_gaps(nullptr, track.data(), 3); });
  worker.join();
  EXPECT_EQ(asked_on, gui.id());
  EXPECT_EQ(count, 2);
  EXPECT_EQ(times_of(track, 2), (std::vector<uint32_t>{kTrackStart + 5000, kTrackStart + 5001}));
}

TEST_F(SplitLog, TitleWithoutModel) {
  PortName = "/dev/ttyACM0";
  EXPECT_EQ(split_log_title(), "Split track (/dev/ttyACM0)");
}

TEST_F(SplitLog, CancelKeepsNothing) {
  ScopedDialogHandler<SplitLogDialog> dialog(
      [](const SplitLogDialog&) { return SplitLogDialog::Answer{}; });
  std::vector<TrackPoint> track = timed({0, 5000});
  EXPECT_EQ(track_split_by_gaps(nullptr, track.data(), 2), 0);
}

// ---- Gap time dialog ----

struct GapTimeCase {
  const char* text;
  bool accepted;
  uint32_t gap_seconds;  // TrackGapTime afterwards
};

TEST(GapTimeDialog, AcceptsWholeMinutesOnly) {
  DefaultSettings settings;
  const GapTimeCase cases[] = {
      {"30", true, 1800},
      {" 7 ", true, 420},
      {"0", true, 0},
      {"", false, 1200},
      {"   ", false, 1200},
      {"1.5", false, 1200},
      {"-3", false, 1200},
      {"12a", false, 1200},
      {"71582788", true, 4294967280u},
      // More minutes than 32 bits of seconds hold would wrap round.
      {"71582789", false, 1200},
      {"99999999999", false, 1200},
  };
  for (const GapTimeCase& c : cases) {
    TrackGapTime = 1200;
    EXPECT_EQ(gap_time_dialog_accept(c.text), c.accepted) << '"' << c.text << '"';
    EXPECT_EQ(TrackGapTime, c.gap_seconds) << '"' << c.text << '"';
  }
}

TEST(GapTimeDialog, CommandShowsTheGapInMinutes) {
  DefaultSettings settings;
  TrackGapTime = 1260;
  GapTimeDialog seen;
  ScopedDialogHandler<GapTimeDialog> dialog([&](const GapTimeDialog& request) {
    seen = request;
    return 0;
  });
  cmd_gap_time(nullptr);
  EXPECT_EQ(seen.text, "21");
}

}  // namespace
}  // namespace kestrix

namespace kestrix {
namespace {

// A download filters with the settings of its start: what the settings say
// afterwards does not count.
TEST(DownloadFilters, TheJobsCopyIsUsedNotTheSettings) {
  DefaultSettings settings;
  auto track = [] {
    TrackLog points;
    for (auto [t, alt] : {std::pair{0, 0}, {1, 50000}, {2, 10}}) {
      points.push_back(point_at(0, 0, kTrackStart + t, alt));
    }
    return points;
  };
  DownloadFilter = 1;
  VarioFilter = 10;
  const DownloadFilters taken = download_filters_from_settings();
  EXPECT_TRUE(taken.enabled);
  EXPECT_EQ(taken.vario, 10u);
  DownloadFilter = 0;  // the menu toggles while the job runs
  VarioFilter = 0;
  TrackLog points = track();
  EXPECT_EQ(track_apply_download_filters(points, taken), 1);
  EXPECT_EQ(points.size(), 2u);
  // Off when the job started: nothing is removed whatever the settings say now.
  DownloadFilter = 1;
  VarioFilter = 10;
  points = track();
  EXPECT_EQ(track_apply_download_filters(points, DownloadFilters{}), 0);
  EXPECT_EQ(points.size(), 3u);
}

}  // namespace
}  // namespace kestrix
