/*
 * Runs the flight list, track log and waypoint jobs for the Digifly instruments over a serial
 * port. A worker identifies the instrument first, goes on only while each step returns 0, and
 * hands its last result to driver_finish. Sentences are built and parsed by the protocol
 * functions; the code here sets the time limits, turns codes into messages and moves results into
 * the job. The flight list fills the job's slot arrays, which the track read unpacks later, so the
 * list must come first. Flights and waypoints both pass through digifly_read_memory, which leaves
 * its bytes in state.memory_data until the next read.
 */
#include "drivers/digifly/digifly_driver.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "core/debug_buffer.h"
#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "device/serial_port.h"
#include "drivers/driver_frame.h"
#include "drivers/track_list.h"

namespace kestrix {

namespace {

constexpr int kIdentityWindowMs = 2000;
constexpr int kListSilenceMs = 1000;
constexpr int kMemorySilenceMs = 2000;
constexpr int kAckSilenceMs = 2000;
constexpr size_t kIdentityLineLength = 120;

const char* const kTrackListCaption = "Read GPS track list";
const char* const kWaypointsCaption = "Read GPS waypoints";
const char* const kSendCaption = "Send GPS waypoints";

const TrackResultWords kDigiflyTrackWords{TRACK_SOURCE_DIGIFLY, 1, 1, 1};

std::string with_number(std::string_view pattern, long long a, long long b = 0, long long c = 0) {
  return format_percent_template(pattern, a, b, c);
}

// The variant's own flag selects the competition page in both directions. The global
// CompetitionMode counts only when competition_rule is true, which reads pass and uploads do not,
// so an upload goes to the set its variant names.
int first_waypoint_page(const DigiflyDeviceState& state, bool competition_rule) {
  const bool competition = state.competition_set == 1 || (competition_rule && CompetitionMode);
  return competition ? kDigiflyCompetitionPage : kDigiflyUserPage;
}

// Reads the 186 records of a set, with "<status> (%)" counting down from 10.
// 0, or -1 after "Error % reading waypoint data".
int read_waypoint_set(GpsJob& job, DigiflyDeviceState& state, int first_page,
                      std::string_view status, std::string_view caption,
                      const std::function<bool(const uint8_t*)>& on_record) {
  // The countdown fits the set: n % 19 is 0 for n = 0, 19 and so on up to 171, which is ten times
  // in 186 records, so the status runs from 10 down to 1. A different slot count needs a different
  // divisor.
  int shown = 10;
  for (int n = 0; n < kDigiflyWaypointSlots; ++n) {
    const int page = first_page + n / kDigiflyWaypointsPerPage;
    const int offset = (n % kDigiflyWaypointsPerPage) * kDigiflyWaypointRecordSize;
    int r = digifly_read_memory(job, state, page, offset, kDigiflyWaypointRecordSize,
                                kDigiflyWaypointMemory);
    if (r != 0) return driver_fail(job, with_number("Error % reading waypoint data", -r), caption);
    if (n % 19 == 0 && shown > 0) {
      gps_job_show_status(job, std::string(status) + " (" + std::to_string(shown--) + ")");
    }
    // The record pointer is good for this call alone, because the next read overwrites
    // state.memory_data. A callback that returns false ends the read without a message.
    if (!on_record(state.memory_data.data())) return -1;
  }
  return 0;
}

}  // namespace

// ---- Product data ------------------------------------------------------------------------

int digifly_read_product_reply(GpsJob& job, DigiflyDeviceState& state, int window_ms) {
  std::string line;
  bool in_line = false, after_cr = false;
  int result = 0;
  ReadWindow window;
  window.kind = WindowKind::kAnswer;
  window.window_ms = window_ms;
  ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
    const char c = static_cast<char>(byte);
    if (!in_line) {
      if (c == '$') {
        in_line = true;
        after_cr = false;
        line = "$";
      }
      return false;
    }
    if (c == '\n') {
      in_line = false;
      result = digifly_parse_identity(line, state);
      // Any other line: the rest of the window is waited out.
      return result != 0;
    }
    // Nothing between the carriage return and the line feed reaches the line, so the parser gets
    // the sentence without its line end.
    if (after_cr) return false;
    if (c == '\r') {
      after_cr = true;
    } else if (line.size() < kIdentityLineLength) {
      line.push_back(c);
    }
    return false;
  });
  if (end == ReadEnd::kAborted) return -1;
  if (end == ReadEnd::kPortError)
    return driver_fail(job, kComPortReadError, kReadingProductDataCaption);
  // A negative result means an identity with an empty user name. It is kept apart from a window
  // without a valid reply, which gives 0 and is passed to the product data loop as kNone.
  if (result < 0) return driver_fail(job, "Bad/missing user name", kReadingProductDataCaption);
  return result;
}

