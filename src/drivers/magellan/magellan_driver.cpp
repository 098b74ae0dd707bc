/*
 * Runs the jobs of a Magellan receiver over the serial port. Each worker procedure first
 * identifies the receiver, then runs its transfer, and hands the result to driver_finish even
 * after a failure. One MagellanState lives as long as the job: its framing is reset before each
 * kind of reading, and its product, filled by the identification, later decides whether the track
 * log may be read. Both downloads send one command and pass the answer through read_sentences,
 * whose ending transfer_end turns into a result and, where needed, a message box.
 */
#include "drivers/magellan/magellan_driver.h"

#include <any>
#include <new>
#include <string>

#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "device/serial_port.h"
#include "drivers/driver_frame.h"

namespace kestrix {

std::atomic<int> MagellanSilenceMs{1000};

namespace {

const char* const kWaypointsCaption = "Read GPS waypoints";
const TrackResultWords kMagellanTrackWords{TRACK_SOURCE_MAGELLAN, 0, 1, 0};

std::string with_number(std::string_view pattern, long long a, long long b = 0) {
  return format_percent_template(pattern, a, b);
}

// kParsed means that the callback itself recognised the end of the data; the other values name
// what cut the reading short.
enum class SentenceEnd { kParsed, kFramingError, kParseError, kWindowEnded, kAborted, kPortError };

// Reads complete sentences one at a time, each within a silence window that
// starts again after every sentence the caller parsed without error.
// `on_sentence` returns 1 to go on, 0 at the end of the data, or a negative
// parse error. The framing error or the parse error is left in `error`.
SentenceEnd read_sentences(GpsJob& job, MagellanState& state,
                           const std::function<int(const std::string&)>& on_sentence, int& error) {
  // Drops a sentence left half received by an earlier reading, so its characters cannot mix with
  // the new answer.
  state.framing = {};
  for (;;) {
    int framing_error = 0, parsed = 1;
    ReadWindow window;
    window.kind = WindowKind::kAnswer;
    window.window_ms = MagellanSilenceMs.load();
    // The byte callback returns false to read on and true to stop. It stops at each complete
    // sentence, parsed or not, and at a framing error; the two results tell the code after the
    // loop which it was.
    ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
      const int framed = magellan_sentence_byte(state.framing, byte);
      if (framed == 1) return false;
      if (framed < 0) {
        framing_error = framed;
      } else {
        parsed = on_sentence(state.framing.sentence);
      }
      return true;
    });
    switch (end) {
      case ReadEnd::kWindowEnded:
        return SentenceEnd::kWindowEnded;
      case ReadEnd::kAborted:
        return SentenceEnd::kAborted;
      case ReadEnd::kPortError:
        return SentenceEnd::kPortError;
      case ReadEnd::kStopped:
        break;
    }
    if (framing_error < 0) {
      error = framing_error;
      return SentenceEnd::kFramingError;
    }
    if (parsed < 0) {
      error = parsed;
      return SentenceEnd::kParseError;
    }
    // A positive result goes round again, which opens a new window and loads the silence time
    // afresh.
    if (parsed == 0) return SentenceEnd::kParsed;
  }
}

// The texts of a transfer's failures.
struct TransferTexts {
  const char* framing_code;  // "E206": "E206 Format error %"
  const char* parse_code;
  const char* read_error;
  const char* allocation_error;
  const char* caption;
};
const TransferTexts kTrackTexts{"E206", "E205", "E204 COM port read error",
                                "E201 Track log memory allocation", kReadTrackLogCaption};
const TransferTexts kWaypointTexts{"E305", "E304", "E303 COM port read error",
                                   "E301 Waypoint memory allocation", kWaypointsCaption};

// How a transfer ended: 0 when what was received counts, else -1 after its
// box. A transfer ended by its window or an abort tells the receiver to stop.
int transfer_end(GpsJob& job, SentenceEnd end, int error, bool allocation_failed,
                 const TransferTexts& texts) {
  switch (end) {
    case SentenceEnd::kFramingError:
      return driver_fail(job, driver_format_error_text(texts.framing_code, error), texts.caption);
    case SentenceEnd::kParseError:
      // A failed allocation reaches this point as a parse error, since the callback can stop the
      // reading only with a negative code. The flag picks the memory text over a format error
      // number.
      if (allocation_failed) return driver_fail(job, texts.allocation_error, texts.caption);
      return driver_fail(job, driver_format_error_text(texts.parse_code, error), texts.caption);
    case SentenceEnd::kPortError:
      return driver_fail(job, texts.read_error, texts.caption);
    case SentenceEnd::kAborted:
      port_write_text(job, kMagellanStop);
      return -1;
    case SentenceEnd::kWindowEnded:
      port_write_text(job, kMagellanStop);
      // Silence counts as a normal end: a receiver that stops sending without its end command
      // still delivers what arrived. The callers deal with an empty result themselves.
      return 0;
    case SentenceEnd::kParsed:
      break;
  }
  return 0;
}

}  // namespace

