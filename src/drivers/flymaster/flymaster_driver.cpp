#include "drivers/flymaster/flymaster_driver.h"

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "device/serial_port.h"
#include "drivers/driver_frame.h"
#include "drivers/flymaster/flymaster_formats.h"
#include "drivers/track_list.h"
#include "formats/igc_reader.h"
#include "platform/serial_line.h"

namespace kestrix {

std::atomic<int> FlymasterPacketWindowMs{3000};

namespace {

constexpr uint32_t kBaudRate = 57600;
constexpr int kIdentityAnswerMs = 800;
constexpr int kIdentityAttemptMs = 2000;
constexpr int kTrackListSilenceMs = 2000;
constexpr int kWaypointSilenceMs = 1000;
constexpr int kAckSilenceMs = 2000;
constexpr int kFormat2SilenceMs = 500;
constexpr int kFormat4SilenceMs = 2000;
constexpr size_t kReadRoom = 200;

const char* const kTrackDataCaption = "Read GPS track data";
const char* const kWaypointsCaption = "Read GPS waypoints";
const char* const kParsingCaption = "Parsing track log data";
const char* const kSettingsCaption = "Set Flymaster data";

const TrackResultWords kFlymasterTrackWords{TRACK_SOURCE_FLYMASTER, 1, 1, 1};

using SteadyClock = std::chrono::steady_clock;

std::string with_number(std::string_view pattern, long long a, long long b = 0, long long c = 0) {
  return format_percent_template(pattern, a, b, c);
}

int write_text(GpsJob& job, std::string_view text) {
  return port_write_text(job, text);
}

void send_answer(GpsJob& job, uint8_t answer) {
  port_write_bytes(job, &answer, 1);
}

// Collects a sentence that must begin with `start`: a byte that does not
// fit restarts the match; after the start the characters up to CR are kept
// (at most `limit` in all), what follows CR up to LF is dropped, and LF ends
// the sentence.
class SentenceCollector {
 public:
  SentenceCollector(std::string start, size_t limit) : start_(std::move(start)), limit_(limit) {}
  // True when `line()` holds a complete sentence.
  bool byte(uint8_t value) {
    char c = static_cast<char>(value);
    if (matched_ < start_.size()) {
      if (c == start_[matched_]) {
        line_.push_back(c);
        ++matched_;
      } else {
        line_.clear();
        matched_ = 0;
        if (c == start_[0]) {
          line_.push_back(c);
          matched_ = 1;
        }
      }
      return false;
    }
    if (c == '\n') {
      complete_ = line_;
      line_.clear();
      matched_ = 0;
      after_cr_ = false;
      return true;
    }
    if (after_cr_) return false;
    if (c == '\r') {
      after_cr_ = true;
      return false;
    }
    if (line_.size() < limit_) line_.push_back(c);
    return false;
  }
  const std::string& line() const { return complete_; }

 private:
  std::string start_;
  size_t limit_;
  size_t matched_ = 0;
  bool after_cr_ = false;
  std::string line_;
  std::string complete_;
};

// Progress of a point stored in a generation-0 download.
void packet_point_progress(GpsJob& job, const TrackPoint& point, int count) {
  if (count == 1) {
    job.progress_first_time = point.time.seconds;
    job.progress_start_tick = tick_count_ms();
  }
  driver_notify_position(point);
  if (count % 200 == 0) {
    int seconds = download_time_remaining(job);
    gps_job_show_status(job,
                        with_number("Track position % (%m %s)", count, seconds / 60, seconds % 60));
    driver_notify_text(with_number("Progress %/?", count));
  }
}

bool power_off_wanted() {
  if (CommandLine) return CommandLine->power_off != 0;
  // The menu may switch it while the download runs.
  return std::atomic_ref<uint32_t>(FlymasterPwrOff).load() != 0;
}

// Receives a whole log into `buffer` within a silence window. 0 / -1 after its message.
int receive_log(GpsJob& job, std::vector<uint8_t>& buffer, int silence_ms) {
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = silence_ms;
  window.chunk = kReadRoom;
  bool full = false;
  ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
    buffer.push_back(byte);
    // Fewer than 200 bytes of room before the next read.
    if (kFlymasterReceiveBufferSize - buffer.size() < kReadRoom) {
      full = true;
      return true;
    }
    return false;
  });
  if (full) return driver_fail(job, "E203 Allocated buffer full", kReadTrackLogCaption);
  switch (end) {
    case ReadEnd::kWindowEnded:
      return 0;
    case ReadEnd::kPortError:
      return driver_fail(job, "E204 COM port read error", kReadTrackLogCaption);
    case ReadEnd::kAborted:
    case ReadEnd::kStopped:
      break;
  }
  return -1;
}