int digifly_product_data(GpsJob& job, DigiflyDeviceState& state) {
  const bool air = digifly_variant_air(job.variant);
  ProductDataLoop loop;
  loop.baud_rate = digifly_baud_rate(job.variant);
  loop.xon_xoff = false;
  loop.window_ms = kIdentityWindowMs;
  loop.pause_after_ms = 1000;
  loop.send_request = [](GpsJob& j) {
    if (port_write_text(j, kDigiflyIdentityRequest) == 0) return 0;
    return driver_fail(j, kComPortWriteError, kRequestingProductDataCaption);
  };
  // A -1 has already been shown to the user unless the job was aborted. The abort flag tells the
  // two apart here, so a missing user name is passed on as kPortError too.
  loop.read_reply = [&](GpsJob& j, int window_ms) {
    int r = digifly_read_product_reply(j, state, window_ms);
    if (r == 1) return ReplyState::kValid;
    if (r == 0) return ReplyState::kNone;
    return j.abort_requested ? ReplyState::kAborted : ReplyState::kPortError;
  };
  loop.on_success = [&](GpsJob& j) {
    gps_job_show_product(j, state.product + ", SN" + state.serial + ", SW" + state.software);
    const std::string model = air ? "DigiflyAir" : "LeonardoPro";
    driver_set_instrument(j, model, state.product + " SN" + state.serial + " SW" + state.software,
                          model + ": " + state.serial);
  };
  return driver_product_data_loop(job, loop);
}

// ---- Flight list -------------------------------------------------------------------------

int digifly_read_track_list(GpsJob& job) {
  gps_job_show_status(job, "Requesting track list");
  // The arrays are cleared before anything can fail, because digifly_read_track takes a start time
  // of 0 as an empty slot and would otherwise pick up flights of an earlier list.
  job.track_start_time.fill(0);
  job.track_duration.fill(0);
  job.track_ref.fill(0);
  job.track_extent.fill(0);
  if (port_write_text(job, kDigiflyFlightListRequest) != 0) {
    return driver_fail(job, kComPortWriteError, kTrackListCaption);
  }
  DigiflyFlightListParser parser;
  int state = 1;
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = kListSilenceMs;
  ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
    state = parser.byte(byte);
    return state != 1;
  });
  if (end == ReadEnd::kAborted) return -1;
  if (end == ReadEnd::kPortError) return driver_fail(job, kComPortReadError, kTrackListCaption);
  if (end == ReadEnd::kWindowEnded) {
    return driver_fail(job, "Timeout reading flight list data", kTrackListCaption);
  }
  if (state < 0) return driver_fail(job, parser.error(), kTrackListCaption);
  const auto& entries = parser.entries();
  struct Slot {
    uint32_t start, duration, ref, extent;
  };
  std::vector<Slot> slots;
  for (const DigiflyFlightListEntry& e : entries) {
    // The times are unsigned, so an end before the start has to be refused here; the subtraction
    // below would wrap to a huge duration.
    if (e.end < e.start) return driver_fail(job, "End time before start time", kTrackListCaption);
    std::optional<uint32_t> start = shift_epoch(e.start, kEpochShiftGps);
    if (!start || *start == 0) return driver_fail(job, "Bad sentence format", kTrackListCaption);
    // Page and offset share one 32-bit value with the page in the high half: page 3 and offset 512
    // give 3 * 65536 + 512 = 197120. digifly_read_one_track splits it again with >> 16 and &
    // 0xFFFF.
    slots.push_back(
        {*start, e.end - e.start,
         static_cast<uint32_t>(e.start_page) * 65536u + static_cast<uint32_t>(e.start_offset),
         static_cast<uint32_t>(e.end_page) * 65536u + static_cast<uint32_t>(e.end_offset)});
  }
  // The count includes flights beyond the 255 entries the parser keeps, so the number shown can be
  // larger than the slots filled. An empty list shows 0 and ends with -1 but no error message.
  gps_job_show_status(job, with_number("% tracks found", parser.counted()));
  if (slots.empty()) return -1;
  // Newest first; flights that start at the same time keep their order.
  std::stable_sort(slots.begin(), slots.end(),
                   [](const Slot& a, const Slot& b) { return a.start > b.start; });
  for (size_t k = 0; k < slots.size(); ++k) {
    job.track_start_time[k] = slots[k].start;
    job.track_duration[k] = slots[k].duration;
    job.track_ref[k] = slots[k].ref;
    job.track_extent[k] = slots[k].extent;
  }
  return 0;
}

