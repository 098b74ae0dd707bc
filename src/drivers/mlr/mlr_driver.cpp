/*
 * Runs the jobs of the MLR instruments: identification, binary transfers of track and waypoints,
 * and waypoints as "$GPWPL" text. Each worker procedure identifies the instrument first and calls
 * driver_finish last. A binary transfer sends its request, goes over to 38400 baud, feeds the
 * bytes to the packet parser and hands complete packets to handle_packet, which checks their order
 * and passes single records to the decoder of the job. It then returns to the base rate and sends
 * the stop sentence, so that another transfer can follow. The timing values are shared by all jobs
 * behind a mutex.
 */
#include "drivers/mlr/mlr_driver.h"

#include <mutex>
#include <string>

#include "core/debug_buffer.h"
#include "core/geodesy.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "device/serial_port.h"
#include "drivers/driver_frame.h"

namespace kestrix {
namespace {

// Guards timing_now. Readers get a copy from mlr_timing(), so no lock is held while a job waits or
// reads.
std::mutex timing_mutex;
MlrTiming timing_now;

constexpr const char* kReadWaypointsCaption = "Read GPS waypoints";
constexpr const char* kUploadCaption = "Upload GPS waypoints";

// True for the protocol that works at 38400 baud from identification to end. The others work at
// 4800 and change the rate only for a binary transfer.
bool fast_line(const GpsJob& job) {
  return job.protocol_type == PROTOCOL_MLR_38400;
}

int write_text(GpsJob& job, std::string_view text) {
  return port_write_text(job, text);
}

}  // namespace

void mlr_set_timing(const MlrTiming& timing) {
  std::lock_guard<std::mutex> lock(timing_mutex);
  timing_now = timing;
}

MlrTiming mlr_timing() {
  std::lock_guard<std::mutex> lock(timing_mutex);
  return timing_now;
}

// ---- Identification ---------------------------------------------------------------------

int mlr_product_data(GpsJob& job, MlrIdentity& identity) {
  gps_job_show_product(job, "");
  std::array<std::string, 5> fields;
  ProductDataLoop loop;
  loop.baud_rate = fast_line(job) ? 38400 : 4800;
  loop.window_ms = mlr_timing().answer_ms;
  loop.send_request = [](GpsJob& j) {
    if (write_text(j, kMlrIdentify) != 0) {
      return driver_fail(j, kComPortWriteError, kRequestingProductDataCaption);
    }
    return 0;
  };
  loop.read_reply = [&fields](GpsJob& j, int window_ms) {
    // A new parser for each try, so a reply cut off by the window leaves nothing behind for the
    // next one.
    MlrIdgpsParser parser;
    ReadWindow window;
    window.kind = WindowKind::kAnswer;
    window.window_ms = window_ms;
    // Only 0, a complete reply, stops the reading; after any other parser result the loop reads on
    // until the window ends.
    const ReadEnd end =
        driver_read_loop(j, window, [&](uint8_t byte) { return parser.byte(byte) == 0; });
    if (end == ReadEnd::kPortError) {
      driver_fail(j, kComPortReadError, kReadingProductDataCaption);
      write_text(j, kMlrStop);
      return ReplyState::kPortError;
    }
    // The stop sentence is sent after each try, whether or not a reply came. If it cannot be
    // written during an abort, the abort is reported and no box appears.
    if (write_text(j, kMlrStop) != 0) {
      if (end == ReadEnd::kAborted) return ReplyState::kAborted;
      driver_fail(j, kComPortWriteError, kRequestingProductDataCaption);
      return ReplyState::kPortError;
    }
    switch (end) {
      case ReadEnd::kStopped:
        // Copied out because the parser ends with this call, while on_success needs the fields
        // later.
        fields = parser.fields();
        return ReplyState::kValid;
      case ReadEnd::kAborted:
        return ReplyState::kAborted;
      default:
        return ReplyState::kNone;
    }
  };
  loop.on_success = [&](GpsJob& j) {
    identity = mlr_identity(fields);
    driver_set_instrument(j, identity.model, identity.identity, identity.product_line);
    gps_job_show_product(j, identity.product_text);
  };
  return driver_product_data_loop(job, loop);
}

// ---- Binary transfers -----------------------------------------------------------------------

namespace {

struct TransferTexts {
  const char* requesting;
  const char* caption;
  const char* write_error;
  const char* read_error;
  // Only the code, which driver_format_error_text completes with the error number; the other
  // messages are full texts.
  const char* format_code;
  const char* timeout;
  const char* type_sequence;
  const char* data_sequence;
  const char* end_sequence;
};

const TransferTexts kTrackTexts{"Requesting track log",
                                kReadTrackLogCaption,
                                "E201 COM port write error",
                                "E202 COM port read error",
                                "E208",
                                kMlrTrackTimeout,
                                "E203 Bad sentence type sequence",
                                "E204 Bad sentence sequence",
                                "E205 Bad sentence sequence"};
const TransferTexts kWaypointTexts{"Requesting waypoints",
                                   kReadWaypointsCaption,
                                   "E301 COM port write error",
                                   "E302 COM port read error",
                                   "E303",
                                   kMlrWaypointTimeout,
                                   "E303 Bad sentence type sequence",
                                   "E304 Bad sentence sequence",
                                   "E305 Bad sentence sequence"};

// The instrument leaves its sending mode: the base rate again, a pause, the stop sentence.
void stop_instrument(GpsJob& job) {
  // The rate must be restored before the stop sentence is written, as the instrument is addressed
  // at the base rate again. When that fails, nothing is sent. On the fast line the rate stays as
  // it is.
  if (!fast_line(job) && serial_port_reconfigure(job, 4800) != 0) return;
  gps_job_pause(job, mlr_timing().before_stop_ms);
  write_text(job, kMlrStop);
}

// Records of a data packet: 1 go on, -1 after the box.
using RecordHandler = std::function<int(std::span<const uint8_t> record)>;

// `last` is the sequence number of the latest accepted packet and has a meaning only once
// `started` is set.
struct TransferState {
  bool started = false;
  uint8_t last = 0;
};

// 1 go on, 0 the end packet, -1 after the box.
int handle_packet(GpsJob& job, TransferState& state, const MlrPacket& packet,
                  const TransferTexts& texts, size_t record_size, const RecordHandler& on_record,
                  const std::function<int()>& count) {
  gps_job_show_status(job, format_percent_template("Sentence number % received", packet.sequence));
  // Packets before the start packet are passed over, so reading may begin in the middle of other
  // traffic. The start packet's own number is the base for the sequence check.
  if (!state.started) {
    if (packet.kind == MLR_PACKET_START) {
      state.started = true;
      state.last = packet.sequence;
    }
    return 1;
  }
  // The cast makes the number wrap as the 8-bit field does: after 255 comes 0, not 256.
  const auto next = static_cast<uint8_t>(state.last + 1);
  switch (packet.kind) {
    case MLR_PACKET_START:
      return driver_fail(job, texts.type_sequence, texts.caption);
    case MLR_PACKET_DATA:
      if (packet.sequence != next) return driver_fail(job, texts.data_sequence, texts.caption);
      state.last = packet.sequence;
      for (int i = 0; i < packet.count; ++i) {
        // Relies on the packet holding `count` records of exactly `record_size` bytes; record 2
        // begins at twice that size. The size must therefore suit the kind the parser was made
        // for.
        const std::span<const uint8_t> record(packet.records.data() + i * record_size, record_size);
        // The handler has shown its own box by now, so only the result is passed on.
        if (on_record(record) != 1) return -1;
      }
      return 1;
    case MLR_PACKET_END:
      if (packet.sequence != next) return driver_fail(job, texts.end_sequence, texts.caption);
      // The total comes from a callback because this function sees records and not what the job
      // kept of them; in check mode nothing is stored.
      driver_points_received(job, count());
      return 0;
    case MLR_PACKET_RESUME:  // not a packet of this family
      break;
  }
  return 1;
}

// Does the work common to both binary downloads: `waypoints` picks the request, the texts, the
// parser mode and the record size, while on_record decodes and stores. Returns 0 only after an end
// packet in the right order. Each way out passes through stop_instrument, so the line is back at
// its base rate when that succeeds.
int binary_transfer(GpsJob& job, bool waypoints, const RecordHandler& on_record,
                    const std::function<int()>& count) {
  const TransferTexts& texts = waypoints ? kWaypointTexts : kTrackTexts;
  const MlrTiming timing = mlr_timing();
  gps_job_show_status(job, texts.requesting);
  if (write_text(job, waypoints ? kMlrSendWaypoints : kMlrSendTrack) != 0) {
    driver_fail(job, texts.write_error, texts.caption);
    stop_instrument(job);
    return -1;
  }
  // The request goes out at the old rate, and a change of rate during its transmission would
  // garble it, so the pause must come before the switch.
  gps_job_pause(job, timing.before_switch_ms);
  if (!fast_line(job) && serial_port_reconfigure(job, 38400) != 0) {
    stop_instrument(job);
    return -1;
  }
  MlrPacketParser parser(waypoints);
  TransferState state;
  const size_t record_size = waypoints ? kMlrWaypointRecordSize : kMlrTrackRecordSize;
  int format_error = 0;
  int handled = 1;
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = timing.silence_ms;
  const ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
    const int r = parser.byte(byte);
    // For this packet parser 0 means that more bytes are wanted and a positive value that a packet
    // is complete, the reverse of the identification and "$GPWPL" parsers.
    if (r == 0) return false;
    if (r < 0) {
      format_error = r;
      return true;
    }
    handled = handle_packet(job, state, parser.packet(), texts, record_size, on_record, count);
    return handled != 1;
  });
  int result = 0;
  // How the reading ended is judged before the parser's and handler's results, which count only
  // when the callback itself stopped the loop.
  if (end == ReadEnd::kPortError) {
    result = driver_fail(job, texts.read_error, texts.caption);
  } else if (end == ReadEnd::kAborted) {
    result = -1;
  } else if (end == ReadEnd::kWindowEnded) {
    result = driver_fail(job, texts.timeout, texts.caption);
  } else if (format_error != 0) {
    result =
        driver_fail(job, driver_format_error_text(texts.format_code, format_error), texts.caption);
  } else {
    // A negative `handled` already had its box in handle_packet or the record handler, so no
    // second one is shown.
    result = handled == 0 ? 0 : -1;
  }
  stop_instrument(job);
  return result;
}

}  // namespace

