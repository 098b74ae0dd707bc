/*
 * Talks to the instrument over the serial port in request and reply steps, and provides the worker
 * procedures for the flight list, track logs and waypoints in both directions. Each worker first
 * identifies the instrument, goes on only while the result stays 0, and hands the final result to
 * driver_finish. The steps share the GpsJob: the track list fills its slot arrays, the flight
 * download reads them back, and the downloaded data ends up in job.data. Replies are taken byte by
 * byte in callbacks that return true to stop the read loop; otherwise a read ends by silence, an
 * abort or a port error.
 */
#include "drivers/iqbasic/iqbasic_driver.h"

#include <new>
#include <string>
#include <vector>

#include "core/debug_buffer.h"
#include "core/encoding.h"
#include "core/messages.h"
#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "device/serial_port.h"
#include "drivers/driver_frame.h"
#include "drivers/igc_text_download.h"
#include "drivers/track_list.h"

namespace kestrix {

// Loaded once at the start of each flight's read, so a change made during a transfer takes effect
// with the next flight.
std::atomic<int> IqBasicTrackSilenceMs{2000};

namespace {

constexpr int kLineWindowMs = 2000;
constexpr int kListSilenceMs = 1000;
constexpr int kWaypointSilenceMs = 1000;
constexpr int kUploadReplySilenceMs = 1000;
constexpr size_t kReadChunk = 200;
constexpr size_t kFirstReplyCharacters = 39;

// The two sets differ only in their third value, 1 for a signed and 0 for an unsigned download;
// the track log worker picks one by its result.
const TrackResultWords kWordsSigned{TRACK_SOURCE_IQ_BASIC, 1, 1, 1};
const TrackResultWords kWordsUnsigned{TRACK_SOURCE_IQ_BASIC, 1, 0, 1};

std::string with_number(std::string_view pattern, long long a, long long b = 0) {
  return format_percent_template(pattern, a, b);
}

ReadWindow window_of(WindowKind kind, int ms) {
  ReadWindow window;
  window.kind = kind;
  window.window_ms = ms;
  window.chunk = kReadChunk;
  window.drop_flow_control_bytes = true;
  return window;
}

// One reply line within the window: the ReadEnd (kStopped when a line came).
ReadEnd read_line(GpsJob& job, const ReadWindow& window, std::string& line) {
  IqBasicLineAssembler lines;
  const ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) { return lines.feed(byte); });
  // On any other end `line` keeps its former content, so callers must look at the returned ReadEnd
  // before using it.
  if (end == ReadEnd::kStopped) line = lines.line();
  return end;
}

// Gives 1 with a reply in `line`, 0 when the window passed in silence and no box was wanted, and
// -1 after an abort or a failure. The two public wrappers differ in the kind of window and in
// whether silence is an error.
int send_line_command(GpsJob& job, std::string_view command, std::string& line, WindowKind kind,
                      bool box_on_silence) {
  const char* caption = kIqBasicRequestCaption;
  if (port_write_text(job, command) != 0) return driver_fail(job, kComPortWriteError, caption);
  const ReadEnd end = read_line(job, window_of(kind, kLineWindowMs), line);
  switch (end) {
    case ReadEnd::kAborted:
      return -1;
    case ReadEnd::kPortError:
      job.read_pending.clear();
      return driver_fail(job, kComPortReadError, caption);
    case ReadEnd::kWindowEnded:
      if (box_on_silence) return driver_fail(job, "Response timeout", caption);
      return 0;
    case ReadEnd::kStopped:
      break;
  }
  // Only a received line is followed by this pause, which keeps the caller's next command from
  // following the reply at once.
  gps_job_pause(job, 200);
  return 1;
}

}  // namespace

// Silence comes back as 0 without a box, which lets the product data loop try again quietly.
int iqbasic_send_wait_line(GpsJob& job, std::string_view command, std::string& line) {
  return send_line_command(job, command, line, WindowKind::kAnswer, false);
}

// Here a missing reply is a failure: the 1 for a received line becomes 0, and whatever else comes
// back becomes -1.
int iqbasic_send_expect_line(GpsJob& job, std::string_view command, std::string& line) {
  return send_line_command(job, command, line, WindowKind::kSilence, true) == 1 ? 0 : -1;
}