// The receive buffer of a block log, allocated before the request.
bool allocate_log_buffer(GpsJob& job, std::vector<uint8_t>& buffer) {
  try {
    buffer.clear();
    buffer.reserve(kFlymasterReceiveBufferSize);
  } catch (const std::bad_alloc&) {
    driver_fail(job, "E201 Track log memory allocation", kReadTrackLogCaption);
    return false;
  }
  return true;
}

void start_track_progress(GpsJob& job, int index) {
  gps_job_show_status(job, with_number("Requesting track log %", index + 1));
  job.progress_duration = job.track_duration[static_cast<size_t>(index)];
  job.progress_total = 0;
}

}  // namespace

// ---- Product data ----------------------------------------------------------------------

int flymaster_product_data(GpsJob& job, FlymasterDeviceState& state, bool quiet) {
  gps_job_show_product(job, "");
  SteadyClock::time_point attempt_start;
  const int new_protocol = job.variant == 1 ? 1 : 0;
  ProductDataLoop loop;
  loop.baud_rate = kBaudRate;
  loop.xon_xoff = false;
  loop.window_ms = kIdentityAnswerMs;
  loop.pause_after_ms = 200;
  loop.quiet_when_exhausted = quiet;
  loop.send_request = [&](GpsJob& j) {
    attempt_start = SteadyClock::now();
    j.read_pending.clear();
    std::string_view request =
        new_protocol ? kFlymasterIdentityRequest : kFlymasterOldIdentityRequest;
    if (write_text(j, request) == 0) return 0;
    return driver_fail(j, kComPortWriteError, kRequestingProductDataCaption);
  };
  loop.read_reply = [&](GpsJob& j, int window_ms) {
    // Bytes before the first '$' are skipped; the '$' is not kept; CR is
    // dropped; LF ends the line (at most 80 characters).
    std::string line;
    bool started = false;
    ReadWindow window;
    window.kind = WindowKind::kAnswer;
    window.window_ms = window_ms;
    ReadEnd end = driver_read_loop(j, window, [&](uint8_t byte) {
      if (!started) {
        started = byte == '$';
        return false;
      }
      if (byte == '\n') return true;
      if (byte != '\r' && line.size() < 80) line.push_back(static_cast<char>(byte));
      return false;
    });
    if (end == ReadEnd::kAborted) return ReplyState::kAborted;
    if (end == ReadEnd::kPortError) {
      gps_job_error_box(j, kComPortReadError, kReadingProductDataCaption);
      return ReplyState::kPortError;
    }
    if (end == ReadEnd::kStopped && flymaster_parse_product_data(line, new_protocol, state) == 0) {
      return ReplyState::kValid;
    }
    // Attempts stay at least 2000 ms apart.
    auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - attempt_start)
            .count();
    if (spent < kIdentityAttemptMs) gps_job_pause(j, static_cast<int>(kIdentityAttemptMs - spent));
    return ReplyState::kNone;
  };
  loop.on_success = [&](GpsJob& j) {
    driver_set_instrument(j, state.instrument_model, j.instrument_identity,
                          state.instrument_product_line);
    gps_job_show_product(j, state.summary);
  };
  return driver_product_data_loop(job, loop);
}

// ---- Track list ------------------------------------------------------------------------