int mlr_read_track(GpsJob& job, const MlrIdentity& identity) {
  TrackLog points;
  points.reserve(100);
  uint16_t counter = 0;
  auto on_record = [&](std::span<const uint8_t> record) {
    uint16_t number = 0;
    TrackPoint point;
    bool segment = false;
    const int decoded =
        mlr_decode_track_record(record, identity.sp24_correction, number, point, segment);
    // Point numbers run from 1 without gaps and wrap from 65535 to 0 through the cast. The number
    // is tested before the decoding result, so a record that fails both is reported as a sequence
    // error.
    if (number != static_cast<uint16_t>(counter + 1)) {
      return driver_fail(job, "E206 Bad track point sequence", kReadTrackLogCaption);
    }
    if (decoded != 0) {
      return driver_fail(job, driver_format_error_text("E208", decoded), kReadTrackLogCaption);
    }
    counter = number;
    // The condition groups as (empty or segment): the first point starts a segment even when its
    // record does not say so.
    point.flags = points.empty() || segment ? static_cast<uint32_t>(TRACK_POINT_SEGMENT_START) : 0u;
    points.push_back(point);
    const int n = static_cast<int>(points.size());
    // job.count follows the download point by point, whereas job.data receives the log only after
    // the end packet.
    job.count = n;
    if (n % 5 == 0) driver_notify_text(format_percent_template("Progress %/?", n));
    driver_notify_position(point);
    return 1;
  };
  const int result =
      binary_transfer(job, false, on_record, [&] { return static_cast<int>(points.size()); });
  if (result != 0) return -1;
  job.count = static_cast<int32_t>(points.size());
  job.data = std::move(points);
  return 0;
}

