// The choice of tracks on multi-flight instruments.
#include "drivers/track_list.h"

#include <gtest/gtest.h>

#include "core/program_state.h"
#include "core/settings.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "drivers/driver_frame.h"

namespace kestrix {
namespace {

uint32_t at(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<uint32_t>(calendar_to_seconds(year, month, day, hour, minute, second));
}

class TrackListTest : public ::testing::Test {
 protected:
  void SetUp() override { program_state_reset(); }
  void TearDown() override { program_state_reset(); }
  GpsJob job;
};

TEST_F(TrackListTest, RowsAreNumberedBySlot) {
  job.track_start_time[0] = at(2023, 7, 14, 10, 5, 0);
  job.track_duration[0] = 3903;  // 1 h 5 min 3 s
  job.track_start_time[1] = at(2023, 7, 15, 9, 0, 0);
  job.track_duration[1] = 43200;
  job.track_start_time[5] = at(2023, 8, 1, 23, 59, 59);
  job.track_duration[5] = 59;
  std::vector<TrackListRow> rows = track_list_rows(job);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].text, "01   2023-07-14   10:05:00   1:05:03");
  EXPECT_EQ(rows[1].text, "02   2023-07-15   09:00:00   12:00:00");
  EXPECT_EQ(rows[2].text, "06   2023-08-01   23:59:59   0:00:59");
  EXPECT_EQ(rows[2].slot, 5);

  // Choosing the last row selects slot 5 only.
  EXPECT_EQ(track_list_apply_choice(job, rows, {TRACK_LIST_OK, {2}}), 1);
  EXPECT_EQ(track_selected_count(job), 1);
  EXPECT_TRUE(track_selected(job, 5));
  // OK with nothing selected is Cancel; the mask stays.
  EXPECT_EQ(track_list_apply_choice(job, rows, {TRACK_LIST_OK, {}}), 0);
  EXPECT_TRUE(track_selected(job, 5));
  EXPECT_EQ(track_list_apply_choice(job, rows, {TRACK_LIST_CANCEL, {0}}), 0);
  EXPECT_EQ(track_list_apply_choice(job, rows, {TRACK_LIST_ALL, {}}), 1);
  EXPECT_EQ(track_selected_count(job), 3);
  EXPECT_EQ(track_list_apply_choice(job, {}, {TRACK_LIST_ALL, {}}), 0);
  EXPECT_EQ(track_list_title("/dev/ttyUSB0", "GpsSD"), "Track List (/dev/ttyUSB0, GpsSD)");
}

TEST_F(TrackListTest, TheDialogGoesThroughTheBridge) {
  job.track_start_time[3] = at(2023, 7, 14, 10, 5, 0);
  job.instrument_model = "GpsSD";
  PortName = "/dev/ttyUSB0";
  TrackListRequest seen;
  ScopedDialogHandler<TrackListRequest> handler([&](const TrackListRequest& request) {
    seen = request;
    return TrackListChoice{TRACK_LIST_OK, {0}};
  });
  EXPECT_EQ(track_list_dialog_open(job), 1);
  EXPECT_EQ(seen.title, "Track List (/dev/ttyUSB0, GpsSD)");
  ASSERT_EQ(seen.rows.size(), 1u);
  EXPECT_TRUE(track_selected(job, 3));
  // Nobody answers a hidden command line.
  CommandLine = std::make_unique<CommandLineSession>();
  CommandLine->show_mode = 0;
  job.track_selection.fill(0);
  EXPECT_EQ(track_list_dialog_open(job), 0);
  EXPECT_EQ(track_selected_count(job), 0);
}