// ---- Memory ------------------------------------------------------------------------------

int digifly_read_memory(GpsJob& job, DigiflyDeviceState& state, int page, int offset, int count,
                        int type) {
  // The count goes to 0 first, so after a failed read it does not vouch for the old bytes still in
  // memory_data.
  state.memory_count = 0;
  if (port_write_text(job, digifly_read_request(type, page, offset, count)) != 0) return -10;
  if (job.abort_requested) return -11;
  DigiflyMemoryReplyParser parser(count);
  int result = 1;
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = kMemorySilenceMs;
  ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
    result = parser.byte(byte);
    return result != 1;
  });
  switch (end) {
    case ReadEnd::kAborted:
      return -11;
    case ReadEnd::kPortError:
      return -13;
    case ReadEnd::kWindowEnded:
      return -12;
    case ReadEnd::kStopped:
      break;
  }
  if (result != 0) return result;
  // The bytes are copied after checksum and length have been verified. Bytes of memory_data beyond
  // memory_count are left from earlier reads.
  std::copy(parser.data().begin(), parser.data().end(), state.memory_data.begin());
  state.memory_count = static_cast<int32_t>(parser.data().size());
  return 0;
}

int digifly_wait_write_ack(GpsJob& job) {
  DigiflyAckParser parser;
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = kAckSilenceMs;
  ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) { return parser.byte(byte); });
  switch (end) {
    case ReadEnd::kStopped:
      return parser.acknowledged() ? 0 : -1;
    case ReadEnd::kPortError:
      return -1;
    case ReadEnd::kWindowEnded:
    case ReadEnd::kAborted:
      break;
  }
  // -2 covers both a silent instrument and an abort. The upload counts either as an error and
  // checks the abort flag before its next write.
  return -2;
}

// ---- Flights -----------------------------------------------------------------------------