int mlr_read_waypoints_binary(GpsJob& job, bool check_mode) {
  const uint32_t now = timestamp_now().seconds;
  WaypointArray waypoints;
  // Counts the waypoints that have an ID in both modes; in check mode the array stays empty and
  // could not give the total.
  int seen = 0;
  auto on_record = [&](std::span<const uint8_t> record) {
    Waypoint waypoint;
    const int decoded = mlr_decode_waypoint_record(record, now, waypoint);
    if (decoded < 0) {
      return driver_fail(job, driver_format_error_text("E303", decoded), kReadWaypointsCaption);
    }
    if (decoded > 0) return 1;  // no ID
    ++seen;
    if (check_mode) {
      GeoRad radians;
      // The pilot ID check takes radians, while the decoded record holds semicircles.
      semicircles_to_radians(waypoint.position, radians);
      driver_notify_pilot_id(job, waypoint.id, radians);
      return 1;
    }
    waypoints.push_back(std::move(waypoint));
    driver_notify_waypoint_count(static_cast<int>(waypoints.size()));
    return 1;
  };
  const int result = binary_transfer(job, true, on_record, [&] { return seen; });
  if (result != 0) return -1;
  if (check_mode) return 0;
  job.count = static_cast<int32_t>(waypoints.size());
  job.data = std::move(waypoints);
  return 0;
}