// ---- Product data ---------------------------------------------------------------------

int iqbasic_product_data(GpsJob& job) {
  // Both lambdas below capture these by reference: read_reply fills them and on_success builds the
  // product line from them. They stay alive because the loop runs before this function returns.
  uint32_t serial = 0, type = 0, software = 0;
  ProductDataLoop loop;
  loop.baud_rate = kIqBasicBaudRate;
  loop.xon_xoff = false;
  loop.window_ms = kLineWindowMs;
  loop.read_reply = [&](GpsJob& j, int) {
    std::string line;
    // The serial number request doubles as the probe for an instrument. Silence or an undecodable
    // reply here only costs an attempt, whereas a failure in the type or software request, once an
    // instrument has answered, is reported in a box and ends with kPortError.
    const int got = iqbasic_send_wait_line(j, kIqBasicSerialRequest, line);
    // A negative result covers an abort as well as a port failure, so the job's abort flag has to
    // tell them apart.
    if (got < 0) return j.abort_requested ? ReplyState::kAborted : ReplyState::kPortError;
    bool missing = false;
    if (got == 0 || iqbasic_decode_product_reply(line, "RPA_00_", serial, missing) != 0) {
      return ReplyState::kNone;  // the next attempt at once
    }
    const char* caption = kIqBasicProductCaption;
    if (iqbasic_send_expect_line(j, kIqBasicTypeRequest, line) != 0) return ReplyState::kPortError;
    // `missing` is set by the decoder and chooses between the two messages, a response error or a
    // format error.
    if (iqbasic_decode_product_reply(line, "RPA_01_", type, missing) != 0) {
      driver_fail(j, missing ? "Device type response error" : "Device type format error", caption);
      return ReplyState::kPortError;
    }
    if (iqbasic_send_expect_line(j, kIqBasicSoftwareRequest, line) != 0) {
      return ReplyState::kPortError;
    }
    if (iqbasic_decode_product_reply(line, "RPA_02_", software, missing) != 0) {
      driver_fail(j, missing ? "Software version response error" : "Software version format error",
                  caption);
      return ReplyState::kPortError;
    }
    return ReplyState::kValid;
  };
  loop.on_success = [&](GpsJob& j) {
    const std::string product = iqbasic_product_line(type, software, serial);
    const char* model = iqbasic_model_name(type);
    driver_set_instrument(j, model, model, product);
    gps_job_show_product(j, product);
  };
  return driver_product_data_loop(job, loop);
}

// ---- Track list ---------------------------------------------------------------------------

int iqbasic_read_track_list(GpsJob& job) {
  const char* caption = kIqBasicTrackListCaption;
  gps_job_show_status(job, "Requesting track list");
  // The arrays must be cleared first, because iqbasic_read_track takes a non-zero start time as
  // the sign of a filled slot; entries left from an earlier list could otherwise be requested.
  job.track_start_time.fill(0);
  job.track_duration.fill(0);
  job.track_ref.fill(0);
  if (port_write_text(job, kIqBasicTrackListRequest) != 0) {
    return driver_fail(job, kComPortWriteError, caption);
  }
  int count = 0;
  IqBasicLineAssembler lines;
  const ReadEnd end =
      driver_read_loop(job, window_of(WindowKind::kSilence, kListSilenceMs), [&](uint8_t byte) {
        // feed() stands first so that the assembler sees each byte even when the slots are full.
        // Lines beyond kTrackListSlots are read and ignored, and the loop still runs until the
        // instrument is silent.
        if (!lines.feed(byte) || count >= kTrackListSlots) return false;
        IqBasicTrackListEntry entry;
        // A line that does not parse is skipped.
        if (iqbasic_parse_track_list_line(lines.line(), entry) != 0) return false;
        // The slot is taken only after a successful parse, so skipped lines leave no gaps: if the
        // second of three lines is bad, the other two fill slots 0 and 1.
        const auto slot = static_cast<size_t>(count++);
        job.track_ref[slot] = entry.reference;
        job.track_start_time[slot] = entry.start_time;
        job.track_duration[slot] = entry.duration;
        return false;
      });
  if (end == ReadEnd::kAborted) return -1;
  if (end == ReadEnd::kPortError) {
    job.read_pending.clear();
    return driver_fail(job, kComPortReadError, caption);
  }
  if (count == 0) return driver_fail(job, "No tracks found", caption);
  gps_job_show_status(job, with_number("% tracks in track list found", count));
  return 0;
}

