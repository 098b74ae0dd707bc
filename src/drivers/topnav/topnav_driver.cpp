#include "drivers/topnav/topnav_driver.h"

#include <mutex>
#include <string>
#include <vector>

#include "core/debug_buffer.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "device/serial_port.h"
#include "drivers/driver_frame.h"
#include "drivers/topnav/topnav_protocol.h"
#include "formats/tnc_track.h"

namespace kestrix {
namespace {

std::mutex timing_mutex;
TopnavTiming timing_now;

// Local minus UTC, as the setting holds it.
int64_t utc_offset_setting() {
  return static_cast<int32_t>(UtcOffsetForTN);
}

std::string product_line_of(const std::string& model, uint32_t number) {
  return model + ": " + std::to_string(number);
}

// Once a download has heard nothing for its window: nothing came at all, or
// the line was cut before the log's end.
int silence_failure(GpsJob& job, bool got_bytes) {
  return driver_fail(job, got_bytes ? kTopnavTrackCut : kTopnavTrackSilence, kReadTrackLogCaption);
}

ReadWindow download_window(int silence_ms) {
  const TopnavTiming timing = topnav_timing();
  ReadWindow window;
  window.kind = WindowKind::kFirstByte;
  window.first_byte_ms = timing.first_byte_ms;
  window.window_ms = silence_ms;
  window.chunk = 200;
  window.drop_flow_control_bytes = true;
  return window;
}

int send_ack(GpsJob& job) {
  return port_write_bytes(job, reinterpret_cast<const uint8_t*>(kTopnavRecordAck.data()),
                          kTopnavRecordAck.size());
}

}  // namespace

void topnav_set_timing(const TopnavTiming& timing) {
  std::lock_guard<std::mutex> lock(timing_mutex);
  timing_now = timing;
}

TopnavTiming topnav_timing() {
  std::lock_guard<std::mutex> lock(timing_mutex);
  return timing_now;
}

// ---- MXP stream -----------------------------------------------------------------------

namespace {

struct MxpOutcome {
  uint32_t serial_number = 0;
  int record_format = 1;
};

int mxp_receive(GpsJob& job, MxpOutcome& outcome) {
  debug_buffer_clear();
  gps_job_show_status(job, "Waiting for data");
  MxpParser parser;
  parser.protocol_type = job.protocol_type;
  parser.utc_offset = utc_offset_setting();
  parser.on_point = [&job, &parser](const TrackPoint& point) {
    driver_notify_position(point);
    const int count = static_cast<int>(parser.points.size());
    job.count = count;
    driver_notify_track_progress(count, parser.positions);
    if (count % 100 != 0) return;
    std::string text = format_percent_template("Track position % of %", count, parser.positions);
    const int remaining = driver_download_time_remaining(job);
    if (remaining >= 0) {
      text += " (" + std::to_string(remaining / 60) + "m " + std::to_string(remaining % 60) + "s)";
    }
    gps_job_show_status(job, text);
  };
  TopnavLineBuffer line;
  std::vector<uint8_t> raw_log;
  raw_log.reserve(1000);
  int code = 0;
  bool complete = false;
  bool got_bytes = false;
  const ReadEnd end =
      driver_read_loop(job, download_window(topnav_timing().mxp_silence_ms), [&](uint8_t byte) {
        got_bytes = true;
        raw_log.push_back(byte);
        const int stored = topnav_line_byte(line, byte);
        if (stored < 0) {
          code = -1;
          return true;
        }
        if (stored > 0) return false;
        const bool header = !parser.header_read;
        const int parsed = header ? mxp_parse_header(parser, line.content())
                                  : mxp_parse_position_record(parser, line.content());
        line.clear();
        if (parsed < 0) {
          code = parsed;
          return true;
        }
        if (header) {
          outcome.serial_number = parser.serial_number;
          outcome.record_format = parser.record_format;
          job.instrument_identity = parser.identity;
          gps_job_show_product(job, parser.identity);
          job.progress_total = parser.positions;
          job.progress_start_tick = tick_count_ms();
        }
        complete = parsed == 0;
        return complete;
      });
  outcome.serial_number = parser.serial_number;
  if (end == ReadEnd::kPortError)
    return driver_fail(job, "E201 COM port read error", kReadTrackLogCaption);
  if (end == ReadEnd::kAborted) return -1;
  if (code < 0) {
    driver_fail(job, mxp_decode_error_text(code), kTopnavDecodeCaption);
    return code;
  }
  if (!complete) return silence_failure(job, got_bytes);
  job.top_navigator_log = std::move(raw_log);
  job.count = static_cast<int32_t>(parser.points.size());
  driver_points_received(job, job.count);
  job.data = std::move(parser.points);
  return 0;
}

}  // namespace

int mxp_read_track(GpsJob& job) {
  MxpOutcome outcome;
  return mxp_receive(job, outcome);
}

void mxp_download_track_log_thread(GpsJob& job) {
  const char* model = job.protocol_type == PROTOCOL_TOP_NAVIGATOR_MXP ? "TopNav"
                      : job.protocol_type == PROTOCOL_XC_TRAINER_MXP  ? "XcTrainer"
                                                                      : "Unknown";
  job.instrument_model = model;
  MxpOutcome outcome;
  int result =
      serial_port_open(job, 57600, job.protocol_type == PROTOCOL_XC_TRAINER_MXP) == 0 ? 0 : -1;
  if (result == 0) result = driver_competition_check(job, CompetitionCheck::kNone, {});
  if (result == 0) result = mxp_receive(job, outcome);
  job.instrument_product_line = product_line_of(model, outcome.serial_number);
  driver_finish(job, result,
                TrackResultWords{TRACK_SOURCE_TOP_NAVIGATOR, 0, 1, outcome.record_format != 1});
}

// ---- XC Trainer waypoints ---------------------------------------------------------------

int xctrainer_read_waypoints(GpsJob& job) {
  const uint32_t download_time = timestamp_now().seconds;
  job.instrument_model = "XC Trainer";
  gps_job_show_status(job, "Waiting for data");
  gps_job_show_product(job, "XC Trainer");
  WaypointArray waypoints;
  std::vector<uint8_t> record;
  int code = 0;
  bool write_failed = false;
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = topnav_timing().silence_ms;
  window.chunk = 200;
  // The records are binary: 0x11 and 0x13 belong to them.
  window.drop_flow_control_bytes = false;
  const ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
    record.push_back(byte);
    if (record.size() < kXcTrainerRecordSize) return false;
    Waypoint waypoint;
    code = xctrainer_decode_waypoint(record, download_time, waypoint);
    if (code != 0) return true;
    waypoints.push_back(std::move(waypoint));
    driver_waypoints_received(job, static_cast<int>(waypoints.size()));
    driver_notify_waypoint_count(static_cast<int>(waypoints.size()));
    record.clear();
    if (send_ack(job) != 0) {
      write_failed = true;
      return true;
    }
    return false;
  });
  if (end == ReadEnd::kPortError) {
    return driver_fail(job, "E301 COM port read error", kTopnavReadWaypointsCaption);
  }
  if (code != 0) {
    return driver_fail(job, driver_format_error_text("E302", code), kTopnavReadWaypointsCaption);
  }
  if (write_failed) {
    return driver_fail(job, "E304 COM port write error", kTopnavReadWaypointsCaption);
  }
  // A record cut off by the silence is not a waypoint.
  if (end == ReadEnd::kWindowEnded && !record.empty()) {
    return driver_fail(job, driver_format_error_text("E302", 1), kTopnavReadWaypointsCaption);
  }
  if (waypoints.empty()) {
    gps_job_show_status(job, kTransferAborted);
    return -1;
  }
  job.count = static_cast<int32_t>(waypoints.size());
  job.data = std::move(waypoints);
  return 0;
}