// ---- "$GPWPL" ---------------------------------------------------------------------------

int mlr_read_waypoints_gpwpl(GpsJob& job) {
  // Sends no request and only listens. The list is taken to be complete when its first waypoint
  // comes round again; if the reading ends before that, the waypoints gathered so far are dropped
  // and the timeout is reported.
  gps_job_show_status(job, "Searching for sentences");
  const uint32_t now = timestamp_now().seconds;
  WaypointArray waypoints;
  MlrGpwplParser parser;
  std::string failure;
  bool round_done = false;
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = mlr_timing().silence_ms;
  const ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
    const int r = parser.byte(byte);
    if (r > 0) return false;
    // A broken sentence ends the download rather than being skipped, as the list would otherwise
    // miss a waypoint unnoticed.
    if (r < 0) {
      failure = driver_format_error_text("E302", r);
      return true;
    }
    Waypoint waypoint;
    const int split = mlr_split_name_field(parser.name_field(), waypoint.id, waypoint.name);
    if (split == -5) {
      failure = "E305 Bad waypoint ID character";
      return true;
    }
    if (split == -6) {
      failure = "E306 Missing waypoint ID";
      return true;
    }
    // Only the first ID marks the end of the round: A, B, C, A gives three waypoints, and a lone A
    // is complete at its second arrival. A repeated ID other than the first is stored again.
    if (!waypoints.empty() && waypoint.id == waypoints.front().id) {
      gps_job_show_status(job, format_percent_template("Waypoints read (%)",
                                                       static_cast<long long>(waypoints.size())));
      round_done = true;
      return true;
    }
    waypoint.position = parser.position();
    waypoint.time = now;
    waypoint.kind = WAYPOINT_POINT;
    waypoints.push_back(std::move(waypoint));
    driver_notify_waypoint_count(static_cast<int>(waypoints.size()));
    gps_job_show_status(
        job, format_percent_template("Waypoint % read", static_cast<long long>(waypoints.size())));
    return false;
  });
  if (end == ReadEnd::kPortError) {
    return driver_fail(job, "E301 COM port read error", kReadWaypointsCaption);
  }
  if (end == ReadEnd::kAborted) return -1;
  // A non-empty text doubles as the error flag. It is tested before round_done, which is also
  // false after a failure, so the precise message wins over the timeout.
  if (!failure.empty()) return driver_fail(job, failure, kReadWaypointsCaption);
  if (!round_done) return driver_fail(job, kMlrWaypointTimeout, kReadWaypointsCaption);
  job.count = static_cast<int32_t>(waypoints.size());
  job.data = std::move(waypoints);
  return 0;
}

