/*
 * Turns the arrival of IGC text into progress reports and gathers the received tracks of one
 * download into the job's result. While a track is being read, the progress function announces the
 * points that are new since its last call, a position the caller keeps in `reported`. Each
 * finished track then goes through add(), and finish() comes last, because it moves the gathered
 * track out of the object and into the job.
 */
#include "drivers/igc_text_download.h"

#include <string>

#include "core/messages.h"
#include "core/timebase.h"

namespace kestrix {

void igc_text_track_progress(GpsJob& job, const TrackLog& points, size_t& reported,
                             bool with_list) {
  const size_t n = points.size();
  if (n == reported) return;
  for (size_t i = reported; i < n; ++i) driver_notify_position(points[i]);
  reported = n;
  // Later estimates need the first point's own time and the tick at which it arrived, so both are
  // taken here.
  if (n == 1) {
    job.progress_first_time = points.front().time.seconds;
    job.progress_start_tick = tick_count_ms();
  }
  const bool milestone = n > 1 && n % 100 == 1;
  if (!with_list && milestone) {
    gps_job_show_status(job, "Track position " + std::to_string(n));
  } else {
    driver_track_progress(job, static_cast<int>(n));
  }
  if (milestone) driver_notify_text("Progress " + std::to_string(n) + "/?");
}

int IgcTextDownload::add(GpsJob& job, const BraunigerIgcState& state, TrackLog&& points,
                         const char* caption) {
  driver_points_received(job, static_cast<int>(points.size()));
  if (points.empty()) return driver_fail(job, "No points detected", caption);
  if (!state.a_record_seen) return driver_fail(job, "Bad or missing A-record", caption);
  // One unsigned track is enough to make the whole download unsigned; later tracks cannot set the
  // flag back.
  if (state.g_records == 0) all_signed_ = false;
  if (chosen_ == 1) {
    single_ = std::move(points);
  } else if (joiner_.add(std::move(points)) != 0) {
    return driver_fail(job, joiner_.error(), caption);
  }
  return 0;
}

int IgcTextDownload::finish(GpsJob& job, RawIgcBuffer& raw, bool warning, const char* caption) {
  TrackLog track = chosen_ == 1 ? std::move(single_) : joiner_.take();
  if (chosen_ > 1) driver_points_received(job, static_cast<int>(track.size()));
  // The instrument's own text (and its maker, serial and first time) goes
  // with the track only for one chosen track; a joined download is saved
  // through the IGC writer.
  raw.keep_in_job(job, static_cast<int>(chosen_), true);
  // The count must be read before the move empties `track`.
  job.count = static_cast<int32_t>(track.size());
  job.data = std::move(track);
  if (all_signed_) return 1;
  if (warning) {
    msg_warning(job.owner_window, "No G-records found", caption);
  } else {
    msg_info(job.owner_window, "No G-records found", caption);
  }
  return 0;
}

}  // namespace kestrix