// ---- Product data ----------------------------------------------------------------------

int magellan_product_data(GpsJob& job, MagellanState& state) {
  gps_job_show_product(job, "");
  ProductDataLoop loop;
  loop.baud_rate = kMagellanBaudRate;
  loop.xon_xoff = false;
  loop.window_ms = 2000;
  loop.pause_after_ms = 500;
  loop.send_request = [](GpsJob& j) {
    if (port_write_text(j, kMagellanVersionRequest) == 0) return 0;
    return driver_fail(j, kComPortWriteError, kRequestingProductDataCaption);
  };
  loop.read_reply = [&](GpsJob& j, int window_ms) {
    // Each try starts with empty framing, so a sentence cut off by the previous window is not
    // continued.
    state.framing = {};
    ReadWindow window;
    window.kind = WindowKind::kAnswer;
    window.window_ms = window_ms;
    ReadEnd end = driver_read_loop(j, window, [&](uint8_t byte) {
      // A sentence that is not a valid version answer, or a broken one,
      // starts the framing again.
      if (magellan_sentence_byte(state.framing, byte) != 0) return false;
      return magellan_parse_version(state.framing.sentence, state.product) == 1;
    });
    return driver_product_reply_state(j, end);
  };
  loop.on_success = [&](GpsJob& j) {
    driver_set_instrument(j, "Magellan", state.product.text,
                          "Magellan: " + std::to_string(state.product.model));
    gps_job_show_product(j, state.product.text);
  };
  return driver_product_data_loop(job, loop);
}

// ---- Track log -------------------------------------------------------------------------

const char* magellan_track_model_refusal(const MagellanProduct& product) {
  // Versions are compared in hundredths: model 24 is refused at 3.13 (313) and accepted from 3.14
  // (314), model 30 is refused at 2.00 and accepted from 2.01. A version that could not be parsed
  // is stored as 0, so both models are refused then.
  if (product.model == 24 && product.version_x100 < 314)
    return "E200 Model does not support time in track log";
  if (product.model == 30 && product.version_x100 <= 200)
    return "E200 Model does not support date in track log";
  return "";
}

// Needs state.product from magellan_product_data, because the model check comes before anything is
// sent. The points collect in a local log and reach job.data only on success; a failed or aborted
// download leaves job.count and job.data as they were.
int magellan_track_download(GpsJob& job, MagellanState& state) {
  if (const char* refusal = magellan_track_model_refusal(state.product); *refusal) {
    return driver_fail(job, refusal, kReadTrackLogCaption);
  }
  TrackLog points;
  try {
    points.reserve(200);
  } catch (const std::bad_alloc&) {
    return driver_fail(job, "E202 Track log memory allocation", kReadTrackLogCaption);
  }
  gps_job_show_status(job, "Requesting track log");
  if (port_write_text(job, kMagellanTrackRequest) != 0) {
    return driver_fail(job, "E203 COM port write error", kReadTrackLogCaption);
  }
  bool grow_failed = false;
  int error = 0;
  SentenceEnd end = read_sentences(
      job, state,
      [&](const std::string& sentence) {
        TrackPoint point;
        bool have_point = false;
        const int r = magellan_parse_track_point(sentence, point, have_point);
        if (r <= 0) return r;
        if (have_point) {
          // Only the first point starts a segment, so the whole download forms one segment.
          point.flags = points.empty() ? uint32_t{TRACK_POINT_SEGMENT_START} : 0u;
          point.altitude_pressure = 0;
          // The exception is caught inside the callback, so the reading ends in the ordinary way
          // and transfer_end can show its box. The -22 only has to be negative, as grow_failed
          // decides the text.
          try {
            points.push_back(point);
          } catch (const std::bad_alloc&) {
            grow_failed = true;
            return -22;
          }
          driver_notify_position(point);
        }
        // Runs after every sentence that parsed, also one without a point, so the same count may
        // be shown again.
        if (points.size() % 10 == 0) {
          gps_job_show_status(job, with_number("% points received", points.size()));
          driver_notify_text(with_number("Progress %/?", points.size()));
        }
        return 1;
      },
      error);
  if (transfer_end(job, end, error, grow_failed, kTrackTexts) != 0) return -1;
  driver_points_received(job, static_cast<int>(points.size()));
  // A receiver that stayed silent (one left in handshake mode, say) gave
  // nothing: that is a failed download.
  if (points.empty()) return -1;
  job.count = static_cast<int32_t>(points.size());
  job.data = std::move(points);
  return 0;
}

// ---- Waypoints -------------------------------------------------------------------------