int mlr_upload_waypoints_gpwpl(GpsJob& job) {
  const WaypointArray* list = std::any_cast<WaypointArray>(&job.data);
  const int total = list ? static_cast<int>(list->size()) : 0;
  const int pause_ms = mlr_timing().between_sentences_ms;
  for (int n = 0; n < total; ++n) {
    if (job.abort_requested) {
      gps_job_show_status(job, format_percent_template("% waypoints sent", n));
      return -1;
    }
    // No pause comes before the first sentence, but one follows the last: three waypoints take
    // three pauses, and the job does not end directly behind its last sentence. An empty list
    // pauses once and succeeds.
    if (n > 0) gps_job_pause(job, pause_ms);
    if (write_text(job, mlr_gpwpl_sentence((*list)[static_cast<size_t>(n)])) != 0) {
      gps_job_show_status(job, format_percent_template("% waypoints sent", n));
      return driver_fail(job, kComPortWriteError, kUploadCaption);
    }
    gps_job_show_status(job, format_percent_template("Waypoint % sent", n + 1));
    driver_notify_text(format_percent_template("Sent wpt %/%", n + 1, total));
  }
  gps_job_pause(job, pause_ms);
  return 0;
}

// ---- The worker procedures ---------------------------------------------------------------

void mlr_download_track_log_thread(GpsJob& job) {
  MlrIdentity identity;
  int result = mlr_product_data(job, identity);
  // The check has to come before the track log. Instruments without competition waypoints go
  // through it too, but with nothing to read. The binary reading ends in stop_instrument, so
  // mlr_read_track can send its request at the base rate.
  if (result == 0) {
    result =
        identity.competition_waypoints
            ? driver_competition_check(job, CompetitionCheck::kReadWaypoints,
                                       [](GpsJob& j) { return mlr_read_waypoints_binary(j, true); })
            : driver_competition_check(job, CompetitionCheck::kNone, {});
  }
  if (result == 0) result = mlr_read_track(job, identity);
  driver_finish(job, result, TrackResultWords{TRACK_SOURCE_MLR, 1, 1, 0});
}

void mlr_download_waypoints_thread(GpsJob& job) {
  MlrIdentity identity;
  int result = mlr_product_data(job, identity);
  if (result == 0) {
    // PROTOCOL_MLR listens for text sentences at 4800 baud; otherwise the binary transfer with its
    // change of rate is used.
    result = job.protocol_type == PROTOCOL_MLR ? mlr_read_waypoints_gpwpl(job)
                                               : mlr_read_waypoints_binary(job, false);
  }
  driver_finish(job, result);
}

void mlr_upload_waypoints_thread(GpsJob& job) {
  MlrIdentity identity;
  int result = mlr_product_data(job, identity);
  // Uploads use text sentences for both registered protocols, at the 4800 baud set during
  // identification.
  if (result == 0) result = mlr_upload_waypoints_gpwpl(job);
  driver_finish(job, result);
}

namespace {

// The 38400 protocol has a row for the track log only; its waypoints are read just for the
// competition check.
const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MLR, &mlr_download_track_log_thread},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MLR_FAST, &mlr_download_track_log_thread},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_MLR_38400, &mlr_download_track_log_thread},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_MLR, &mlr_download_waypoints_thread},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_MLR_FAST, &mlr_download_waypoints_thread},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_MLR, &mlr_upload_waypoints_thread},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_MLR_FAST, &mlr_upload_waypoints_thread},
};

}  // namespace

}  // namespace kestrix
