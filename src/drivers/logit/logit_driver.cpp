/*
 * Runs the logger's jobs on a serial port opened at 4800 baud, switching to the variant's rate
 * only for the track packets. Each worker chains steps that return 0 to go on and hands the final
 * result to driver_finish, whether the job worked or not. The identity read first decides whether
 * a point count is requested and whether a damaged transfer may resume. Points collect in a local
 * track log that survives a resume and moves into the job only after the end packet. Most failure
 * paths send the stop sentence, which needs the port back at 4800 baud.
 */
#include "drivers/logit/logit_driver.h"

#include <mutex>

#include "core/debug_buffer.h"
#include "core/messages.h"
#include "core/text_parse.h"
#include "device/serial_port.h"
#include "drivers/driver_frame.h"
#include "drivers/mlr/mlr_protocol.h"

namespace kestrix {
namespace {

// Guards timing_now, which can be set while a job's thread reads it. Readers get a copy, so no
// lock is held during a pause or a read.
std::mutex timing_mutex;
LogitTiming timing_now;

constexpr const char* kPointCountCaption = "Read track point count";

int write_text(GpsJob& job, std::string_view text) {
  return port_write_text(job, text);
}

}  // namespace

void logit_set_timing(const LogitTiming& timing) {
  std::lock_guard<std::mutex> lock(timing_mutex);
  timing_now = timing;
}

LogitTiming logit_timing() {
  std::lock_guard<std::mutex> lock(timing_mutex);
  return timing_now;
}

// ---- Product data -----------------------------------------------------------------------

int logit_product_data(GpsJob& job, LogitIdentity& identity) {
  const LogitTiming timing = logit_timing();
  gps_job_show_product(job, "");
  if (serial_port_open(job, 4800, false) != 0) return -1;
  if (write_text(job, kMlrStop) != 0) {
    return driver_fail(job, kComPortWriteError, kRequestingProductDataCaption);
  }
  gps_job_pause(job, timing.short_pause_ms);
  std::array<std::string, 5> fields;
  ProductDataLoop loop;
  // The port is already open here, because the stop sentence has to go out before the first
  // request.
  loop.open_port = false;
  loop.window_ms = timing.answer_ms;
  loop.pause_after_ms = timing.resume_pause_ms;
  loop.send_request = [](GpsJob& j) {
    if (write_text(j, kMlrIdentify) != 0) {
      return driver_fail(j, kComPortWriteError, kRequestingProductDataCaption);
    }
    return 0;
  };
  // Each attempt gets its own parser, so half a reply from the last attempt cannot mix with the
  // next. The stop sentence follows whatever the outcome, and its own write result is ignored
  // because the read has already decided the reply state.
  loop.read_reply = [&fields, &timing](GpsJob& j, int window_ms) {
    MlrIdgpsParser parser(kLogitIdgpsRules);
    ReadWindow window;
    window.kind = WindowKind::kAnswer;
    window.window_ms = window_ms;
    const ReadEnd end =
        driver_read_loop(j, window, [&](uint8_t byte) { return parser.byte(byte) == 0; });
    if (end == ReadEnd::kPortError) {
      driver_fail(j, kComPortReadError, kReadingProductDataCaption);
      write_text(j, kMlrStop);
      return ReplyState::kPortError;
    }
    write_text(j, kMlrStop);
    switch (end) {
      case ReadEnd::kStopped:
        // The parser ends with this lambda, so its fields are copied out for on_success.
        fields = parser.fields();
        return ReplyState::kValid;
      case ReadEnd::kAborted:
        return ReplyState::kAborted;
      default:
        gps_job_pause(j, timing.short_pause_ms);
        return ReplyState::kNone;
    }
  };
  loop.on_success = [&](GpsJob& j) {
    identity = logit_identity(fields);
    gps_job_show_product(j, identity.product_text);
    driver_set_instrument(j, identity.fields[0], identity.fields[0], identity.product_line);
  };
  return driver_product_data_loop(job, loop);
}

std::string logit_product_data_text(const LogitIdentity& identity) {
  return "Model: " + identity.fields[0] + "\nUser name: " + identity.fields[1] +
         "\nSerial No.: " + identity.fields[2] + "\nSoftware: " + identity.fields[3];
}

// ---- Point count ------------------------------------------------------------------------------

int logit_read_point_count(GpsJob& job, const LogitIdentity& identity, int64_t& announced) {
  // Set before anything can fail, so -1 also stands after an error. A model that is not asked
  // returns 0, and the download goes on without a total.
  announced = -1;
  if (!identity.tracklogger) return 0;
  gps_job_show_status(job, "Requesting track point count");
  if (write_text(job, kLogitAskPointCount) != 0) {
    return driver_fail(job, "E500 COM port write error", kPointCountCaption);
  }
  LogitPointCountParser parser;
  int error = 0;
  ReadWindow window;
  window.kind = WindowKind::kAnswer;
  window.window_ms = logit_timing().count_answer_ms;
  // Here a positive result means more bytes are needed, 0 that the count is complete and a
  // negative one that the answer is bad. The last two both end the loop as kStopped, so `error`
  // has to tell them apart.
  const ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
    const int r = parser.byte(byte);
    if (r < 0) error = r;
    return r <= 0;
  });
  if (end == ReadEnd::kStopped && error == 0) {
    announced = parser.count();
    gps_job_show_status(job, "Track point count read");
    gps_job_pause(job, logit_timing().resume_pause_ms);
    return 0;
  }
  // Reached only on failure; the success path above sends no stop sentence. An abort returns
  // without a message.
  write_text(job, kMlrStop);
  switch (end) {
    case ReadEnd::kPortError:
      return driver_fail(job, "E502 COM port read error", kPointCountCaption);
    case ReadEnd::kAborted:
      return -1;
    case ReadEnd::kWindowEnded:
      return driver_fail(job, "E501 Track point count request timeout", kPointCountCaption);
    case ReadEnd::kStopped:
      break;
  }
  return driver_fail(job, driver_format_error_text("E503", error), kPointCountCaption);
}