int digifly_read_one_track(GpsJob& job, DigiflyDeviceState& state, int k, TrackLog& points) {
  const size_t slot = static_cast<size_t>(k);
  gps_job_show_status(job, with_number("Requesting track log %", k + 1));
  gps_job_pause(job, 500);
  job.progress_duration = job.track_duration[slot];
  job.progress_total = 0;
  DigiflyFlightListEntry entry;
  entry.start_page = static_cast<int>(job.track_ref[slot] >> 16);
  entry.start_offset = static_cast<int>(job.track_ref[slot] & 0xFFFF);
  entry.end_page = static_cast<int>(job.track_extent[slot] >> 16);
  entry.end_offset = static_cast<int>(job.track_extent[slot] & 0xFFFF);
  // Offsets outside a page give no reads: a flight without points.
  for (const DigiflyRead& read : digifly_flight_reads(entry)) {
    int r =
        digifly_read_memory(job, state, read.page, read.offset, read.count, kDigiflyFlightMemory);
    if (r != 0) return r;
    for (int at = 0; at + kDigiflyFlightRecordSize <= read.count; at += kDigiflyFlightRecordSize) {
      std::optional<TrackPoint> point = digifly_decode_flight_record(state.memory_data.data() + at);
      // Erased or damaged records carry no position.
      if (!point) continue;
      try {
        points.push_back(*point);
      } catch (const std::bad_alloc&) {
        return -2;
      }
      const int n = static_cast<int>(points.size());
      // The first decoded point, not the request, sets the starting flight time and tick in the
      // job, so the pause and the request before it are left out.
      if (n == 1) {
        job.progress_first_time = point->time.seconds;
        job.progress_start_tick = tick_count_ms();
        gps_job_show_status(job, "Receiving track log");
      } else if (n % 30 == 0) {
        // The remaining time is split for display: 125 seconds at point 60 reads "Track position
        // 60 (2m 5s)". Records skipped above do not count towards n.
        const int seconds = download_time_remaining(job);
        gps_job_show_status(job,
                            with_number("Track position % (%m %s)", n, seconds / 60, seconds % 60));
        driver_notify_text(with_number("Progress %/?", n));
      }
      driver_notify_position(*point);
    }
  }
  return 0;
}

int digifly_read_track(GpsJob& job, DigiflyDeviceState& state) {
  TrackJoiner joiner(OverlapText::kStartStop);
  int chosen = 0;
  for (int k = 0; k < kTrackListSlots; ++k) {
    // chosen counts flights that are both selected and filled, so a selected empty slot is passed
    // over. If none is left, the result is -1 without a message.
    if (!track_selected(job, k) || job.track_start_time[static_cast<size_t>(k)] == 0) continue;
    ++chosen;
    TrackLog points;
    try {
      points.reserve(2000);
    } catch (const std::bad_alloc&) {
      return driver_fail(job, "Track log memory allocation", kReadTrackLogCaption);
    }
    int r = digifly_read_one_track(job, state, k, points);
    if (r < 0)
      return driver_fail(job, with_number("Error % reading track log", -r), kReadTrackLogCaption);
    driver_points_received(job, static_cast<int>(points.size()));
    // One flight without points fails the whole download, flights already joined included, since
    // job.data is filled only after the loop.
    if (points.empty()) return driver_fail(job, "No points detected", kReadTrackLogCaption);
    points.front().flags |= TRACK_POINT_SEGMENT_START;
    if (joiner.add(std::move(points)) != 0) {
      return driver_fail(job, joiner.error(), kReadTrackLogCaption);
    }
  }
  if (chosen == 0) return -1;
  TrackLog joined = joiner.take();
  if (chosen > 1) driver_points_received(job, static_cast<int>(joined.size()));
  job.count = static_cast<int32_t>(joined.size());
  job.data = std::move(joined);
  return 0;
}

// ---- Waypoints ---------------------------------------------------------------------------

