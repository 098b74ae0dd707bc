/*
 * Carries the shared course of an instrument transfer on a GpsJob, while the protocol itself comes
 * in as callbacks. The product-data loop sends a request and reads the reply until one is valid;
 * replies normally come through the read loop, which feeds port bytes one by one to a parser
 * callback. Bytes left over after a complete reply stay in job.read_pending, so the next read loop
 * on the same job continues with them. Downloaded tracks are then joined, raw IGC text is moved
 * into the job, and driver_finish comes last because it releases the job. The notify hooks and the
 * time estimate are shared by the whole process, behind a mutex and an atomic.
 */
#include "drivers/driver_frame.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "core/debug_buffer.h"
#include "core/line_reader.h"
#include "core/program_state.h"
#include "core/timebase.h"
#include "device/serial_port.h"

namespace kestrix {
namespace {

// Replaces just the first '%', so "Requesting product info (%)" with 15 becomes "Requesting
// product info (15)"; a pattern without '%' comes back unchanged.
std::string with_number(std::string_view pattern, long long number) {
  std::string text(pattern);
  size_t at = text.find('%');
  if (at != std::string::npos) text.replace(at, 1, std::to_string(number));
  return text;
}

using SteadyClock = std::chrono::steady_clock;

// The steady clock keeps a change of the system time from stretching or cutting a read window.
long long elapsed_ms(SteadyClock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

}  // namespace

// ---- Product-data loop ----------------------------------------------------

int product_data_attempt_limit(int default_attempts) {
  // The value is used as the limit N, not as seconds: a TIMEOUT of 10 gives five attempts. Zero or
  // a negative value falls back to the default.
  if (CommandLine && CommandLine->open_timeout_s >= 1) return CommandLine->open_timeout_s;
  return default_attempts;
}

ProductDataAttempts product_data_attempts(int limit) {
  // The counter runs in steps of two against N, so a limit of 30 makes 15
  // attempts; the shown number counts down by one per attempt.
  ProductDataAttempts attempts;
  // A limit of 5 runs i = 0, 2, 4 and shows 5/2, 3/2 and 1/2, that is 2, 1, 0 in integer division.
  // A limit of zero or less gives no attempts, which the caller then treats as exhausted.
  for (int i = 0, shown = limit; i < limit; i += 2, shown -= 2) {
    attempts.shown.push_back(shown / 2);
    ++attempts.attempts;
  }
  return attempts;
}

int driver_product_data_loop(GpsJob& job, const ProductDataLoop& loop) {
  if (loop.open_port && serial_port_open(job, loop.baud_rate, loop.xon_xoff) != 0) return -1;
  ProductDataAttempts attempts =
      product_data_attempts(product_data_attempt_limit(loop.default_attempts));
  bool valid = false;
  for (int shown : attempts.shown) {
    gps_job_show_status(job, with_number(kRequestingProductInfo, shown));
    // Polled after the status text and before the request, so an abort between two attempts sends
    // nothing more to the instrument.
    if (driver_abort_poll(job)) return -1;
    if (loop.send_request && loop.send_request(job) != 0) return -1;
    // Without a reader the attempt counts as unanswered. kNone falls through both tests below and
    // leads to the next attempt.
    ReplyState state = loop.read_reply ? loop.read_reply(job, loop.window_ms) : ReplyState::kNone;
    if (state == ReplyState::kValid) {
      valid = true;
      break;
    }
    if (state == ReplyState::kPortError || state == ReplyState::kAborted) return -1;
  }
  if (!valid) {
    if (!loop.quiet_when_exhausted)
      gps_job_error_box(job, kNoValidResponse, kGetProductDataCaption);
    return -1;
  }
  gps_job_show_status(job, kProductDataRead);
  if (loop.on_success) loop.on_success(job);
  if (loop.pause_after_ms > 0) gps_job_pause(job, loop.pause_after_ms);
  return 0;
}

void driver_set_instrument(GpsJob& job, std::string_view model, std::string_view identity,
                           std::string_view product_line) {
  job.instrument_model = utf8_cut(model, kInstrumentModelLength);
  job.instrument_identity = utf8_cut(identity, kInstrumentIdentityLength);
  job.instrument_product_line = utf8_cut(product_line, kInstrumentProductLineLength);
}

// ---- Reading ----------------------------------------------------------------

ReplyState driver_product_reply_state(GpsJob& job, ReadEnd end) {
  // Of the four ends only a port failure opens a box here. An ended window becomes kNone, which
  // lets the product-data loop ask again instead of ending the job.
  switch (end) {
    case ReadEnd::kStopped:
      return ReplyState::kValid;
    case ReadEnd::kAborted:
      return ReplyState::kAborted;
    case ReadEnd::kPortError:
      gps_job_error_box(job, kComPortReadError, kReadingProductDataCaption);
      return ReplyState::kPortError;
    case ReadEnd::kWindowEnded:
      break;
  }
  return ReplyState::kNone;
}

bool driver_abort_poll(GpsJob& job) {
  // The request flag stays set, so later polls up the call chain also see it and stop.
  if (!job.abort_requested) return false;
  gps_job_show_status(job, kTransferAborted);
  return true;
}

int driver_fail(GpsJob& job, std::string_view text, std::string_view caption) {
  gps_job_error_box(job, text, caption);
  return -1;
}

ReadEnd driver_read_loop(GpsJob& job, const ReadWindow& window,
                         const std::function<bool(uint8_t)>& on_byte) {
  // A chunk of 0 is raised to 1, because a read into an empty buffer could not bring any bytes.
  std::vector<uint8_t> buffer(std::max<size_t>(window.chunk, 1));
  auto start = SteadyClock::now();
  auto last_bytes = start;
  bool got_bytes = false;

  // Hands bytes to the parser one by one; what follows a complete reply
  // waits in the job for the next loop.
  auto deliver = [&](const uint8_t* bytes, size_t count) -> bool {
    for (size_t i = 0; i < count; ++i) {
      uint8_t byte = bytes[i];
      debug_buffer_append_char(byte);
      // Dropped bytes skip the parser but still count as received: last_bytes is set before
      // delivery, so they keep a silence window open.
      if (window.drop_flow_control_bytes && (byte == 0x11 || byte == 0x13)) continue;
      if (on_byte(byte)) {
        // Saves the tail behind the byte that completed the reply: if the sixth of ten bytes stops
        // the loop, the last four are kept. They have not been passed to the debug buffer yet, so
        // each is logged once, when the next loop delivers it.
        job.read_pending.insert(job.read_pending.begin(), bytes + i + 1, bytes + count);
        return true;
      }
    }
    return false;
  };

  if (!job.read_pending.empty()) {
    std::vector<uint8_t> pending;
    // The bytes are swapped out first because deliver may insert into job.read_pending, which
    // would invalidate the pointer it is reading from. It also leaves the list empty, so the saved
    // tail keeps its order.
    pending.swap(job.read_pending);
    // Pending bytes count as the first byte, so a kFirstByte window goes straight to its silence
    // phase, measured from the start of this call.
    got_bytes = true;
    if (deliver(pending.data(), pending.size())) return ReadEnd::kStopped;
  }

  for (;;) {
    if (driver_abort_poll(job)) return ReadEnd::kAborted;
    // Limit and elapsed time are worked out anew on each pass, since kFirstByte changes both once
    // bytes have come. kAnswer keeps measuring from the start, so a steady stream of bytes cannot
    // prolong it.
    long long limit = window.window_ms;
    long long elapsed = elapsed_ms(start);
    switch (window.kind) {
      case WindowKind::kAnswer:
        break;
      case WindowKind::kSilence:
        elapsed = elapsed_ms(last_bytes);
        break;
      case WindowKind::kFirstByte:
        if (got_bytes) {
          elapsed = elapsed_ms(last_bytes);
        } else {
          limit = window.first_byte_ms;
        }
        break;
    }
    if (elapsed > limit) return ReadEnd::kWindowEnded;
    // The extra millisecond lets the last wait cross the limit: with 2000 allowed and 1990 elapsed
    // it waits at most 11 ms. The check above ensures elapsed <= limit, so the wait is at least 1.
    // The cap by kPortReadTimeoutMs keeps the abort poll frequent.
    int wait = static_cast<int>(std::min<long long>(kPortReadTimeoutMs, limit - elapsed + 1));
    int count = port_read(job, buffer.data(), buffer.size(), wait);
    if (count < 0) return ReadEnd::kPortError;
    if (count == 0) continue;
    got_bytes = true;
    last_bytes = SteadyClock::now();
    if (deliver(buffer.data(), static_cast<size_t>(count))) return ReadEnd::kStopped;
  }
}

std::string driver_format_error_text(std::string_view code, int parser_result) {
  // Widened before the sign is turned, since the lowest int has no positive counterpart in int.
  // Both -3 and 3 show as 3.
  long long value = parser_result < 0 ? -static_cast<long long>(parser_result) : parser_result;
  return std::string(code) + " Format error " + std::to_string(value);
}

// ---- Joining several downloaded tracks --------------------------------------

int TrackJoiner::add(TrackLog&& track) {
  error_.clear();
  // An empty track has no times to compare; it adds nothing.
  if (track.empty()) return 0;
  // An empty joined log also starts afresh, with the part count back at 1, whatever was added
  // before.
  if (parts_ == 0 || joined_.empty()) {
    joined_ = std::move(track);
    parts_ = 1;
    return 0;
  }
  // Only the end points are compared, so each track must already be in ascending time order.
  uint32_t a_first = joined_.front().time.seconds;
  uint32_t a_last = joined_.back().time.seconds;
  uint32_t b_first = track.front().time.seconds;
  uint32_t b_last = track.back().time.seconds;
  // A failed join discards everything joined so far, not just the new track; the next add would
  // start a new log.
  auto fail = [&](std::string text) {
    error_ = std::move(text);
    joined_.clear();
    joined_.shrink_to_fit();
    parts_ = 0;
    return -1;
  };
  char text[96];
  std::snprintf(text, sizeof text, "Time gap between tracks greater than %d s",
                static_cast<int>(kTrackJoinMaxGapSeconds));
  std::string gap_text = text;
  // The order is tested before the subtraction because the times are unsigned and would wrap. A
  // gap of 3600 s passes and 3601 s fails. Equal times, where one track ends as the other starts,
  // go to the else branch and count as an overlap.
  if (a_last < b_first) {
    if (b_first - a_last > kTrackJoinMaxGapSeconds) return fail(gap_text);
    track.front().flags = 0;
    joined_.insert(joined_.end(), track.begin(), track.end());
  } else {
    if (b_last >= a_first) {
      if (overlap_text_ == OverlapText::kStartStop)
        return fail("Overlapping track start/stop times");
      std::snprintf(text, sizeof text, "Overlapping tracks (%08X,%08X)(%08X,%08X)", a_first, a_last,
                    b_first, b_last);
      return fail(text);
    }
    if (a_first - b_last > kTrackJoinMaxGapSeconds) return fail(gap_text);
    joined_.front().flags = 0;
    // The new track is the earlier one here, so the joined points are appended to it and the
    // result takes the place of joined_.
    track.insert(track.end(), joined_.begin(), joined_.end());
    joined_ = std::move(track);
  }
  ++parts_;
  return 0;
}

// ---- The instrument's raw IGC text --------------------------------------------

namespace {

// Gives 0 to 99, or -1 when the two characters reach past the end or are not both digits, so
// callers can test the sign alone.
int two_digits(std::string_view text, size_t at) {
  if (at + 2 > text.size()) return -1;
  char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

}  // namespace

void RawIgcBuffer::keep_in_job(GpsJob& job, int chosen_tracks, bool succeeded) {
  if (chosen_tracks != 1 || !succeeded) {
    text_.clear();
    text_.shrink_to_fit();
    return;
  }
  InstrumentIgcCopy copy;
  std::string_view all(text_);
  // -1 marks a date part not read yet. As only the day is tested below, a later HFDTE line is
  // tried just while no day has been read.
  int day = -1, month = -1, year = -1;
  bool have_first_b = false;
  int b_seconds = 0;
  LineReader lines(all);
  std::string_view line;
  while (lines.next(line)) {
    if (!line.empty()) {
      // Seven characters are needed for the letter, three of maker and three of serial: "AXYZ123"
      // gives "XYZ" and "123". The first such line wins.
      if (line[0] == 'A' && copy.maker.empty() && line.size() >= 7) {
        copy.maker = std::string(line.substr(1, 3));
        copy.serial = std::string(line.substr(4, 3));
      } else if (line.substr(0, 5) == "HFDTE" && day < 0) {
        // "HFDTE250719" or "HFDTEDATE:250719,01"
        size_t digits = line.find_first_of("0123456789", 5);
        if (digits != std::string_view::npos) {
          day = two_digits(line, digits);
          month = two_digits(line, digits + 2);
          year = two_digits(line, digits + 4);
        }
      } else if (line[0] == 'B' && !have_first_b) {
        // "B101530" gives 10 * 3600 + 15 * 60 + 30 = 36930 seconds. A B line with unreadable
        // digits is passed over and the next one is tried.
        int h = two_digits(line, 1), m = two_digits(line, 3), s = two_digits(line, 5);
        if (h >= 0 && m >= 0 && s >= 0) {
          have_first_b = true;
          b_seconds = h * 3600 + m * 60 + s;
        }
      }
    }
  }
  if (have_first_b) {
    // Without a valid date line only the time of day is known.
    copy.first_time = static_cast<uint32_t>(b_seconds);
    if (day > 0 && month > 0 && year >= 0) {
      SystemTime calendar;
      // Two-digit years pivot at 80: 80 becomes 1980, 19 becomes 2019 and 79 becomes 2079.
      calendar.year = static_cast<uint16_t>(year >= 80 ? 1900 + year : 2000 + year);
      calendar.month = static_cast<uint16_t>(month);
      calendar.day = static_cast<uint16_t>(day);
      calendar.hour = static_cast<uint16_t>(b_seconds / 3600);
      calendar.minute = static_cast<uint16_t>(b_seconds / 60 % 60);
      calendar.second = static_cast<uint16_t>(b_seconds % 60);
      TimeStamp stamp;
      // If the conversion fails, first_time keeps the bare time of day set above.
      if (systemtime_to_timestamp(calendar, stamp) == 0) copy.first_time = stamp.seconds;
    }
  }
  // Moved only after the scan, because `all` and `line` are views into text_. Maker and serial
  // were copied into strings of their own.
  copy.text = std::move(text_);
  copy.valid = true;
  text_.clear();
  job.instrument_igc = std::move(copy);
}

// ---- Progress texts -------------------------------------------------------------

namespace {
std::atomic<DownloadTimeRemaining> time_remaining_estimate{nullptr};
}  // namespace

namespace {

std::mutex notify_hooks_mutex;
DriverNotifyHooks notify_hooks;

// Returns a copy, so a hook runs without the lock held and may itself notify or install hooks
// without a deadlock.
DriverNotifyHooks current_notify_hooks() {
  std::lock_guard<std::mutex> lock(notify_hooks_mutex);
  return notify_hooks;
}

}  // namespace

void driver_install_notify_hooks(const DriverNotifyHooks& hooks) {
  std::lock_guard<std::mutex> lock(notify_hooks_mutex);
  // Replaces the whole set: a member left null in `hooks` switches off the one installed before.
  notify_hooks = hooks;
}

void driver_notify_text(std::string_view text) {
  if (auto f = current_notify_hooks().text) f(text);
}

void driver_notify_position(const TrackPoint& point) {
  if (auto f = current_notify_hooks().position) f(point);
}

void driver_notify_track_progress(int n, int count) {
  // The fifth of 12 points gives "Progress 5/12"; n = 0 passes the test too.
  if (n % 5 != 0) return;
  driver_notify_text("Progress " + std::to_string(n) + "/" + std::to_string(count));
}

void driver_notify_waypoint_count(int count) {
  if (auto f = current_notify_hooks().waypoint_count) f(count);
}

void driver_notify_pilot_id(GpsJob& job, const std::string& id, const GeoRad& position) {
  if (auto f = current_notify_hooks().pilot_id_from_waypoint) f(job, id, position);
}

void driver_install_download_time_remaining(DownloadTimeRemaining estimate) {
  time_remaining_estimate = estimate;
}

int driver_download_time_remaining(const GpsJob& job) {
  DownloadTimeRemaining estimate = time_remaining_estimate.load();
  return estimate != nullptr ? estimate(job) : -1;
}

void driver_track_progress(GpsJob& job, int point_count) {
  if (point_count == 1) {
    gps_job_show_status(job, "Receiving track log");
    return;
  }
  // Meant to be called for each stored point: a caller that jumps from 100 to 102 gets no text for
  // 101.
  if (point_count < 101 || point_count % 100 != 1) return;
  std::string text = "Track position " + std::to_string(point_count);
  // Loaded once, so the null test and the call use the same pointer even if another estimate is
  // installed meanwhile.
  DownloadTimeRemaining estimate = time_remaining_estimate.load();
  if (job.progress_duration > 0 && estimate != nullptr) {
    int seconds = estimate(job);
    if (seconds >= 0) {
      // 125 seconds show as "2m 5s". A negative estimate leaves the position text without a time.
      text += " (" + std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s)";
    }
  }
  gps_job_show_status(job, text);
}

void driver_points_received(GpsJob& job, int total) {
  gps_job_show_status(job, std::to_string(total) + " points received");
}

void driver_waypoints_received(GpsJob& job, int total) {
  gps_job_show_status(job, std::to_string(total) + " waypoints received");
}

// ---- Track choice ---------------------------------------------------------------

bool track_selected(const GpsJob& job, int index) {
  if (index < 0 || index >= kTrackListSlots) return false;
  // One bit per track in 32-bit words: index 37 is bit 5 of word 1. The range check above keeps
  // the word index inside the list and the shift non-negative.
  return (job.track_selection[index / 32] >> (index % 32)) & 1u;
}

void track_select(GpsJob& job, int index, bool selected) {
  if (index < 0 || index >= kTrackListSlots) return;
  uint32_t bit = 1u << (index % 32);
  if (selected) {
    job.track_selection[index / 32] |= bit;
  } else {
    job.track_selection[index / 32] &= ~bit;
  }
}

int track_selected_count(const GpsJob& job) {
  int count = 0;
  for (int i = 0; i < kTrackListSlots; ++i) count += track_selected(job, i) ? 1 : 0;
  return count;
}

// ---- Competition check -------------------------------------------------------------

int driver_competition_check(GpsJob& job, CompetitionCheck check,
                             const std::function<int(GpsJob&)>& read_waypoints_check_mode) {
  // Outside competition mode the job's IDs and its checked flag are left as they are.
  if (!CompetitionMode) return 0;
  if (check == CompetitionCheck::kNone || !read_waypoints_check_mode) {
    job.comp_id = -1;
    job.civl_id = -1;
    job.pilot_ids_checked = true;
    return 0;
  }
  // Cleared before the read, so IDs of an earlier check cannot pass for the result of this one.
  job.comp_id = -1;
  job.civl_id = -1;
  int result = read_waypoints_check_mode(job);
  // Returns before pilot_ids_checked is set, so a failed read does not mark the IDs as checked.
  if (result < 0) return result;
  if (job.comp_id < 0) job.comp_id = -1;
  if (job.civl_id < 0) job.civl_id = -1;
  job.pilot_ids_checked = true;
  return 0;
}

// ---- The end of the job ----------------------------------------------------------

void driver_finish(GpsJob& job, int result, const std::optional<TrackResultWords>& words) {
  if (job.on_complete) {
    // Result and words are stored before the callback, which receives the job and can read them
    // there.
    job.result = result;
    if (words) {
      job.track_source = words->track_source;
      job.times_utc = words->times_utc;
      job.signature_state = words->signature_state;
      job.has_pressure_altitude = words->has_pressure_altitude;
    }
    // Taken out first: should it throw, the runner does not call it again.
    GpsJobCallback callback = std::exchange(job.on_complete, nullptr);
    callback(job);
    // Released only after the callback has returned, as the callback still works on the job.
    gps_job_release(job);
  } else {
    job.result = result;
    gps_job_release(job, /*clear_busy=*/true);
  }
}

}  // namespace kestrix