// ---- Track ------------------------------------------------------------------------------------

namespace {

// The kind of packet that may come next. Start and resume packets only open a run; the points
// follow in data packets.
enum Expected { kExpectStart = 0, kExpectData = 1, kExpectResume = 3 };

// `last` is the sequence number of the last accepted packet and wraps after 255. `counter` is the
// number of the last accepted record and wraps after 65535.
struct Transfer {
  int expected = kExpectStart;
  uint8_t last = 0;
  uint16_t counter = 0;
};

void point_progress(GpsJob& job, int n, int64_t announced) {
  // Reports the first point and then every 250th (1, 250, 500), so that the display does not slow
  // the transfer at each point.
  if (n != 1 && n % 250 != 0) return;
  if (announced >= 0) {
    gps_job_show_status(job, format_percent_template("% points of % received", n, announced));
    driver_notify_text(format_percent_template("Progress %/%", n, announced));
  } else {
    driver_points_received(job, n);
    driver_notify_text(format_percent_template("Progress %/?", n));
  }
}

// 0 go on, 1 the end packet, negative an error (-50 .. -55).
int handle_packet(GpsJob& job, Transfer& transfer, const MlrPacket& packet, TrackLog& points,
                  int64_t announced) {
  if (transfer.expected == kExpectStart || transfer.expected == kExpectResume) {
    if (transfer.expected == kExpectStart && packet.kind != MLR_PACKET_START) return -50;
    if (transfer.expected == kExpectResume && packet.kind != MLR_PACKET_RESUME) return -51;
    // The opening packet's sequence number becomes the base for those that follow. Records count
    // from 1 again after a resume too, so `counter` is the position within this run and not the
    // index in the track.
    transfer.last = packet.sequence;
    transfer.counter = 0;
    transfer.expected = kExpectData;
    return 0;
  }
  // The cast makes 255 be followed by 0; without it the comparison would be with 256 and fail.
  const auto next = static_cast<uint8_t>(transfer.last + 1);
  if (packet.kind == MLR_PACKET_DATA) {
    if (packet.sequence != next) return -53;
    transfer.last = packet.sequence;
    for (int i = 0; i < packet.count; ++i) {
      const std::span<const uint8_t> record(packet.records.data() + i * kMlrTrackRecordSize,
                                            kMlrTrackRecordSize);
      uint16_t number = 0;
      TrackPoint point;
      bool unused = false;
      const int decoded = mlr_decode_track_record(record, false, number, point, unused);
      // Checked before the decode result, so a gap is reported as -52 even if the record is also
      // bad. Records of this packet accepted earlier stay in `points`, and a resume goes on after
      // them.
      if (number != static_cast<uint16_t>(transfer.counter + 1)) return -52;
      if (decoded != 0) return decoded;
      transfer.counter = number;
      // The low four bits of byte 17 being 1 begin a new segment, and the first point of the track
      // does so in any case. After a resume `points` is not empty, so the line continues unless
      // the record says otherwise.
      const bool segment = (record[17] & 0x0F) == 1;
      point.flags =
          points.empty() || segment ? static_cast<uint32_t>(TRACK_POINT_SEGMENT_START) : 0u;
      points.push_back(point);
      job.count = static_cast<int32_t>(points.size());
      driver_notify_position(point);
      point_progress(job, static_cast<int>(points.size()), announced);
    }
    return 0;
  }
  if (packet.kind == MLR_PACKET_END) {
    if (packet.sequence != next) return -54;
    driver_points_received(job, static_cast<int>(points.size()));
    return 1;
  }
  return -55;
}

// The logger is left at 4800 baud with the stop sentence.
void stop_logger(GpsJob& job) {
  // The rate goes back first, since the stop sentence is sent at 4800 baud. If that fails nothing
  // is written.
  if (serial_port_reconfigure(job, 4800) != 0) return;
  gps_job_pause(job, logit_timing().switch_pause_ms);
  write_text(job, kMlrStop);
}

// The transfer command at the base rate, its pause and the switch.
int start_transfer(GpsJob& job, uint32_t rate, const char* write_error, bool stop_on_failure) {
  if (write_text(job, logit_baud_sentence(job.variant)) != 0) {
    if (stop_on_failure) write_text(job, kMlrStop);
    return driver_fail(job, write_error, kLogitTrackCaption);
  }
  // The command leaves at the base rate, so the port may change only after this pause. At a
  // transfer rate of 4800 no switch is needed.
  gps_job_pause(job, logit_timing().switch_pause_ms);
  if (rate != 4800 && serial_port_reconfigure(job, rate) != 0) return -1;
  return 0;
}

}  // namespace