int flymaster_read_track_list(GpsJob& job) {
  gps_job_show_status(job, "Requesting track list");
  if (write_text(job, kFlymasterTrackListRequest) != 0) {
    return driver_fail(job, "E500 COM port write error", kTrackDataCaption);
  }
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = kTrackListSilenceMs;
  std::string line;
  bool in_line = false, after_cr = false;
  std::string error;
  ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
    char c = static_cast<char>(byte);
    if (c == '$') {
      line = "$";
      in_line = true;
      after_cr = false;
      return false;
    }
    if (!in_line) return false;
    if (c == '\n') {
      in_line = false;
      FlymasterTrackListEntry entry;
      int r = flymaster_parse_track_list_line(line, entry, error);
      if (r < 0) return true;
      if (r == 0) {
        job.track_start_time[static_cast<size_t>(entry.index)] = entry.start_time;
        job.track_duration[static_cast<size_t>(entry.index)] = entry.duration;
      }
      return false;
    }
    if (after_cr) return false;
    if (c == '\r') {
      after_cr = true;
    } else if (line.size() < 79) {
      line.push_back(c);
    }
    return false;
  });
  if (!error.empty()) return driver_fail(job, error, kTrackDataCaption);
  if (end == ReadEnd::kPortError)
    return driver_fail(job, "E503 COM port read error", kTrackDataCaption);
  if (end == ReadEnd::kAborted) return -1;
  int tracks = 0;
  for (uint32_t start : job.track_start_time) tracks += start != 0 ? 1 : 0;
  gps_job_show_status(job, with_number("% tracks in track list found", tracks));
  return tracks > 0 ? 0 : -1;
}

// ---- Generation 0 ----------------------------------------------------------------------

int flymaster_read_track_packets(GpsJob& job, FlymasterDeviceState& state) {
  TrackJoiner joiner;
  int chosen = 0;
  for (int i = 0; i < kTrackListSlots; ++i) {
    if (!track_selected(job, i)) continue;
    ++chosen;
    start_track_progress(job, i);
    if (write_text(job, flymaster_track_packets_request(
                            job.track_start_time[static_cast<size_t>(i)])) != 0) {
      return driver_fail(job, "E202 COM port write error", kReadTrackLogCaption);
    }
    FlymasterPacketReader reader;
    FlymasterPacketTrack track;
    try {
      track.points().reserve(1000);
    } catch (const std::bad_alloc&) {
      return driver_fail(job, "E201 Track log memory allocation", kReadTrackLogCaption);
    }
    std::string error;
    bool ended = false;
    ReadWindow window;
    window.kind = WindowKind::kSilence;
    window.window_ms = FlymasterPacketWindowMs.load();
    ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
      int r = reader.byte(byte);
      if (r == 1) return false;
      if (r < 0) {
        send_answer(job, kFlymasterAnswerBadChecksum);
        error = "E205 Bad checksum in data block";
        return true;
      }
      size_t before = track.points().size();
      int result = track.packet(reader.id(), reader.data(), reader.size());
      if (result < 0) {
        send_answer(job, kFlymasterAnswerGiveUp);
        error = track.error();
        return true;
      }
      for (size_t n = before; n < track.points().size(); ++n) {
        packet_point_progress(job, track.points()[n], static_cast<int>(n + 1));
      }
      if (result == 1) {
        ended = true;
        return true;
      }
      send_answer(job, kFlymasterAnswerGood);
      return false;
    });
    if (!error.empty()) return driver_fail(job, error, kReadTrackLogCaption);
    if (!ended) {
      switch (end) {
        case ReadEnd::kWindowEnded:
          gps_job_show_status(job, "Timeout receiving data");
          send_answer(job, kFlymasterAnswerGiveUp);
          return driver_fail(job, "E203 Timeout receiving data", kReadTrackLogCaption);
        case ReadEnd::kAborted:
          send_answer(job, kFlymasterAnswerGiveUp);
          return -1;
        case ReadEnd::kPortError:
          return driver_fail(job, "E204 COM port read error", kReadTrackLogCaption);
        case ReadEnd::kStopped:
          break;
      }
      return -1;
    }
    state.flight_info_serial = track.serial();
    job.instrument_identity = utf8_cut(track.identity(), kInstrumentIdentityLength);
    driver_points_received(job, static_cast<int>(track.points().size()));
    if (joiner.add(std::move(track.points())) != 0) {
      return driver_fail(job, joiner.error(), kReadTrackLogCaption);
    }
  }
  if (chosen == 0) return -1;
  TrackLog joined = joiner.take();
  driver_points_received(job, static_cast<int>(joined.size()));
  job.count = static_cast<int32_t>(joined.size());
  job.data = std::move(joined);
  if (power_off_wanted()) write_text(job, kFlymasterPowerOffRequest);
  return 0;
}