// ---- Flights ---------------------------------------------------------------------------------

namespace {

// One requested flight until the silence: 0, or -1 after its box.
int receive_track(GpsJob& job, BraunigerIgcReceiver& receiver, RawIgcBuffer* raw) {
  const char* caption = kReadTrackLogCaption;
  BraunigerIgcReceiver::Result failure = BraunigerIgcReceiver::kMore;
  size_t reported = 0;
  const ReadEnd end = driver_read_loop(
      job, window_of(WindowKind::kSilence, IqBasicTrackSilenceMs.load()), [&](uint8_t byte) {
        // The byte is kept before it is parsed, so the raw text holds what arrived independently
        // of what the receiver makes of it.
        if (raw != nullptr) raw->append(byte);
        const BraunigerIgcReceiver::Result r = receiver.feed(byte);
        if (r < 0) {
          failure = r;
          return true;
        }
        // Points can only have been added when a line is complete, so progress is checked then and
        // not at each byte.
        if (r == BraunigerIgcReceiver::kLineParsed)
          igc_text_track_progress(job, receiver.points, reported);
        return false;
      });
  switch (end) {
    case ReadEnd::kAborted:
      return -1;
    case ReadEnd::kPortError:
      job.read_pending.clear();
      return driver_fail(job, kComPortReadError, caption);
    case ReadEnd::kWindowEnded:
      // The instrument went quiet inside a line: the flight was cut off.
      if (receiver.inside_line()) return driver_fail(job, "Track log transfer cut off", caption);
      return 0;
    case ReadEnd::kStopped:
      break;
  }
  // Only a receiver failure leads here, since the callback returns true in no other case. Pending
  // bytes belong to the broken flight and are dropped, then the failure is turned into its
  // message.
  job.read_pending.clear();
  char text[96];
  if (failure == BraunigerIgcReceiver::kBadRecordType) {
    std::snprintf(text, sizeof text, "Bad record type (%02X)", receiver.bad_byte());
    return driver_fail(job, text, caption);
  }
  if (failure == BraunigerIgcReceiver::kTooLong)
    return driver_fail(job, "Too long sentence", caption);
  if (receiver.format_error() == -1) {
    std::string_view line(receiver.line());
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Skips the five characters of "HFDTE" and shows what follows: "HFDTE311299" with its CR gives
    // "311299". The std::min keeps substr from throwing when the line is shorter than that.
    std::string after =
        brauniger_instrument_text(line.substr(std::min<size_t>(5, line.size())), 40);
    return driver_fail(job, "HFDTE sentence error: " + after, caption);
  }
  return driver_fail(job,
                     with_number("Format error % in IGC sentence",
                                 -static_cast<long long>(receiver.format_error())),
                     caption);
}

}  // namespace

int iqbasic_read_track(GpsJob& job) {
  const char* caption = kReadTrackLogCaption;
  std::vector<int> chosen;
  for (int k = 0; k < kTrackListSlots; ++k) {
    // The start time test drops selected slots that hold no flight in the current list.
    if (track_selected(job, k) && job.track_start_time[static_cast<size_t>(k)] != 0) {
      chosen.push_back(k);
    }
  }
  if (chosen.empty()) return driver_fail(job, "No track chosen", caption);
  // A reference the request cannot carry would fetch another flight: refused
  // before anything is read.
  for (int k : chosen) {
    if (!iqbasic_track_request(job.track_ref[static_cast<size_t>(k)])) {
      return driver_fail(job, with_number("Track % cannot be requested", k + 1), caption);
    }
  }
  RawIgcBuffer raw;
  IgcTextDownload download(chosen.size(), OverlapText::kTimes);
  BraunigerIgcReceiver receiver;
  receiver.state.date_rule = IgcDateRule::kStrictDigits;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const auto k = static_cast<size_t>(chosen[i]);
    gps_job_show_status(job, with_number("Requesting track log %", static_cast<long long>(k) + 1));
    gps_job_pause(job, 500);
    if (driver_abort_poll(job)) return -1;
    // Dereferencing the request without a test relies on the loop above, which has already refused
    // references that give none.
    if (port_write_text(job, *iqbasic_track_request(job.track_ref[k])) != 0) {
      return driver_fail(job, kComPortWriteError, caption);
    }
    // Set before the read, so that the progress of this flight is measured against its own
    // duration from the list.
    job.progress_duration = job.track_duration[k];
    job.progress_total = 0;
    // One receiver serves all chosen flights, and the previous flight's points were moved out of
    // it, so it has to start afresh before each read.
    receiver.reset();
    // Raw text is collected for the first flight only; finish() keeps it with the track only when
    // a single flight was chosen.
    if (receive_track(job, receiver, i == 0 ? &raw : nullptr) != 0) return -1;
    if (download.add(job, receiver.state, std::move(receiver.points), caption) != 0) return -1;
  }
  return download.finish(job, raw, true, caption);
}