void xctrainer_download_waypoints_thread(GpsJob& job) {
  debug_buffer_clear();
  int result = serial_port_open(job, 9600, false) == 0 ? 0 : -1;
  if (result == 0) result = xctrainer_read_waypoints(job);
  job.instrument_product_line = job.instrument_model;
  driver_finish(job, result);
}

// ---- Text protocol ------------------------------------------------------------------------

namespace {

struct TopnavOutcome {
  uint32_t device_number = 0;
  int model = 1;
};

int topnav_receive(GpsJob& job, TopnavOutcome& outcome) {
  debug_buffer_clear();
  const bool top_navigator = job.protocol_type == PROTOCOL_TOP_NAVIGATOR;
  const char* model = top_navigator ? "TopNav" : "XcTrainer";
  gps_job_show_product(job, top_navigator ? "Top Navigator" : "XC Trainer");
  job.instrument_model = model;
  job.instrument_identity = model;
  gps_job_show_status(job, "Waiting for data");
  TopnavLogParser parser;
  parser.utc_offset = utc_offset_setting();
  parser.model_from_header = !top_navigator;
  parser.on_point = [&job, &parser](const TrackPoint& point) {
    driver_notify_position(point);
    job.count = static_cast<int32_t>(parser.points.size());
  };
  parser.on_block = [&job](int count) {
    driver_points_received(job, count);
    driver_notify_text(format_percent_template("Progress %/?", count));
  };
  TopnavLineBuffer line;
  std::vector<uint8_t> raw_log;
  raw_log.reserve(1000);
  int code = 0;
  bool too_long = false;
  bool complete = false;
  bool got_bytes = false;
  const ReadEnd end =
      driver_read_loop(job, download_window(topnav_timing().silence_ms), [&](uint8_t byte) {
        got_bytes = true;
        raw_log.push_back(byte);
        const int stored = topnav_line_byte(line, byte);
        if (stored < 0) {
          too_long = true;
          return true;
        }
        if (stored > 0) return false;
        const int parsed = topnav_parse_line(parser, std::string(line.content()));
        line.clear();
        outcome.device_number = parser.device_number;
        outcome.model = parser.model;
        if (parsed < 0) code = parsed;
        complete = parsed == 0;
        return parsed <= 0;
      });
  if (end == ReadEnd::kPortError) {
    return driver_fail(job, "E201 COM port read error", kReadTrackLogCaption);
  }
  if (end == ReadEnd::kAborted) return -1;
  if (too_long) return driver_fail(job, "E203 Too long sentence", kReadTrackLogCaption);
  if (code < 0) {
    driver_fail(job, driver_format_error_text("E202", code), kReadTrackLogCaption);
    return code;
  }
  if (!complete) return silence_failure(job, got_bytes);
  job.top_navigator_log = std::move(raw_log);
  job.count = static_cast<int32_t>(parser.points.size());
  driver_points_received(job, job.count);
  if (parser.block_errors != 0) {
    gps_job_error_box(
        job, format_percent_template("Error(s) in % block(s) ignored", parser.block_errors),
        kReadTrackLogCaption);
  }
  job.data = std::move(parser.points);
  return 0;
}

}  // namespace