int digifly_read_waypoints(GpsJob& job, DigiflyDeviceState& state, int check_mode) {
  const uint32_t now = timestamp_now().seconds;
  const bool air = digifly_variant_air(job.variant);
  WaypointArray waypoints;
  if (!check_mode) {
    try {
      waypoints.reserve(20);
    } catch (const std::bad_alloc&) {
      return driver_fail(job, "Waypoint memory allocation", kWaypointsCaption);
    }
  }
  int r =
      read_waypoint_set(job, state, first_waypoint_page(state, true), "Reading waypoints",
                        kWaypointsCaption, [&](const uint8_t* record) {
                          Waypoint waypoint;
                          GeoRad position;
                          // Erased slots and records that do not decode are skipped with true,
                          // because used records may lie behind a gap and the read must go on to
                          // the last slot.
                          if (digifly_decode_waypoint(air, record, waypoint, now, &position) != 0)
                            return true;
                          // In check mode the waypoint is only reported, with the radians as the
                          // record holds them, and job.data stays as it was.
                          if (check_mode) {
                            driver_notify_pilot_id(job, waypoint.id, position);
                            return true;
                          }
                          waypoints.push_back(std::move(waypoint));
                          driver_notify_waypoint_count(static_cast<int>(waypoints.size()));
                          return true;
                        });
  if (r != 0) return -1;
  if (check_mode) return 0;
  driver_waypoints_received(job, static_cast<int>(waypoints.size()));
  if (waypoints.empty()) return -1;
  job.count = static_cast<int32_t>(waypoints.size());
  job.data = std::move(waypoints);
  return 0;
}

int digifly_upload_waypoints(GpsJob& job, DigiflyDeviceState& state) {
  // The pointer form of any_cast gives null instead of throwing when job.data holds another type
  // or nothing. That case is handled as an empty list: the set is still read and its used records
  // are written back, closed up from slot 0.
  const WaypointArray* list = std::any_cast<WaypointArray>(&job.data);
  const WaypointArray empty;
  const WaypointArray& given = list ? *list : empty;
  const bool air = digifly_variant_air(job.variant);
  const int first_page = first_waypoint_page(state, false);
  std::vector<uint8_t> current;
  try {
    current.reserve(static_cast<size_t>(kDigiflyWaypointSlots) * kDigiflyWaypointRecordSize);
  } catch (const std::bad_alloc&) {
    return driver_fail(job, "Waypoint memory allocation", kSendCaption);
  }
  // Nothing is written unless every record of the set was read with a valid reply.
  if (read_waypoint_set(job, state, first_page, "Reading current waypoints", kSendCaption,
                        [&](const uint8_t* record) {
                          current.insert(current.end(), record,
                                         record + kDigiflyWaypointRecordSize);
                          return true;
                        }) != 0) {
    return -1;
  }
  DigiflyWaypointSet set;
  // This fails just when all slots are in use. If some room is left, the waypoints that fit are
  // written and the shortage is reported after the loop.
  if (digifly_rewrite_waypoint_set(air, current, given, set) != 0) {
    return driver_fail(job, "Waypoint buffer in GPS full", kSendCaption);
  }
  int errors = 0;
  int written = 0;
  // Starting two seconds back makes the first write show its progress at once; later ones are
  // limited to one update a second.
  auto last_shown = std::chrono::steady_clock::now() - std::chrono::seconds(2);
  for (const DigiflyWrite& write : digifly_waypoint_writes(set.written_slots)) {
    // digifly_waypoint_writes splits at the page border, so the page of the first slot holds for
    // all records of the write.
    const int page = first_page + write.slot / kDigiflyWaypointsPerPage;
    const int offset = (write.slot % kDigiflyWaypointsPerPage) * kDigiflyWaypointRecordSize;
    const int bytes = write.records * kDigiflyWaypointRecordSize;
    // Only the waypoint pages are ever written: the flights live elsewhere.
    if (!digifly_waypoint_page(page)) return driver_fail(job, "Bad waypoint page", kSendCaption);
    const std::string sentence = digifly_write_request(
        kDigiflyWaypointMemory, page, offset,
        set.records.data() + static_cast<size_t>(write.slot) * kDigiflyWaypointRecordSize,
        static_cast<size_t>(bytes));
    // After an abort the acknowledgements are no longer waited for: the
    // writes stop rather than run on unanswered.
    if (job.abort_requested || port_write_text(job, sentence) != 0) {
      gps_job_show_status(job, with_number("% waypoints sent", written));
      return driver_fail(job, with_number("% waypoints sent", written), kSendCaption);
    }
    // A missing or refused acknowledgement does not stop the upload. It is counted, and a single
    // one is enough to make the job fail at the end.
    if (digifly_wait_write_ack(job) != 0) ++errors;
    written = write.slot + write.records;
    auto now = std::chrono::steady_clock::now();
    if (now - last_shown >= std::chrono::seconds(1)) {
      last_shown = now;
      gps_job_show_status(job, with_number("Waypoint % of % sent", write.slot + 1, set.slots));
      driver_notify_text(with_number("Sent wpt %/%", write.slot + 1, set.slots));
    }
  }
  // The slots figure counts new and kept records together. With 184 slots used and 5 waypoints
  // given, 2 fit, so this reads "186 wpts sent (2 new, 0 errors)" and the failure text adds "2 of
  // 5 waypoints stored".
  const std::string summary =
      with_number("% wpts sent (% new, % errors)", set.slots, set.added, errors);
  gps_job_show_status(job, summary);
  driver_notify_text(with_number("Sent wpt %/%", set.slots, static_cast<long long>(given.size())));
  // Writes that were not acknowledged, or waypoints that did not fit, make
  // the upload a failure the caller hears of.
  if (errors > 0 || set.added < static_cast<int>(given.size())) {
    return driver_fail(job,
                       summary + with_number(", % of % waypoints stored", set.added,
                                             static_cast<long long>(given.size())),
                       kSendCaption);
  }
  return 0;
}