// ---- Waypoints ---------------------------------------------------------------------------------

int iqbasic_read_waypoints(GpsJob& job, int check_mode) {
  const char* caption = kIqBasicWaypointsCaption;
  // Taken once before the request, so all waypoints of one download carry the same time.
  const uint32_t download_time = timestamp_now().seconds;
  WaypointArray waypoints;
  gps_job_show_status(job, "Requesting waypoints");
  if (port_write_text(job, kIqBasicWaypointsRequest) != 0) {
    return driver_fail(job, "E304 COM port write error", caption);
  }
  IqBasicLineAssembler lines;
  int parse_error = 0;
  bool out_of_memory = false;
  const ReadEnd end =
      driver_read_loop(job, window_of(WindowKind::kSilence, kWaypointSilenceMs), [&](uint8_t byte) {
        if (!lines.feed(byte)) return false;
        Waypoint waypoint;
        GeoRad position;
        const int r = iqbasic_parse_waypoint_line(lines.line(), download_time, waypoint, position);
        // A result of 1 ends the list without waiting for the silence; a negative one is a parse
        // error, remembered here and reported after the loop.
        if (r == 1) return true;
        if (r < 0) {
          parse_error = r;
          return true;
        }
        // In check mode the waypoints are only passed on as possible pilot identifications;
        // nothing is stored, and job.data is left as it was.
        if (check_mode) {
          driver_notify_pilot_id(job, waypoint.name, position);
          return false;
        }
        try {
          waypoints.push_back(std::move(waypoint));
        } catch (const std::bad_alloc&) {
          // The exception is caught inside the callback and becomes a flag, so the read loop ends
          // in the normal way and the box appears afterwards.
          out_of_memory = true;
          return true;
        }
        if (waypoints.size() == 1) gps_job_show_status(job, "Receiving waypoints");
        driver_notify_waypoint_count(static_cast<int>(waypoints.size()));
        return false;
      });
  if (end == ReadEnd::kAborted) return -1;
  if (end == ReadEnd::kPortError) {
    job.read_pending.clear();
    return driver_fail(job, "E301 COM port read error", caption);
  }
  job.read_pending.clear();
  if (out_of_memory) return driver_fail(job, "E300 Waypoint memory allocation", caption);
  if (parse_error != 0) {
    return driver_fail(job, with_number("Waypoint string parse error %", -parse_error), caption);
  }
  if (check_mode) return 0;
  driver_waypoints_received(job, static_cast<int>(waypoints.size()));
  // An empty list ends with -1, so job.data is not replaced by an empty array.
  if (waypoints.empty()) return -1;
  job.count = static_cast<int32_t>(waypoints.size());
  job.data = std::move(waypoints);
  return 0;
}

int iqbasic_read_upload_reply(GpsJob& job, std::string& reply) {
  const char* caption = kIqBasicUploadReplyCaption;
  switch (read_line(job, window_of(WindowKind::kSilence, kUploadReplySilenceMs), reply)) {
    case ReadEnd::kAborted:
      return -1;
    case ReadEnd::kPortError:
      job.read_pending.clear();
      return driver_fail(job, kComPortReadError, caption);
    case ReadEnd::kWindowEnded:
      return driver_fail(job, "Missing response", caption);
    case ReadEnd::kStopped:
      break;
  }
  return 0;
}

