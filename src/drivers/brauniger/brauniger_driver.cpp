/*
 * Runs waypoint, flight and airspace transfers with a flight instrument over a serial port, in
 * both directions. Each worker thread reads the product data before it asks for anything else,
 * passes a result code from step to step so that a failed step skips the later ones, and closes
 * the job with driver_finish. Reading steps send a request and feed the reply byte by byte to a
 * parser inside driver_read_loop, where a callback that returns true stops the loop. Results
 * travel in the shared GpsJob: the track list arrays and the selection steer the flight requests,
 * while count and data carry waypoints and airspaces. Downloaded flights go either through
 * IgcTextDownload or, in the all tracks job, through analysis into one KML file.
 */
#include "drivers/brauniger/brauniger_driver.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <new>
#include <string>

#include <cerrno>
#include <filesystem>

#include "analysis/filters.h"
#include "analysis/flight_analysis.h"
#include "analysis/optimiser.h"
#include "core/debug_buffer.h"
#include "core/file_dialogs.h"
#include "core/messages.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_buffer.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "device/serial_port.h"
#include "drivers/driver_frame.h"
#include "drivers/igc_text_download.h"
#include "drivers/track_list.h"
#include "formats/kml_trip.h"

namespace kestrix {

// These three are atomics read with load() as a transfer starts to wait, so a new value counts
// from the next wait on and not for one in progress. The all tracks job does not use this one; it
// has its own fixed window of 3000 ms.
std::atomic<int> BraunigerFlightSilenceMs{2000};
std::atomic<int> BraunigerCtrAckWindowMs{20000};
std::atomic<int> BraunigerCtrSilenceMs{kDefaultSilenceWindowMs};

namespace {

constexpr int kProductWindowMs = 2000;
// Flight list, waypoints and flights have no end marker that the loops look for: the window
// running out is their normal end. A shorter window finishes sooner but risks taking a pause of
// the instrument for the end of the data.
constexpr int kListSilenceMs = 1000;
constexpr int kWaypointSilenceMs = 1000;
constexpr int kAllTracksSilenceMs = 3000;
constexpr size_t kReadChunk = 1024;

// The two sets differ only in their third number. The track log worker picks the signed set when
// its result is above zero.
const TrackResultWords kFlytecWordsSigned{TRACK_SOURCE_FLYTEC, 1, 1, 1};
const TrackResultWords kFlytecWordsUnsigned{TRACK_SOURCE_FLYTEC, 1, 0, 1};

// The % places of the pattern take a first and then b, so "Sent wpt %/%" with 3 and 10 reads "Sent
// wpt 3/10".
std::string with_number(std::string_view pattern, long long a, long long b = 0) {
  return format_percent_template(pattern, a, b);
}

// Read settings shared by all transfers except product data. What the end of the window means is
// up to the caller: flight list, waypoints and flights take it as completion, the airspace list
// and the upload acknowledgement as a timeout.
ReadWindow silence_window(int ms) {
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = ms;
  window.chunk = kReadChunk;
  // XON and XOFF belong to the line and not to the text, so they are dropped before the line and
  // sentence parsers see the bytes.
  window.drop_flow_control_bytes = true;
  return window;
}

int send_text(GpsJob& job, std::string_view text) {
  return port_write_text(job, text);
}

}  // namespace

// ---- Product data ---------------------------------------------------------------------

int brauniger_product_data(GpsJob& job, BraunigerWork& work) {
  // The empty text removes the product line of an earlier job until on_success shows the new one.
  gps_job_show_product(job, "");
  ProductDataLoop loop;
  loop.baud_rate = kBraunigerBaudRate;
  loop.xon_xoff = true;
  loop.window_ms = kProductWindowMs;
  loop.pause_after_ms = 1000;
  loop.send_request = [](GpsJob& j) {
    // Bytes left from an earlier read would otherwise be decoded as the start of this reply.
    j.read_pending.clear();
    if (send_text(j, kBraunigerProductRequest) == 0) return 0;
    return driver_fail(j, kComPortWriteError, kRequestingProductDataCaption);
  };
  // Turns one wait for the reply into a state for the product loop: an accepted line is kValid,
  // and a window without one is kNone. For kPortError the message box has already been shown here.
  loop.read_reply = [&](GpsJob& j, int window_ms) {
    ReadWindow window;
    window.kind = WindowKind::kAnswer;
    window.window_ms = window_ms;
    window.chunk = kReadChunk;
    window.drop_flow_control_bytes = true;
    BraunigerLineAssembler lines(80);
    // Result of the decoder: above zero is a good product line, zero a line of another kind, below
    // zero a reply without a user name.
    int decoded = 0;
    bool wrong_line = false;
    const ReadEnd end = driver_read_loop(j, window, [&](uint8_t byte) {
      // After a wrong line the rest of the window is waited out.
      if (wrong_line || !lines.feed(byte)) return false;
      decoded = brauniger_decode_product(lines.line(), work.product);
      if (decoded == 0) wrong_line = true;
      return decoded != 0;
    });
    switch (end) {
      case ReadEnd::kAborted:
        return ReplyState::kAborted;
      case ReadEnd::kPortError:
        j.read_pending.clear();
        driver_fail(j, kComPortReadError, kReadingProductDataCaption);
        return ReplyState::kPortError;
      // Reached both when nothing came and when a wrong line came, because the callback never
      // stops the loop after a wrong line.
      case ReadEnd::kWindowEnded:
        return ReplyState::kNone;
      case ReadEnd::kStopped:
        break;
    }
    // The loop stops only on a nonzero result, so here decoded is either negative or a valid
    // product. The missing name has its own box, and the state for a port error is reused to say
    // that a box was shown.
    if (decoded < 0) {
      driver_fail(j, kBraunigerMissingUserName, kReadingProductDataCaption);
      return ReplyState::kPortError;
    }
    return ReplyState::kValid;
  };
  // Runs with work.product filled by read_reply. The identity set here is what the all tracks job
  // later writes into its trip folders through job.instrument_identity.
  loop.on_success = [&](GpsJob& j) {
    const BraunigerProduct& p = work.product;
    gps_job_show_product(j, brauniger_product_line(p));
    driver_set_instrument(j, brauniger_model_name(p.device_name), brauniger_identity(p),
                          brauniger_instrument_product_line(p));
  };
  return driver_product_data_loop(job, loop);
}

// ---- Flight list -------------------------------------------------------------------------

int brauniger_read_track_list(GpsJob& job) {
  gps_job_show_status(job, "Requesting track list");
  // A start time of zero marks an empty slot, so both arrays are cleared before reading; old
  // entries would otherwise be counted and offered as flights of this instrument.
  job.track_start_time.fill(0);
  job.track_duration.fill(0);
  if (send_text(job, kBraunigerFlightListRequest) != 0) {
    return driver_fail(job, "E500 COM port write error", kBraunigerReadTrackListCaption);
  }
  BraunigerLineAssembler lines(79);
  std::string error;
  const ReadEnd end = driver_read_loop(job, silence_window(kListSilenceMs), [&](uint8_t byte) {
    if (!lines.feed(byte)) return false;
    BraunigerFlightListEntry entry;
    // A line that cannot be decoded stops the whole read, with its reason left in error for the
    // box below.
    if (brauniger_decode_flight_list_line(lines.line(), entry, error) != 0) return true;
    // The index comes from the received line and must be checked before it addresses the fixed
    // arrays. An entry outside the slots is passed over without an error, and a repeated index
    // overwrites the earlier entry.
    if (entry.index >= 0 && entry.index < kTrackListSlots) {
      job.track_start_time[static_cast<size_t>(entry.index)] = entry.start_time;
      job.track_duration[static_cast<size_t>(entry.index)] = entry.duration;
    }
    return false;
  });
  if (end == ReadEnd::kAborted) return -1;
  if (end == ReadEnd::kPortError) {
    job.read_pending.clear();
    return driver_fail(job, "E503 COM port read error", kBraunigerReadTrackListCaption);
  }
  if (end == ReadEnd::kStopped) {
    job.read_pending.clear();
    return driver_fail(job, error, kBraunigerReadTrackListCaption);
  }
  // Slots are counted, not received lines: entries for index 0, 1 and 1 again give 2 tracks.
  int used = 0;
  for (uint32_t start : job.track_start_time) used += start != 0 ? 1 : 0;
  gps_job_show_status(job, with_number("% tracks in track list found", used));
  // An empty list ends the job like a failure, but with only the status line and no box.
  return used == 0 ? -1 : 0;
}

// ---- Flights -------------------------------------------------------------------------------

namespace {

enum class FlightEnd {
  kComplete,
  kAborted,
  kPortError,
  kBadRecordType,
  kFormatError,
  kTooLong,
  kCut,  // the instrument stopped inside the flight
};

// Receives one requested flight into `receiver` until the silence window
// ends. Every parsed byte goes to `raw` (when given); `on_line` runs after
// each parsed line.
FlightEnd receive_flight(GpsJob& job, BraunigerIgcReceiver& receiver, int silence_ms,
                         RawIgcBuffer* raw, const std::function<void()>& on_line) {
  // Keeps the reason for a stop, since the read loop itself reports only that the callback stopped
  // it.
  BraunigerIgcReceiver::Result failure = BraunigerIgcReceiver::kMore;
  const ReadEnd end = driver_read_loop(job, silence_window(silence_ms), [&](uint8_t byte) {
    // Stored before parsing, so the raw copy also holds the byte on which the parser fails.
    if (raw != nullptr) raw->append(byte);
    const BraunigerIgcReceiver::Result r = receiver.feed(byte);
    if (r < 0) {
      failure = r;
      return true;
    }
    if (r == BraunigerIgcReceiver::kLineParsed && on_line) on_line();
    return false;
  });
  switch (end) {
    case ReadEnd::kAborted:
      return FlightEnd::kAborted;
    case ReadEnd::kPortError:
      job.read_pending.clear();
      return FlightEnd::kPortError;
    case ReadEnd::kStopped:
      job.read_pending.clear();
      // The receiver's negative results are bad record type, format error and, as the remaining
      // case, a sentence that is too long.
      if (failure == BraunigerIgcReceiver::kBadRecordType) return FlightEnd::kBadRecordType;
      if (failure == BraunigerIgcReceiver::kFormatError) return FlightEnd::kFormatError;
      return FlightEnd::kTooLong;
    case ReadEnd::kWindowEnded:
      break;
  }
  // The instrument frames its answer between XOFF and XON. A flight that
  // stopped inside a line, or that left the line held (its closing XON never
  // came, so not even one byte can go out), was cut off.
  if (receiver.inside_line()) return FlightEnd::kCut;
  // The test for an unfinished line comes first, so nothing is sent in that case. After it, the
  // single XON serves as a probe: whether it can be written decides between a complete and a cut
  // flight.
  const uint8_t xon = kBraunigerXon;
  if (port_write_bytes(job, &xon, 1) != 0) return FlightEnd::kCut;
  return FlightEnd::kComplete;
}

// The box of a failed flight; -1 (an abort shows only its Status line).
int flight_failure(GpsJob& job, FlightEnd end, const BraunigerIgcReceiver& receiver,
                   const char* caption) {
  char text[64];
  switch (end) {
    case FlightEnd::kAborted:
      return -1;
    case FlightEnd::kPortError:
      return driver_fail(job, "E203 COM port read error", caption);
    case FlightEnd::kBadRecordType:
      std::snprintf(text, sizeof text, "E205 Bad record type (%02X)", receiver.bad_byte());
      return driver_fail(job, text, caption);
    case FlightEnd::kFormatError:
      return driver_fail(job, driver_format_error_text("E206", receiver.format_error()), caption);
    case FlightEnd::kTooLong:
      return driver_fail(job, "E207 Too long sentence", caption);
    case FlightEnd::kCut:
      return driver_fail(job, "E208 Track log transfer cut off", caption);
    case FlightEnd::kComplete:
      break;
  }
  return 0;
}

// The chosen flights in index order; refuses numbers the request cannot
// carry (from the 101st on) before anything is read.
int chosen_flights(GpsJob& job, bool no_list, const char* caption, std::vector<int>& out) {
  // Indexes are counted from zero and shown from one, so index 100 is reported as Track 101. A
  // single number beyond the limit refuses the whole choice, not just that flight.
  out.clear();
  for (int k = 0; k < kTrackListSlots; ++k) {
    if (track_selected(job, k)) out.push_back(k);
  }
  if (out.empty()) return driver_fail(job, "No track chosen", caption);
  // Without a flight list the request for the latest flight is used, which carries no number, so
  // the limit does not apply.
  if (!no_list) {
    for (int k : out) {
      if (k > kBraunigerMaxRequestableFlight) {
        return driver_fail(
            job, with_number("Track % cannot be requested (only tracks 1 to 100)", k + 1), caption);
      }
    }
  }
  return 0;
}

// Gives -1 both when no request text exists for the index and when the write fails; the callers
// show the same write error box for either.
int send_flight_request(GpsJob& job, int k) {
  const std::optional<std::string> request = brauniger_flight_request(k);
  return request && send_text(job, *request) == 0 ? 0 : -1;
}

}  // namespace

// Downloads the chosen flights one after another and lets IgcTextDownload gather them. Any failed
// flight ends the download before finish is reached. The result of finish is passed on unchanged,
// because the track log worker reads a value above zero as signed.
int brauniger_read_track(GpsJob& job, BraunigerWork& work) {
  const char* caption = kReadTrackLogCaption;
  std::vector<int> chosen;
  if (chosen_flights(job, work.no_list, caption, chosen) != 0) return -1;
  // Only the bytes of the first chosen flight are kept here; later flights are received with a
  // null buffer.
  RawIgcBuffer raw;
  IgcTextDownload download(chosen.size(), OverlapText::kStartStop);
  BraunigerIgcReceiver receiver;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const int k = chosen[i];
    int sent = 0;
    // The choice then holds just one slot as a placeholder, so this branch ignores k and asks for
    // the latest flight.
    if (work.no_list) {
      gps_job_show_status(job, "Requesting track log");
      sent = send_text(job, kBraunigerLatestFlightRequest);
    } else {
      gps_job_show_status(job, with_number("Requesting track log %", k + 1));
      gps_job_pause(job, 500);
      // The abort is polled after the pause, so that a request to stop made meanwhile is seen
      // before the instrument starts sending a flight.
      if (driver_abort_poll(job)) return -1;
      sent = send_flight_request(job, k);
      // The duration from the track list is the measure for the progress display. Without a list
      // there is none, which the last argument of igc_text_track_progress tells it.
      job.progress_duration = job.track_duration[static_cast<size_t>(k)];
      job.progress_total = 0;
    }
    if (sent != 0) return driver_fail(job, "E202 COM port write error", caption);
    // The receiver is reused, and its points were moved out by the previous round, so it must be
    // reset before the next flight is fed in.
    receiver.reset();
    size_t reported = 0;
    const FlightEnd end = receive_flight(
        job, receiver, BraunigerFlightSilenceMs.load(), i == 0 ? &raw : nullptr,
        [&] { igc_text_track_progress(job, receiver.points, reported, !work.no_list); });
    if (end != FlightEnd::kComplete) return flight_failure(job, end, receiver, caption);
    if (download.add(job, receiver.state, std::move(receiver.points), caption) != 0) return -1;
  }
  return download.finish(job, raw, false, caption);
}