int logit_read_track(GpsJob& job, const LogitIdentity& identity, int64_t announced) {
  TrackLog points;
  points.reserve(200);
  const uint32_t rate = logit_transfer_rate(job.variant);
  gps_job_show_status(job, "Requesting track log");
  if (start_transfer(job, rate, "E201 COM port write error", false) != 0) return -1;
  // Parser, transfer state and points live outside the loop, because a resumed pass builds on
  // them.
  MlrPacketParser parser(kLogitTrackPackets);
  Transfer transfer;
  int resumes = 0;
  for (;;) {
    int error = 0;
    bool ended = false;
    ReadWindow window;
    window.kind = WindowKind::kSilence;
    window.window_ms = logit_timing().silence_ms;
    const ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
      // This parser returns 0 while a packet is incomplete, a negative value for a damaged one and
      // a positive one when a packet is ready. Its meaning of 0 is the opposite of the point count
      // parser's.
      const int r = parser.byte(byte);
      if (r == 0) return false;
      if (r < 0) {
        error = r;
        return true;
      }
      const int handled = handle_packet(job, transfer, parser.packet(), points, announced);
      if (handled < 0) error = handled;
      ended = handled == 1;
      return handled != 0;
    });
    if (end == ReadEnd::kPortError) {
      driver_fail(job, "E202 COM port read error", kLogitTrackCaption);
      stop_logger(job);
      return -1;
    }
    if (end == ReadEnd::kAborted) {
      stop_logger(job);
      return -1;
    }
    if (ended) {
      stop_logger(job);
      job.count = static_cast<int32_t>(points.size());
      job.data = std::move(points);
      return 0;
    }
    if (end == ReadEnd::kWindowEnded) {
      stop_logger(job);
      return driver_fail(job, kLogitTrackTimeout, kLogitTrackCaption);
    }
    // A damaged transfer: the "TRACKLOGGER" resumes after the points it holds.
    if (identity.tracklogger && transfer.expected != kExpectStart && resumes < kLogitResumeLimit) {
      ++resumes;
      // Bytes already received belong to the broken run; left here they would be parsed as the
      // start of the resumed one.
      job.read_pending.clear();
      if (serial_port_reconfigure(job, 4800) != 0) return -1;
      // Points count from 1: with 500 held, the logger is asked to go on at 501.
      const auto from = static_cast<int64_t>(points.size()) + 1;
      gps_job_show_status(job, format_percent_template("RESTART at point %", from));
      if (write_text(job, logit_resume_sentence(from)) != 0) {
        return driver_fail(job, "E205 COM port write error", kLogitTrackCaption);
      }
      gps_job_pause(job, logit_timing().resume_pause_ms);
      if (start_transfer(job, rate, "E205 COM port write error", true) != 0) return -1;
      // Drops the partly read packet, so that the next byte begins a new one.
      parser.restart();
      transfer.expected = kExpectResume;
      continue;
    }
    stop_logger(job);
    return driver_fail(job, driver_format_error_text("E204", error), kLogitTrackCaption);
  }
}