int iqbasic_upload_waypoints(GpsJob& job) {
  // The pointer form of any_cast gives null instead of throwing when the job holds another type.
  // Both that and an empty list count as success with nothing to send.
  const WaypointArray* list = std::any_cast<WaypointArray>(&job.data);
  if (list == nullptr || list->empty()) return 0;
  const long long total = static_cast<long long>(list->size());
  long long sent = 0;
  int errors = 0;
  std::string first_error;
  for (const Waypoint& waypoint : *list) {
    if (driver_abort_poll(job)) {
      gps_job_show_status(job, with_number("% waypoints sent", sent));
      return -1;
    }
    std::string command(kIqBasicStoreWaypointCommand);
    command += iqbasic_waypoint_upload_line(waypoint);
    if (port_write_text(job, command) != 0) {
      gps_job_show_status(job, with_number("% waypoints sent", sent));
      return -1;
    }
    // Counts commands written, not waypoints accepted; the reply is only judged further down.
    ++sent;
    gps_job_show_status(job, with_number("Waypoint % sent", sent));
    driver_notify_text(with_number("Sent wpt %/%", sent, total));
    std::string reply;
    if (iqbasic_read_upload_reply(job, reply) != 0) return -1;
    // The comparison is exact, including the leading blank. A refused waypoint does not stop the
    // upload: it is counted, and only the first refusal's text is kept for the summary. A missing
    // reply, however, ends the upload at once.
    if (reply != " Done") {
      if (errors++ == 0) first_error = utf8_cut(latin1_to_utf8(reply), kFirstReplyCharacters);
    }
    gps_job_pause(job, 100);
  }
  if (errors == 0) return 0;
  char text[160];
  // With 10 waypoints and 3 refusals this reads "7 of 10 waypoints ok", followed by the first
  // refusal, which was already cut to 39 characters.
  std::snprintf(text, sizeof text, "%lld of %lld waypoints ok. First error was \"%s\"",
                total - errors, total, first_error.c_str());
  return driver_fail(job, text, kIqBasicUploadErrorCaption);
}

// ---- The worker procedures ------------------------------------------------------------------

void iqbasic_download_flight_list_thread(GpsJob& job) {
  int result = iqbasic_product_data(job);
  if (result == 0) result = iqbasic_read_track_list(job);
  if (result == 0) result = flightlist_deliver(job);
  // Set whatever the result is, and before driver_finish, which closes the job.
  job.track_source = TRACK_SOURCE_IQ_BASIC;
  driver_finish(job, result);
}

void iqbasic_download_track_log_thread(GpsJob& job) {
  int result = iqbasic_product_data(job);
  if (result == 0) {
    // This step reads the waypoints in check mode before the track list is requested, so a failed
    // check ends the job before any flight is read.
    result = driver_competition_check(job, CompetitionCheck::kReadWaypoints,
                                      [](GpsJob& j) { return iqbasic_read_waypoints(j, 1); });
  }
  if (result == 0) result = iqbasic_read_track_list(job);
  // Flights named on the command line make the dialog unnecessary; otherwise any dialog result but
  // 1 ends the job with -1.
  if (result == 0 && track_select_from_command_line(job) != 0) {
    // With a hidden window the dialog comes back cancelled at once.
    result = track_list_dialog_open(job) == 1 ? 0 : -1;
  }
  if (result == 0) result = iqbasic_read_track(job);
  // A positive result can only come from iqbasic_read_track and means that each chosen flight had
  // its G-records.
  driver_finish(job, result, result > 0 ? kWordsSigned : kWordsUnsigned);
}

void iqbasic_download_waypoints_thread(GpsJob& job) {
  debug_buffer_clear();
  int result = iqbasic_product_data(job);
  if (result == 0) result = iqbasic_read_waypoints(job, 0);
  driver_finish(job, result);
}

void iqbasic_upload_waypoints_thread(GpsJob& job) {
  int result = iqbasic_product_data(job);
  if (result == 0) result = iqbasic_upload_waypoints(job);
  driver_finish(job, result);
}

namespace {

const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_FLIGHT_LIST, PROTOCOL_IQ_BASIC, &iqbasic_download_flight_list_thread},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_IQ_BASIC, &iqbasic_download_track_log_thread},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_IQ_BASIC, &iqbasic_download_waypoints_thread},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_IQ_BASIC, &iqbasic_upload_waypoints_thread},
};

}  // namespace

}  // namespace kestrix