// ---- Generation 1 ----------------------------------------------------------------------

int flymaster_read_track_format2(GpsJob& job) {
  gps_job_pause(job, 500);
  TrackJoiner joiner;
  std::vector<uint8_t> buffer;
  for (int i = 0; i < kTrackListSlots; ++i) {
    if (!track_selected(job, i)) continue;
    if (!allocate_log_buffer(job, buffer)) return -1;
    start_track_progress(job, i);
    if (write_text(job, flymaster_track_blocks_request(job.track_start_time[static_cast<size_t>(i)],
                                                       2)) != 0) {
      return driver_fail(job, "E202 COM port write error", kReadTrackLogCaption);
    }
    if (receive_log(job, buffer, kFormat2SilenceMs) != 0) return -1;
    TrackLog points;
    std::unique_ptr<TaskDeclaration> task;
    std::string error;
    if (flymaster_parse_format2_log(buffer.data(), buffer.size(), timestamp_now().seconds, points,
                                    task, error) != 0) {
      // This track is dropped; the others still come.
      if (!error.empty()) gps_job_error_box(job, error, kParsingCaption);
      continue;
    }
    // The first task found stays.
    if (task && !job.task) job.task = std::move(task);
    if (joiner.add(std::move(points)) != 0) {
      return driver_fail(job, joiner.error(), kReadTrackLogCaption);
    }
  }
  TrackLog joined = joiner.take();
  driver_points_received(job, static_cast<int>(joined.size()));
  // A download in which every track failed has failed.
  if (joined.empty()) return -1;
  job.count = static_cast<int32_t>(joined.size());
  job.data = std::move(joined);
  return 0;
}

// ---- Generation 2 ----------------------------------------------------------------------

int flymaster_read_track_format4(GpsJob& job, const FlymasterDeviceState& state) {
  gps_job_pause(job, 500);
  int index = -1;
  for (int i = 0; i < kTrackListSlots && index < 0; ++i) {
    if (track_selected(job, i)) index = i;
  }
  if (index < 0) return -1;
  std::vector<uint8_t> buffer;
  if (!allocate_log_buffer(job, buffer)) return -1;
  start_track_progress(job, index);
  if (write_text(job, flymaster_track_blocks_request(
                          job.track_start_time[static_cast<size_t>(index)], 4)) != 0) {
    return driver_fail(job, "E202 COM port write error", kReadTrackLogCaption);
  }
  if (receive_log(job, buffer, kFormat4SilenceMs) != 0) return -1;
  std::string text, error;
  if (flymaster_format4_to_igc(buffer.data(), buffer.size(), state.serial_number, text, error) !=
      0) {
    return driver_fail(job, error, kParsingCaption);
  }
  TrackLog points;
  std::string serial, maker, igc_error;
  igc_read_buffer(text.data(), text.size(), points, serial, maker, igc_error, 100);
  if (points.empty()) return driver_fail(job, igc_error, "Decode IGC data");
  driver_points_received(job, static_cast<int>(points.size()));
  job.count = static_cast<int32_t>(points.size());
  job.data = std::move(points);
  // The rebuilt text carries the instrument's signature: it is kept to be
  // saved as it is.
  RawIgcBuffer raw;
  raw.append(text);
  raw.keep_in_job(job, 1, true);
  return 0;
}

// ---- Waypoints -------------------------------------------------------------------------