// ---- The worker procedures --------------------------------------------------------------

void logit_download_track_log_thread(GpsJob& job) {
  LogitIdentity identity;
  int64_t announced = -1;
  // Each step runs only if all before it returned 0, so the competition check can still stop the
  // job before the track is requested.
  int result = logit_product_data(job, identity);
  if (result == 0) result = logit_read_point_count(job, identity, announced);
  if (result == 0) result = driver_competition_check(job, CompetitionCheck::kNone, {});
  if (result == 0) result = logit_read_track(job, identity, announced);
  driver_finish(job, result, TrackResultWords{TRACK_SOURCE_LOGIT, 0, 1, 0});
}

void logit_read_product_data_thread(GpsJob& job) {
  LogitIdentity identity;
  const int result = logit_product_data(job, identity);
  if (result == 0) msg_info(job.owner_window, logit_product_data_text(identity), "Product Data");
  driver_finish(job, result);
}

namespace {

// The stop sentence, a pause and one command, nothing read back.
int send_command(GpsJob& job, std::string_view command, const char* stop_error,
                 const char* command_error, const char* caption, const char* done) {
  if (serial_port_open(job, 4800, false) != 0) {
    gps_job_show_status(job, "No serial port");
    return -1;
  }
  if (write_text(job, kMlrStop) != 0) {
    gps_job_show_status(job, "COM port rite error");
    return driver_fail(job, stop_error, caption);
  }
  gps_job_pause(job, logit_timing().command_pause_ms);
  if (write_text(job, command) != 0) {
    gps_job_show_status(job, "Write error");
    return driver_fail(job, command_error, caption);
  }
  gps_job_show_status(job, done);
  return 0;
}

}  // namespace

void logit_erase_track_log_thread(GpsJob& job) {
  const int result =
      send_command(job, kLogitErase, "E301 COM port write error", "E300 COM port write error",
                   "Sending erase command", "Command sent (no verification)");
  driver_finish(job, result);
}

void logit_write_settings_thread(GpsJob& job) {
  // The pointer form of any_cast gives null instead of throwing when the data is not a string; the
  // sentence is then built from an empty name.
  const std::string* name = std::any_cast<std::string>(&job.data);
  const int result = send_command(job, logit_name_sentence(name ? *name : std::string()),
                                  "E401 COM port write error", "E400 COM port write error",
                                  "Sending name", "Name sent (no verification)");
  driver_finish(job, result);
}

namespace {

// Binds each job kind of this protocol to its worker. The workers take nothing but the job, so
// further input such as the name travels in job.data.
const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_LOGIT, &logit_download_track_log_thread},
    {JOB_READ_PRODUCT_DATA, PROTOCOL_LOGIT, &logit_read_product_data_thread},
    {JOB_ERASE_TRACK_LOG, PROTOCOL_LOGIT, &logit_erase_track_log_thread},
    {JOB_WRITE_SETTINGS, PROTOCOL_LOGIT, &logit_write_settings_thread},
};

}  // namespace

}  // namespace kestrix