int magellan_read_waypoints(GpsJob& job, MagellanState& state, int check_mode) {
  // Stays empty in check mode, where each waypoint is passed on at once; that is why the
  // reservation is skipped there.
  WaypointArray waypoints;
  if (!check_mode) {
    try {
      waypoints.reserve(20);
    } catch (const std::bad_alloc&) {
      return driver_fail(job, "E301 Waypoint memory allocation", kWaypointsCaption);
    }
  }
  gps_job_show_status(job, "Requesting waypoints");
  if (port_write_text(job, kMagellanWaypointRequest) != 0) {
    return driver_fail(job, "E302 COM port write error", kWaypointsCaption);
  }
  // Taken once, so all waypoints of a download carry the same time.
  const uint32_t now = timestamp_now().seconds;
  bool grow_failed = false;
  int error = 0;
  SentenceEnd end = read_sentences(
      job, state,
      [&](const std::string& sentence) {
        Waypoint waypoint;
        GeoRad position;
        bool have = false;
        const int r = magellan_parse_waypoint(sentence, now, waypoint, position, have);
        // The end of the data and errors go back unchanged; a sentence that holds no waypoint
        // returns 1 and reading goes on.
        if (r <= 0 || !have) return r;
        if (check_mode) {
          driver_notify_pilot_id(job, waypoint.id, position);
          return 1;
        }
        try {
          waypoints.push_back(std::move(waypoint));
        } catch (const std::bad_alloc&) {
          grow_failed = true;
          return -17;
        }
        driver_notify_waypoint_count(static_cast<int>(waypoints.size()));
        return 1;
      },
      error);
  if (transfer_end(job, end, error, grow_failed, kWaypointTexts) != 0) return -1;
  // Check mode succeeds even when no waypoint arrived, unlike a download, which fails on an empty
  // list.
  if (check_mode) return 0;
  driver_waypoints_received(job, static_cast<int>(waypoints.size()));
  if (waypoints.empty()) return -1;
  job.count = static_cast<int32_t>(waypoints.size());
  job.data = std::move(waypoints);
  return 0;
}

int magellan_upload_waypoints(GpsJob& job) {
  // The pointer form of any_cast gives null when job.data holds another type. That counts as an
  // empty list, and only the end command is sent.
  const WaypointArray* list = std::any_cast<WaypointArray>(&job.data);
  const int total = list ? static_cast<int>(list->size()) : 0;
  for (int n = 0; n < total; ++n) {
    // Tested before each sentence, so n is the number already sent. The end command still goes out
    // to close the upload on the receiver's side.
    if (job.abort_requested) {
      gps_job_show_status(job, with_number("% waypoints sent", n));
      port_write_text(job, kMagellanEndOfUpload);
      return -1;
    }
    if (port_write_text(job, magellan_waypoint_sentence((*list)[static_cast<size_t>(n)])) != 0) {
      gps_job_show_status(job, with_number("% waypoints sent", n + 1));
      return -1;
    }
    gps_job_show_status(job, with_number("Waypoint % sent", n + 1));
    driver_notify_text(with_number("Sent wpt %/%", n + 1, total));
    // The pause follows the last waypoint too, so it also separates that one from the end command.
    gps_job_pause(job, 300);
  }
  gps_job_show_status(job, with_number("% waypoints sent", total));
  if (port_write_text(job, kMagellanEndOfUpload) != 0) return -1;
  return 0;
}

// ---- The worker procedures -------------------------------------------------------------

void magellan_download_track_log_thread(GpsJob& job) {
  MagellanState state;
  int result = magellan_product_data(job, state);
  if (result == 0) {
    // The check reads the waypoints in mode 1 over the same state. It comes before the track
    // request, and any result but 0 keeps the track log from being read.
    result = driver_competition_check(job, CompetitionCheck::kReadWaypoints, [&](GpsJob& j) {
      return magellan_read_waypoints(j, state, 1);
    });
  }
  if (result == 0) result = magellan_track_download(job, state);
  driver_finish(job, result, kMagellanTrackWords);
}

void magellan_download_waypoints_thread(GpsJob& job) {
  MagellanState state;
  int result = magellan_product_data(job, state);
  if (result == 0) result = magellan_read_waypoints(job, state, 0);
  driver_finish(job, result);
}

void magellan_upload_waypoints_thread(GpsJob& job) {
  MagellanState state;
  int result = magellan_product_data(job, state);
  // The waypoints to send are already in job.data; the identification before it sets the line up
  // and confirms that a receiver answers.
  if (result == 0) result = magellan_upload_waypoints(job);
  driver_finish(job, result);
}

namespace {

const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MAGELLAN, &magellan_download_track_log_thread},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_MAGELLAN, &magellan_download_waypoints_thread},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_MAGELLAN, &magellan_upload_waypoints_thread},
};

}  // namespace

}  // namespace kestrix