int flymaster_read_waypoints(GpsJob& job, int check_mode) {
  const uint32_t download_time = timestamp_now().seconds;
  WaypointArray waypoints;
  if (!check_mode) {
    try {
      waypoints.reserve(20);
    } catch (const std::bad_alloc&) {
      return driver_fail(job, "E300 Waypoint memory allocation", kWaypointsCaption);
    }
  }
  gps_job_show_status(job, "Requesting waypoints");
  if (write_text(job, kFlymasterWaypointListRequest) != 0) {
    return driver_fail(job, "E304 COM port write error", kWaypointsCaption);
  }
  SentenceCollector collector("$PFMWPL,", 199);
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = kWaypointSilenceMs;
  int format_error = 0;
  ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) {
    if (!collector.byte(byte)) return false;
    Waypoint waypoint;
    GeoRad position;
    int r = flymaster_parse_waypoint(collector.line(), download_time, waypoint, position);
    if (r != 0) {
      format_error = r;
      return true;
    }
    if (check_mode) {
      // This family names its pilot-ID waypoints in the name field.
      driver_notify_pilot_id(job, waypoint.name, position);
      return false;
    }
    waypoints.push_back(std::move(waypoint));
    if (waypoints.size() == 1) gps_job_show_status(job, "Receiving waypoints");
    driver_notify_waypoint_count(static_cast<int>(waypoints.size()));
    return false;
  });
  if (format_error != 0) {
    return driver_fail(job, driver_format_error_text("E302", format_error), kWaypointsCaption);
  }
  if (end == ReadEnd::kPortError)
    return driver_fail(job, "E301 COM port read error", kWaypointsCaption);
  if (end == ReadEnd::kAborted) return -1;
  if (check_mode) return 0;
  driver_waypoints_received(job, static_cast<int>(waypoints.size()));
  if (waypoints.empty()) return -1;
  job.count = static_cast<int32_t>(waypoints.size());
  job.data = std::move(waypoints);
  return 0;
}

int flymaster_read_waypoint_ack(GpsJob& job, const FlymasterDeviceState& state,
                                const std::string& name_sent) {
  SentenceCollector collector("$PFMWPR,", 49);
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = kAckSilenceMs;
  ReadEnd end = driver_read_loop(job, window, [&](uint8_t byte) { return collector.byte(byte); });
  switch (end) {
    case ReadEnd::kStopped:
      return -flymaster_parse_waypoint_ack(collector.line(), state.firmware, name_sent);
    case ReadEnd::kPortError:
      return -1;
    case ReadEnd::kWindowEnded:
    case ReadEnd::kAborted:
      break;
  }
  return -2;
}

int flymaster_upload_waypoints(GpsJob& job, const FlymasterDeviceState& state) {
  const WaypointArray* list = std::any_cast<WaypointArray>(&job.data);
  const int total = list ? static_cast<int>(list->size()) : 0;
  int sent = 0, errors = 0, first_type = 0;
  for (int n = 0; n < total; ++n) {
    if (job.abort_requested) {
      gps_job_show_status(job, with_number("% waypoints sent", sent));
      return -1;
    }
    std::string name;
    std::string sentence = flymaster_waypoint_sentence((*list)[static_cast<size_t>(n)], name);
    if (write_text(job, sentence) != 0) {
      gps_job_show_status(job, with_number("% waypoints sent", sent));
      return -1;
    }
    gps_job_show_status(job, with_number("Waypoint % sent", n + 1));
    driver_notify_text(with_number("Sent wpt %/%", n + 1, total));
    int ack = flymaster_read_waypoint_ack(job, state, name);
    if (ack == -1) {
      return driver_fail(
          job, with_number("% waypoints sent, % errors, COM port read error", sent, errors),
          "Waypoint upload error");
    }
    if (ack == -2) {
      return driver_fail(job,
                         with_number("% waypoints sent, % errors, response timeout", sent, errors),
                         "Waypoint upload error");
    }
    if (ack > 0) {
      if (errors == 0) first_type = ack;
      ++errors;
    }
    ++sent;
    gps_job_pause(job, 100);
  }
  if (errors > 0) {
    return driver_fail(job,
                       with_number("% waypoints sent, % errors, first error was type %", total,
                                   errors, first_type),
                       "Waypoint upload response error");
  }
  gps_job_show_status(job, with_number("% waypoints sent", total));
  return 0;
}

// ---- The worker procedures -------------------------------------------------------------

void flymaster_download_track_log_thread(GpsJob& job) {
  FlymasterDeviceState state;
  int result = flymaster_product_data(job, state);
  const bool have_product = result == 0;
  if (result == 0) {
    result = driver_competition_check(job, CompetitionCheck::kReadWaypoints,
                                      [](GpsJob& j) { return flymaster_read_waypoints(j, 1); });
  }
  if (result == 0) result = flymaster_read_track_list(job);
  if (result == 0) result = track_choose(job);
  if (result == 0) {
    switch (state.generation) {
      case FLYMASTER_GEN_PACKETS:
        result = flymaster_read_track_packets(job, state);
        break;
      case FLYMASTER_GEN_FORMAT2:
        result = flymaster_read_track_format2(job);
        break;
      case FLYMASTER_GEN_FORMAT4:
        result = flymaster_read_track_format4(job, state);
        break;
    }
  }
  if (have_product) {
    uint32_t serial = state.flight_info_serial != 0 ? state.flight_info_serial
                                                    : static_cast<uint32_t>(state.serial_number);
    job.instrument_product_line = utf8_cut(job.instrument_model + ": " + std::to_string(serial),
                                           kInstrumentProductLineLength);
  }
  driver_finish(job, result, kFlymasterTrackWords);
}