TEST_F(TrackListTest, TrackNumbersFromTheCommandLine) {
  for (int slot = 0; slot < 10; ++slot) job.track_start_time[slot] = 1000 + slot;
  EXPECT_EQ(track_select_from_command_line(job), -1);  // no command line
  CommandLine = std::make_unique<CommandLineSession>();
  EXPECT_EQ(track_select_from_command_line(job), -1);  // no TRACK
  CommandLine->track_list[0] = 0;
  CommandLine->track_list[1] = 300;
  CommandLine->track_list[2] = 12;  // an empty slot
  track_select(job, 7);
  EXPECT_EQ(track_select_from_command_line(job), 0);
  EXPECT_EQ(track_selected_count(job), 1);
  EXPECT_TRUE(track_selected(job, 0));
}

TEST_F(TrackListTest, FlightListText) {
  job.track_start_time[0] = at(2023, 7, 14, 10, 5, 0);
  job.track_duration[0] = 3903;
  job.track_start_time[2] = at(2024, 1, 2, 3, 4, 5);
  job.track_duration[2] = 100 * 3600;
  EXPECT_EQ(flightlist_build_text(job), 0);
  EXPECT_EQ(job.flight_list_text,
            "Flightlist:\n2023.07.14,10:05:00,1:05:03\n2024.01.02,03:04:05,100:00:00\n");
  CommandLine = std::make_unique<CommandLineSession>();
  CommandLine->notify_window = true;
  EXPECT_EQ(flightlist_build_text(job), 0);
  // One form whatever the receiver: line feeds (a NOTIFY file gets CR LF
  // when it is written).
  EXPECT_EQ(job.flight_list_text,
            "Flightlist:\n2023.07.14,10:05:00,1:05:03\n2024.01.02,03:04:05,100:00:00\n");
  CommandLine->notify_window = false;

  GpsJob empty;
  EXPECT_EQ(flightlist_build_text(empty), -1);
  EXPECT_EQ(empty.flight_list_text, "Flightlist:\n");

  GpsJob full;
  for (int slot = 0; slot < kTrackListSlots; ++slot) {
    full.track_start_time[slot] = at(2023, 7, 14, 10, 5, 0);
    full.track_duration[slot] = 0xFFFFFFFFu;  // "1193046:28:15"
  }
  EXPECT_EQ(flightlist_build_text(full), 0);
  // Even the longest lines of a full list fit the text's capacity.
  EXPECT_EQ(full.flight_list_text.size(), 12u + 255u * 34u);
  EXPECT_LE(full.flight_list_text.size(), kFlightListTextCapacity - 1);
}

TEST_F(TrackListTest, TimeRemaining) {
  struct Case {
    const char* name;
    int32_t total;
    int32_t count;
    uint32_t elapsed_ms;
    uint32_t first_time;
    uint32_t duration;
    uint32_t last_point_time;
    int expected;
  };
  const Case cases[] = {
      {"500 of 1000 after 20 s", 1000, 500, 20000, 0, 0, 0, 20},
      {"nothing received", 1000, 0, 20000, 0, 0, 0, 5999},
      {"nothing received, no time passed", 1000, 0, 0, 0, 0, 0, 5999},
      {"all received", 1000, 1000, 20000, 0, 0, 0, 0},
      {"very slow", 1000, 1, 20000, 0, 0, 0, 5999},
      {"by point times: half the flight in 30 s", 0, 10, 30000, 5000, 600, 5300, 30},
      {"by point times: no flight time yet", 0, 10, 30000, 5000, 600, 5000, 5999},
      {"by point times: past the end", 0, 10, 30000, 5000, 600, 5700, 0},
      {"by point times: nothing received", 0, 0, 30000, 5000, 600, 0, 5999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpsJob progress;
    progress.progress_total = c.total;
    progress.count = c.count;
    progress.progress_start_tick = 4294967000u;  // the tick count wraps during the transfer
    progress.progress_first_time = c.first_time;
    progress.progress_duration = c.duration;
    if (c.total == 0 && c.count > 0) {
      TrackLog points(static_cast<size_t>(c.count));
      points.back().time.seconds = c.last_point_time;
      progress.data = std::move(points);
    }
    EXPECT_EQ(download_time_remaining(progress, progress.progress_start_tick + c.elapsed_ms),
              c.expected);
  }
}

}  // namespace
}  // namespace kestrix