int topnav_read_track(GpsJob& job) {
  TopnavOutcome outcome;
  return topnav_receive(job, outcome);
}

void topnav_download_track_log_thread(GpsJob& job) {
  const bool top_navigator = job.protocol_type == PROTOCOL_TOP_NAVIGATOR;
  TopnavOutcome outcome;
  int result = serial_port_open(job, top_navigator ? 9600 : 57600, !top_navigator) == 0 ? 0 : -1;
  if (result == 0) result = driver_competition_check(job, CompetitionCheck::kNone, {});
  if (result == 0) result = topnav_receive(job, outcome);
  if (job.instrument_model.empty()) job.instrument_model = top_navigator ? "TopNav" : "XcTrainer";
  job.instrument_product_line = product_line_of(job.instrument_model, outcome.device_number);
  driver_finish(job, result,
                TrackResultWords{TRACK_SOURCE_TOP_NAVIGATOR, 0, 1, outcome.model != 1});
}

int topnav_read_waypoints(GpsJob& job) {
  job.instrument_model = "Top Navigator";
  gps_job_show_status(job, "Waiting for data");
  gps_job_show_product(job, "Top Navigator");
  const uint32_t download_time = timestamp_now().seconds;
  WaypointArray waypoints;
  TopnavLineBuffer line;
  bool too_long = false, ended = false, write_failed = false;
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = topnav_timing().silence_ms;
  window.chunk = 200;
  window.drop_flow_control_bytes = true;
  const ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
    const int stored = topnav_line_byte(line, byte);
    if (stored < 0) {
      too_long = true;
      return true;
    }
    if (stored > 0) return false;
    Waypoint waypoint;
    const TopnavWaypointLine parsed =
        topnav_parse_waypoint_line(std::string(line.content()), download_time, waypoint);
    line.clear();
    if (parsed == TopnavWaypointLine::kEnd) {
      ended = true;
      return true;
    }
    if (parsed == TopnavWaypointLine::kTaken) {
      waypoints.push_back(std::move(waypoint));
      driver_waypoints_received(job, static_cast<int>(waypoints.size()));
      driver_notify_waypoint_count(static_cast<int>(waypoints.size()));
    }
    if (send_ack(job) != 0) {
      write_failed = true;
      return true;
    }
    return false;
  });
  if (end == ReadEnd::kPortError) {
    return driver_fail(job, "E301 COM port read error", kTopnavReadWaypointsCaption);
  }
  if (end == ReadEnd::kAborted) return -1;
  if (too_long) {
    return driver_fail(job, driver_format_error_text("E302", 1), kTopnavReadWaypointsCaption);
  }
  if (write_failed) {
    return driver_fail(job, "E304 COM port write error", kTopnavReadWaypointsCaption);
  }
  if (!ended) return driver_fail(job, kTopnavWaypointSilence, kTopnavReadWaypointsCaption);
  if (waypoints.empty()) return -1;
  job.count = static_cast<int32_t>(waypoints.size());
  job.data = std::move(waypoints);
  return 0;
}