// ---- The worker procedures ---------------------------------------------------------------

void digifly_download_flight_list_thread(GpsJob& job) {
  // A failed step skips the steps after it, but driver_finish is still called, with the result of
  // the step that failed.
  DigiflyDeviceState state;
  int result = digifly_product_data(job, state);
  if (result == 0) result = digifly_read_track_list(job);
  if (result == 0) result = flightlist_deliver(job);
  job.track_source = TRACK_SOURCE_DIGIFLY;
  driver_finish(job, result);
}

void digifly_download_track_log_thread(GpsJob& job) {
  DigiflyDeviceState state;
  int result = digifly_product_data(job, state);
  if (result == 0) {
    // The waypoints are read with check_mode 1, which leaves job.data alone. Unlike the waypoint
    // jobs, this one does not set competition_set from the variant.
    result = driver_competition_check(job, CompetitionCheck::kReadWaypoints, [&](GpsJob& j) {
      return digifly_read_waypoints(j, state, 1);
    });
  }
  if (result == 0) result = digifly_read_track_list(job);
  if (result == 0) result = track_choose(job);
  if (result == 0) result = digifly_read_track(job, state);
  driver_finish(job, result, kDigiflyTrackWords);
}

void digifly_download_waypoints_thread(GpsJob& job) {
  debug_buffer_clear();
  DigiflyDeviceState state;
  state.competition_set = digifly_variant_competition(job.variant) ? 1 : 0;
  int result = digifly_product_data(job, state);
  if (result == 0) result = digifly_read_waypoints(job, state, 0);
  driver_finish(job, result);
}

void digifly_upload_waypoints_thread(GpsJob& job) {
  debug_buffer_clear();
  DigiflyDeviceState state;
  // As in the download the variant sets the flag, but here the flag alone decides which set is
  // rewritten, since uploads ignore CompetitionMode.
  state.competition_set = digifly_variant_competition(job.variant) ? 1 : 0;
  int result = digifly_product_data(job, state);
  if (result == 0) result = digifly_upload_waypoints(job, state);
  driver_finish(job, result);
}

namespace {

// One procedure for each job kind serves both instruments; job.variant tells them apart inside the
// procedures.
const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_FLIGHT_LIST, PROTOCOL_DIGIFLY, &digifly_download_flight_list_thread},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_DIGIFLY, &digifly_download_track_log_thread},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_DIGIFLY, &digifly_download_waypoints_thread},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_DIGIFLY, &digifly_upload_waypoints_thread},
};

}  // namespace

}  // namespace kestrix