// ---- Waypoints ---------------------------------------------------------------------------------

int brauniger_read_waypoints(GpsJob& job, int check_mode) {
  // A nonzero check_mode turns the same transfer into a search for the pilot's identity: names and
  // positions are only passed on, nothing is stored in the job, and the result is 0 even if no
  // waypoint came.
  const char* caption = kBraunigerReadWaypointsCaption;
  // Taken once, so that all waypoints of one download carry the same time.
  const uint32_t download_time = timestamp_now().seconds;
  WaypointArray waypoints;
  gps_job_show_status(job, "Requesting waypoints");
  if (send_text(job, kBraunigerWaypointsRequest) != 0) {
    return driver_fail(job, "E304 COM port write error", caption);
  }
  BraunigerWaypointParser parser;
  int format_error = 0;
  const ReadEnd end = driver_read_loop(job, silence_window(kWaypointSilenceMs), [&](uint8_t byte) {
    // Below zero is a format error, zero means that a waypoint is complete in the parser, and
    // above zero asks for more bytes.
    const int r = brauniger_waypoint_byte(parser, byte);
    if (r < 0) {
      format_error = r;
      return true;
    }
    if (r != 0) return false;
    if (check_mode) {
      driver_notify_pilot_id(job, brauniger_waypoint_parser_name(parser),
                             brauniger_waypoint_parser_position(parser));
      return false;
    }
    Waypoint waypoint;
    if (!brauniger_waypoint_from_parser(parser, download_time, waypoint)) {
      format_error = -22;  // a position beyond the poles
      return true;
    }
    try {
      waypoints.push_back(std::move(waypoint));
    } catch (const std::bad_alloc&) {
      // A positive value stands for lack of memory. The parser's errors are negative, and the sign
      // later decides between the E303 and E302 boxes.
      format_error = 1;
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
  if (end == ReadEnd::kStopped) {
    job.read_pending.clear();
    if (format_error > 0) return driver_fail(job, "E303 Waypoint memory allocation", caption);
    return driver_fail(job, driver_format_error_text("E302", format_error), caption);
  }
  if (check_mode) return 0;
  // The count is reported even when it is zero; an empty download then ends with -1 and leaves
  // job.data as it was.
  driver_waypoints_received(job, static_cast<int>(waypoints.size()));
  if (waypoints.empty()) return -1;
  // The count must be taken before the move, which leaves the local array without its contents.
  job.count = static_cast<int32_t>(waypoints.size());
  job.data = std::move(waypoints);
  return 0;
}

// Sends the waypoints held in job.data in their order, one sentence each. Data of another type or
// an empty list counts as nothing to do and returns 0.
int brauniger_upload_waypoints(GpsJob& job) {
  const WaypointArray* list = std::any_cast<WaypointArray>(&job.data);
  if (list == nullptr || list->empty()) return 0;
  const long long total = static_cast<long long>(list->size());
  long long sent = 0;
  for (const Waypoint& waypoint : *list) {
    // The abort is checked before each sentence, so the reported number covers only waypoints
    // written in full: an abort before the fourth shows 3.
    if (job.abort_requested || send_text(job, brauniger_waypoint_upload_sentence(waypoint)) != 0) {
      gps_job_show_status(job, with_number("% waypoints sent", sent));
      return -1;
    }
    ++sent;
    gps_job_show_status(job, with_number("Waypoint % sent", sent));
    driver_notify_text(with_number("Sent wpt %/%", sent, total));
    // Spaces the sentences out, since no reply of the instrument is awaited between waypoints.
    gps_job_pause(job, 300);
  }
  return 0;
}

// ---- Airspaces --------------------------------------------------------------------------------

int brauniger_read_ctr_list(GpsJob& job) {
  const char* caption = kBraunigerReadCtrCaption;
  gps_job_show_status(job, "Requesting CTR list");
  if (send_text(job, kBraunigerCtrRequest) != 0) {
    return driver_fail(job, "E700 COM port write error", caption);
  }
  BraunigerSentenceParser sentences;
  // Collects the airspaces across sentences; its flags tell after each sentence whether the first
  // airspace has begun or another one is complete.
  BraunigerCtrDownload download;
  int sentence_error = 0, parse_error = 0;
  // Set only by the sentence that closes the list. Unlike the waypoint download, silence is no
  // valid end here, so the list is handed over only with this mark.
  bool ended = false;
  // The instrument may think for a while between airspaces; a silence far
  // beyond that ends the download (Abort ends it at once).
  const ReadEnd end =
      driver_read_loop(job, silence_window(BraunigerCtrSilenceMs.load()), [&](uint8_t byte) {
        const int s = brauniger_sentence_byte(sentences, byte);
        if (s < 0) {
          sentence_error = s;
          return true;
        }
        if (s != 0) return false;
        // Below zero is a parse error, zero the end of the list, and above zero means that more
        // sentences follow.
        const int r = brauniger_parse_ctr_sentence(download, sentences.sentence);
        if (r < 0) {
          parse_error = r;
          return true;
        }
        if (r == 0) {
          ended = true;
          return true;
        }
        if (download.started_first) gps_job_show_status(job, "Receiving CTR list");
        if (download.completed_airspace) {
          gps_job_show_status(job, with_number("% CTRs received", download.count));
        }
        return false;
      });
  // Done for every outcome, success included, so bytes received after the closing sentence do not
  // reach a later read.
  job.read_pending.clear();
  switch (end) {
    case ReadEnd::kAborted:
      return -1;
    case ReadEnd::kPortError:
      return driver_fail(job, "E701 COM port read error", caption);
    case ReadEnd::kWindowEnded:
      return driver_fail(job, "E704 Timeout while waiting for CTR data", caption);
    case ReadEnd::kStopped:
      break;
  }
  if (sentence_error != 0) {
    return driver_fail(job, driver_format_error_text("E703", sentence_error), caption);
  }
  if (parse_error != 0) {
    return driver_fail(job, driver_format_error_text("E702", parse_error), caption);
  }
  if (!ended) return -1;
  gps_job_show_status(job, with_number("% CTR(s) received", download.count));
  job.count = download.count;
  job.data = std::move(download.airspaces);
  return 0;
}

// Waits for the instrument's answer to one uploaded airspace. Only the status character 1 lets the
// upload go on; any other is shown as text in a box and returns -1.
int brauniger_wait_ctr_ack(GpsJob& job) {
  const char* caption = kBraunigerAckCaption;
  gps_job_show_status(job, "Waiting for CTR transfer ack.");
  if (driver_abort_poll(job)) return -1;
  BraunigerAckParser parser;
  int error = 0;
  const ReadEnd end =
      driver_read_loop(job, silence_window(BraunigerCtrAckWindowMs.load()), [&](uint8_t byte) {
        const int r = brauniger_ctr_ack_byte(parser, byte);
        if (r < 0) error = r;
        // Stops on a complete answer (0) as well as on an error (below zero); error tells the two
        // apart afterwards.
        return r <= 0;
      });
  switch (end) {
    case ReadEnd::kAborted:
      return -1;
    case ReadEnd::kPortError:
      job.read_pending.clear();
      return driver_fail(job, "E601 COM port read error", caption);
    case ReadEnd::kWindowEnded:
      return driver_fail(job, "Missing CTR upload ack.", caption);
    case ReadEnd::kStopped:
      break;
  }
  if (error != 0) {
    job.read_pending.clear();
    return driver_fail(job, driver_format_error_text("E600", error), caption);
  }
  if (parser.status != '1') return driver_fail(job, brauniger_ctr_ack_text(parser.status), caption);
  gps_job_show_status(job, "CTR transfer ok");
  gps_job_pause(job, 300);
  return 0;
}

// Sends each selected airspace as a numbered group of lines: name, remark, then its elements. The
// acknowledgement is awaited before the next airspace. Data that is not an AirspaceUpload returns
// 0 with nothing sent.
int brauniger_upload_ctr(GpsJob& job) {
  const AirspaceUpload* upload = std::any_cast<AirspaceUpload>(&job.data);
  if (upload == nullptr) return 0;
  for (const AirspaceRecord& airspace : upload->airspaces) {
    // An airspace without elements would go out as two lines, which the
    // instrument refuses (an airspace has at least three): it is skipped.
    if (!airspace.selected || airspace.elements.empty()) continue;
    // The total goes into every line of the group, so it must agree with the numbers handed out
    // below; a new element kind that sends lines has to be counted there too.
    const int lines = brauniger_ctr_line_count(airspace);
    auto send_line = [&](const std::string& line, int pause_ms) {
      if (send_text(job, line) != 0) return false;
      gps_job_pause(job, pause_ms);
      return true;
    };
    if (!send_line(brauniger_format_ctr_name(lines, 0, airspace), 100)) {
      gps_job_show_status(job, "E602 COM port write error (CTR name)");
      return -1;
    }
    if (!send_line(brauniger_format_ctr_remark(lines, 1, airspace), 100)) {
      gps_job_show_status(job, "E602 COM port write error (CTR remark)");
      return -1;
    }
    // Numbers 0 and 1 went to name and remark. A point, a circle and an arc then take 2, 3 and 4
    // to 6, which makes seven lines in all.
    int n = 2;
    long long done = 0;
    for (const AirspaceElement& e : airspace.elements) {
      // Looked at between elements only, so the three lines of an arc are not split by an abort.
      // The airspace itself can be left partly sent.
      if (job.abort_requested) {
        gps_job_show_status(job, with_number("% CTR segments sent", done));
        return -1;
      }
      bool written = true;
      switch (e.kind) {
        case ELEMENT_POINT:
          written =
              send_line(brauniger_format_ctr_point(lines, n++, e.latitude, e.longitude, 'P'), 100);
          break;
        case ELEMENT_CIRCLE:
          written = send_line(brauniger_format_ctr_circle(lines, n++, e), 100);
          break;
        case ELEMENT_ARC_TWO_POINTS:
        case ELEMENT_ARC_BEARINGS: {
          // Both arc kinds go out as two end points. One brings them along; for the other they are
          // computed below from centre, radius and bearings, which overwrites these values.
          double start_lat = e.arc_start_latitude, start_lon = e.arc_start_longitude;
          double end_lat = e.arc_end_latitude, end_lon = e.arc_end_longitude;
          if (e.kind == ELEMENT_ARC_BEARINGS &&
              (!brauniger_ctr_arc_point(e.latitude, e.longitude, e.radius, e.start_bearing,
                                        start_lat, start_lon) ||
               !brauniger_ctr_arc_point(e.latitude, e.longitude, e.radius, e.end_bearing, end_lat,
                                        end_lon))) {
            // An end point that cannot be computed leaves the switch with nothing sent for this
            // arc and ends the upload as a failed write does.
            written = false;
            break;
          }
          // The order is centre X, start T, end Z. The && chain stops at the first failed line, so
          // no end point follows a missing centre.
          written =
              send_line(brauniger_format_ctr_point(lines, n, e.latitude, e.longitude, 'X'), 200) &&
              send_line(brauniger_format_ctr_arc_point(lines, n + 1, start_lat, start_lon, 'T',
                                                       e.direction),
                        200) &&
              send_line(
                  brauniger_format_ctr_arc_point(lines, n + 2, end_lat, end_lon, 'Z', e.direction),
                  100);
          n += 3;
          break;
        }
        default:
          break;
      }
      ++done;
      gps_job_show_status(job, with_number("% CTR segments sent", done));
      if (!written) {
        gps_job_show_status(job, "E602 COM port write error");
        return -1;
      }
    }
    // Must succeed before the next airspace is started, otherwise its lines would be sent while
    // the answer to this one is still open.
    if (brauniger_wait_ctr_ack(job) != 0) return -1;
  }
  return 0;
}

// ---- All tracks into one service KML file ------------------------------------------------

namespace {

constexpr const char* kSkybookSaveTitle = "Save track for Skybook";

// One downloaded flight analysed into a trip folder of `buffer`: 1 added,
// 0 skipped (too few points), -1 the job ends (its box shown).
int analyse_flight(GpsJob& job, TrackLog& points, bool signed_flight, int k, bool speed_filter,
                   TextBuffer& buffer) {
  // At least ten points are needed, tested before and after the speed filter: 12 points of which
  // the filter keeps 9 are skipped. The filter works within the array, and from then on count and
  // not points.size() gives the valid length.
  int32_t count = static_cast<int32_t>(points.size());
  if (count > 9 && speed_filter) count = track_speed_filter(points.data(), count);
  if (count <= 9) return 0;
  gps_job_show_status(job, with_number("Analysing track log %", k + 1));
  FlightAnalysis analysis;
  analysis.owner_window = job.owner_window;
  // The analysis only borrows the points, so the track must stay alive and unchanged until the
  // trip folder is written.
  analysis.points = points.data();
  analysis.point_count = count;
  track_statistics_compute(analysis);
  analysis.signed_ = signed_flight ? 1 : 0;
  analysis.download_time = static_cast<int32_t>(timestamp_now().seconds);
  analysis.write_pilot_ids = 0;
  analysis.times_utc = 1;
  analysis.has_pressure_altitude = 1;
  std::atomic<int32_t> halt{0};
  // The optimiser polls its flag; the job's abort request reaches it at
  // every phase the optimiser reports.
  const int optimised = optimiser_run(
      analysis,
      [&](const std::string&) {
        if (job.abort_requested) halt = 1;
      },
      &halt);
  if (optimised != 0) return driver_fail(job, "Memory allocation error", "Analysing track");
  const int folder =
      kml_write_trip_folder(buffer, analysis, nullptr, job.instrument_identity.c_str());
  if (folder != 0) {
    return driver_fail(job,
                       folder == -2 ? "Wide character conversion error" : "Memory allocation error",
                       "Making GoogleEarth track folder");
  }
  return 1;
}

// The save dialog and the file: 0 written, -1 not.
int save_all_tracks(GpsJob& job, const TextBuffer& buffer, const std::string& start_folder) {
  FileDialogRequest request;
  request.mode = FILE_DIALOG_SAVE;
  request.title = kSkybookSaveTitle;
  request.type_description = "Skybook files";
  request.extension = ".kml";
  request.owner = job.owner_window;
  request.folder = start_folder;
  const FileDialogAnswer answer = ui_ask(request);
  if (answer.status == FILE_DIALOG_FAILED) {
    return driver_fail(job, "GetSaveFileNameW() failed", "Unexpected error");
  }
  // A cancelled dialog ends here without a message.
  if (answer.status != FILE_DIALOG_CHOSEN) return -1;
  std::string path;
  if (file_dialog_apply_extension(job.owner_window, answer, ".kml", path) != 0) return -1;
  std::string folder;
  split_path(&folder, nullptr, path);
  // The setting belongs to the GUI thread, so the change is posted there. The folder is captured
  // by value because the posted call may run after this function has returned.
  gui_post([folder] { TrackLogDir = folder; });
  std::error_code ignored;
  // The overload with an error code does not throw; if the query fails it gives false and no
  // overwrite question is asked.
  const bool exists = std::filesystem::exists(path, ignored);
  if (exists && msg_ok_cancel(job.owner_window, "File already exists. Overwrite ?",
                              kSkybookSaveTitle) != MSG_OK) {
    return -1;
  }
  OutputFile file;
  if (!file.begin(path, exists)) {
    msg_system_error(job.owner_window, "Error opening file", errno);
    return -1;
  }
  // commit comes last and only after all three parts were written; any failure leads to abandon
  // instead.
  if (!(file.write(kKmlDocumentHead) && file.write(text_buffer_text(buffer)) &&
        file.write(kKmlDocumentTail) && file.commit())) {
    // Saved first, because abandon may itself change errno before the message is built.
    const int error = errno;
    file.abandon();
    msg_system_error(job.owner_window, "File write error", error);
    return -1;
  }
  msg_info(job.owner_window, "File written", "Save Skybook track");
  gps_job_show_product(job, path);
  return 0;
}

}  // namespace

void brauniger_download_all_tracks_thread(GpsJob& job) {
  const char* caption = kBraunigerAllTracksCaption;
  TextBuffer buffer;
  BraunigerWork work;
  std::vector<int> chosen;
  // The settings as they are when the job starts, taken on the GUI thread.
  bool speed_filter = false;
  std::string folder;
  // The call must block: the lambda fills local variables by reference, and both are needed later
  // in this thread.
  gui_run_blocking([&] {
    speed_filter = LogFilter != 0;
    folder = TrackLogDir;
  });
  if (text_buffer_init(buffer, 10000) != 0) {
    driver_fail(job, "Memory allocation error", caption);
  } else if (brauniger_product_data(job, work) == 0 && brauniger_read_track_list(job) == 0 &&
             track_list_dialog_open(job) == 1 && chosen_flights(job, false, caption, chosen) == 0) {
    BraunigerIgcReceiver receiver;
    int folders = 0;
    // One failed or aborted flight sets this and ends the loop. No file is then written, even if
    // earlier flights already have folders in the buffer.
    bool failed = false;
    for (int k : chosen) {
      gps_job_show_status(job, with_number("Reading track log %", k + 1));
      if (send_flight_request(job, k) != 0) {
        failed = driver_fail(job, "E202 COM port write error", caption) != 0;
        break;
      }
      // Clears the points of the previous flight, which are analysed in place here and not moved
      // out.
      receiver.reset();
      size_t reported = 0;
      const FlightEnd end = receive_flight(job, receiver, kAllTracksSilenceMs, nullptr, [&] {
        const size_t n = receiver.points.size();
        // Lines without a point leave n unchanged and are ignored. The status is renewed at 1,
        // 101, 201 points and so on, not for every point.
        if (n != reported && n % 100 == 1) {
          gps_job_show_status(
              job, with_number("Reading track log %   (%)", k + 1, static_cast<long long>(n)));
        }
        reported = n;
      });
      if (end != FlightEnd::kComplete) {
        // Called for its message box only; the return value is not needed because the job counts
        // as failed in any case.
        flight_failure(job, end, receiver, caption);
        failed = true;
        break;
      }
      // A flight counts as signed as soon as the receiver has seen one G record.
      const int added = analyse_flight(job, receiver.points, receiver.state.g_records > 0, k,
                                       speed_filter, buffer);
      if (added < 0) {
        failed = true;
        break;
      }
      // Adds 1 for a flight with a folder and 0 for one skipped for too few points.
      folders += added;
    }
    if (!failed) {
      gps_job_show_status(job, "Downloading completed");
      // A download that gave no flight worth keeping writes no file.
      if (folders == 0) {
        driver_fail(job, "No points detected", caption);
      } else {
        save_all_tracks(job, buffer, folder);
      }
    }
  }
  // Placed after all branches, so the buffer is released on each way through the job.
  text_buffer_free(buffer);
  // The track callback installs nothing from this job.
  driver_finish(job, -1);
}

// ---- The worker procedures ------------------------------------------------------------------

namespace {

// The flight list and the choice of flights: from the command line's TRACK
// numbers, or the Track List dialog. 0, or -1 (cancelled or failed).
int list_and_choose(GpsJob& job) {
  if (brauniger_read_track_list(job) != 0) return -1;
  // A choice from the command line makes the dialog unnecessary; any other result than 0 falls
  // through to it.
  if (track_select_from_command_line(job) == 0) return 0;
  // With a hidden window the dialog comes back cancelled at once.
  return track_list_dialog_open(job) == 1 ? 0 : -1;
}

}  // namespace

// Product data first, then the waypoints in normal mode, which places them in job.data. The result
// is handed to driver_finish whether or not the download succeeded.
void brauniger_download_waypoints_thread(GpsJob& job) {
  debug_buffer_clear();
  BraunigerWork work;
  int result = brauniger_product_data(job, work);
  if (result == 0) result = brauniger_read_waypoints(job, 0);
  driver_finish(job, result);
}

// Downloads flights after the competition check has passed. The product data decides between
// choosing from a list and reading just the latest flight, and the sign of the final result
// selects the words for signed or unsigned tracks.
void brauniger_download_track_log_thread(GpsJob& job) {
  BraunigerWork work;
  int result = brauniger_product_data(job, work);
  if (result == 0) {
    // The callback reads the waypoints in check mode, so the check learns names and positions
    // without touching the job's data.
    result = driver_competition_check(job, CompetitionCheck::kReadWaypoints,
                                      [](GpsJob& j) { return brauniger_read_waypoints(j, 1); });
  }
  if (result == 0) {
    work.no_list = true;
    if (brauniger_flight_list_available(work.product)) {
      result = list_and_choose(job);
      work.no_list = false;
    } else {
      // Only the latest flight can be read.
      job.track_selection.fill(0);
      // Slot 0 only makes brauniger_read_track run its loop once. The selection is cleared first,
      // since each further selected slot would request the same latest flight again.
      track_select(job, 0);
    }
  }
  if (result == 0) result = brauniger_read_track(job, work);
  driver_finish(job, result, result > 0 ? kFlytecWordsSigned : kFlytecWordsUnsigned);
}

// Delivers only the list of flights, without their points. A product without a flight list ends
// with -1 before any list request is sent.
void brauniger_download_flight_list_thread(GpsJob& job) {
  BraunigerWork work;
  int result = brauniger_product_data(job, work);
  if (result == 0 && !brauniger_flight_list_available(work.product)) result = -1;
  if (result == 0) result = brauniger_read_track_list(job);
  if (result == 0) result = flightlist_deliver(job);
  job.track_source = TRACK_SOURCE_FLYTEC;
  driver_finish(job, result);
}

// The product data comes first here too, so no waypoint is sent to an instrument that has not
// answered with a valid product line.
void brauniger_upload_waypoints_thread(GpsJob& job) {
  BraunigerWork work;
  int result = brauniger_product_data(job, work);
  if (result == 0) result = brauniger_upload_waypoints(job);
  driver_finish(job, result);
}

// Hands over the airspace list only if it was received to its closing sentence; on any other
// result job.data is emptied before driver_finish sees it.
void brauniger_download_ctr_thread(GpsJob& job) {
  debug_buffer_clear();
  BraunigerWork work;
  int result = brauniger_product_data(job, work);
  if (result == 0) result = brauniger_read_ctr_list(job);
  if (result != 0) job.data.reset();  // the partial list goes
  driver_finish(job, result);
}

// Here job.data is input: it must hold the AirspaceUpload before the worker starts, and the steps
// before the upload leave it alone.
void brauniger_upload_ctr_thread(GpsJob& job) {
  BraunigerWork work;
  int result = brauniger_product_data(job, work);
  if (result == 0) result = brauniger_upload_ctr(job);
  driver_finish(job, result);
}

namespace {

// Ties each pair of job kind and protocol to its worker; the workers are not called directly in
// this code. Track logs appear twice, as the protocol decides between the ordinary download and
// the all tracks file. A new worker needs its own row.
const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_BRAUNIGER, &brauniger_download_waypoints_thread},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_BRAUNIGER, &brauniger_download_track_log_thread},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_BRAUNIGER_ALL_TRACKS, &brauniger_download_all_tracks_thread},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_BRAUNIGER, &brauniger_upload_waypoints_thread},
    {JOB_DOWNLOAD_FLIGHT_LIST, PROTOCOL_BRAUNIGER, &brauniger_download_flight_list_thread},
    {JOB_DOWNLOAD_CTR, PROTOCOL_BRAUNIGER, &brauniger_download_ctr_thread},
    {JOB_UPLOAD_CTR, PROTOCOL_BRAUNIGER, &brauniger_upload_ctr_thread},
};

}  // namespace

}  // namespace kestrix