void topnav_download_waypoints_thread(GpsJob& job) {
  debug_buffer_clear();
  int result = serial_port_open(job, 9600, false) == 0 ? 0 : -1;
  if (result == 0) result = topnav_read_waypoints(job);
  job.instrument_product_line = job.instrument_model;
  driver_finish(job, result);
}

int topnav_upload_waypoints(GpsJob& job) {
  const WaypointArray* list = std::any_cast<WaypointArray>(&job.data);
  const int total = list ? static_cast<int>(list->size()) : 0;
  const int pause_ms = topnav_timing().upload_pause_ms;
  for (int n = 0; n < total; ++n) {
    if (job.abort_requested) {
      gps_job_show_status(job, format_percent_template("% waypoints sent", n));
      return -1;
    }
    const XcTrainerRecord record = topnav_waypoint_record((*list)[static_cast<size_t>(n)]);
    if (port_write_bytes(job, record.data(), record.size()) != 0) {
      gps_job_show_status(job, format_percent_template("% waypoints sent", n));
      return driver_fail(job, kComPortWriteError, kTopnavUploadCaption);
    }
    gps_job_show_status(job, format_percent_template("Waypoint % sent", n + 1));
    driver_notify_text(format_percent_template("Sent wpt %/%", n + 1, total));
    gps_job_pause(job, pause_ms);
  }
  gps_job_show_status(job, format_percent_template("% waypoints sent", total));
  return 0;
}

void topnav_upload_waypoints_thread(GpsJob& job) {
  int result = serial_port_open(job, 9600, job.protocol_type == PROTOCOL_XC_TRAINER) == 0 ? 0 : -1;
  if (result == 0) result = topnav_upload_waypoints(job);
  job.instrument_product_line = "TopNav";
  driver_finish(job, result);
}

namespace {

const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_TOP_NAVIGATOR_MXP, &mxp_download_track_log_thread},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_XC_TRAINER_MXP, &mxp_download_track_log_thread},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_XC_TRAINER, &xctrainer_download_waypoints_thread},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_TOP_NAVIGATOR, &topnav_download_track_log_thread},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_XC_TRAINER, &topnav_download_track_log_thread},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_TOP_NAVIGATOR, &topnav_download_waypoints_thread},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_TOP_NAVIGATOR, &topnav_upload_waypoints_thread},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_XC_TRAINER, &topnav_upload_waypoints_thread},
};

}  // namespace

}  // namespace kestrix