void flymaster_download_flight_list_thread(GpsJob& job) {
  FlymasterDeviceState state;
  int result = flymaster_product_data(job, state);
  if (result == 0) result = flymaster_read_track_list(job);
  if (result == 0) result = flightlist_deliver(job);
  job.track_source = TRACK_SOURCE_FLYMASTER;
  driver_finish(job, result);
}

void flymaster_download_waypoints_thread(GpsJob& job) {
  FlymasterDeviceState state;
  int result = flymaster_product_data(job, state);
  if (result == 0) result = flymaster_read_waypoints(job, 0);
  driver_finish(job, result);
}

void flymaster_upload_waypoints_thread(GpsJob& job) {
  FlymasterDeviceState state;
  int result = flymaster_product_data(job, state);
  if (result == 0) result = flymaster_upload_waypoints(job, state);
  driver_finish(job, result);
}

void flymaster_write_settings_thread(GpsJob& job) {
  // The record as it was when the job started.
  const FlymasterSettingsRecord settings = flymaster_settings();
  FlymasterDeviceState state;
  // The current identity request first, then the older one. An instrument
  // that answers only the second is no error: the one box comes when
  // neither was answered.
  job.variant = 1;
  int result = flymaster_product_data(job, state, /*quiet=*/true);
  if (result != 0 && !job.abort_requested) {
    job.port.reset();
    job.variant = 0;
    result = flymaster_product_data(job, state, /*quiet=*/true);
    if (result != 0) gps_job_error_box(job, "Could not get product data", kSettingsCaption);
  }
  if (result == 0) {
    // Nothing is written unless the instrument identified itself with a valid reply.
    std::string sentence, error, caption;
    int built = flymaster_settings_sentence(settings, state.model, sentence, error, caption);
    if (built == -1) gps_job_error_box(job, error, caption);
    result = built;
    if (result == 0 && write_text(job, sentence) != 0) {
      result = driver_fail(job, "E401 COM port write error", kSettingsCaption);
    }
    if (result == 0) gps_job_pause(job, 500);
  }
  gps_job_show_status(job, result == 0 ? "Data sent" : "");
  driver_finish(job, result < 0 ? -1 : 0);
}

int flymaster_ids_write_start(void* owner_window, const char* pilot_name, int32_t comp_id,
                              int32_t civl_id, GpsJobCallback on_complete) {
  FlymasterSettingsRecord settings = flymaster_settings();
  if (!flymaster_id_text(comp_id, settings.comp_number) ||
      !flymaster_id_text(civl_id, settings.civl_id)) {
    msg_error(owner_window, "ID too long (at most 7 digits)", "Set Flymaster IDs");
    return -1;
  }
  settings.pilot_name = pilot_name ? utf8_cut(pilot_name, kFlymasterPilotNameLength) : "";
  settings.mode = FLYMASTER_SETTINGS_IDS;
  flymaster_settings_set(settings);
  return gps_job_start(owner_window, JOB_WRITE_SETTINGS, PROTOCOL_FLYMASTER, 0,
                       std::move(on_complete), {}, 0);
}

namespace {

const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_FLYMASTER, &flymaster_download_track_log_thread},
    {JOB_DOWNLOAD_FLIGHT_LIST, PROTOCOL_FLYMASTER, &flymaster_download_flight_list_thread},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_FLYMASTER, &flymaster_download_waypoints_thread},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_FLYMASTER, &flymaster_upload_waypoints_thread},
    {JOB_WRITE_SETTINGS, PROTOCOL_FLYMASTER, &flymaster_write_settings_thread},
};

}  // namespace

}  // namespace kestrix
