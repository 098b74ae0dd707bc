#include "drivers/garmin/garmin_serial.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <new>

#include "core/encoding.h"
#include "core/program_state.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "device/serial_port.h"
#include "drivers/driver_frame.h"
#include "drivers/garmin/garmin_jobs.h"
#include "drivers/garmin/garmin_link.h"

namespace kestrix {

std::atomic<int> GarminPowerOffAfterTransfer{0};
std::atomic<int> GarminSerialAnswerWindowMs{5000};

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kProductWindowMs = 2000;
// A unit that keeps sending other packets in place of its Protocol_Array is
// taken as one that sends none.
constexpr int kMaxSkippedCapabilityPackets = 64;

std::string fmt(const char* pattern, long long a, long long b = 0, long long c = 0,
                long long d = 0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

// Elapsed seconds and milliseconds since a tick.
void elapsed_since(uint32_t start_tick, long long& seconds, long long& milliseconds) {
  uint32_t ms = tick_count_ms() - start_tick;
  seconds = ms / 1000;
  milliseconds = ms % 1000;
}

// One step of a transfer: its caption, and whether a failure must tell the
// unit to stop sending.
class Step {
 public:
  Step(GpsJob& job, GarminWork& work, const char* caption)
      : job_(job), work_(work), caption_(caption) {}

  // The box, then Command_Data 0 when asked; always -1.
  int fail(const std::string& text, bool send_abort) {
    gps_job_error_box(job_, text, caption_);
    if (send_abort) garmin_serial_send_abort_transfer(job_, work_);
    return -1;
  }
  // An abort request: Command_Data 0, no box; -1.
  int aborted() {
    garmin_serial_send_abort_transfer(job_, work_);
    return -1;
  }
  // Sends work.send; a failed write is the step's failure.
  bool send(bool send_abort, int* result) {
    if (garmin_serial_send(job_, work_) == 0) return true;
    *result = fail(kComPortWriteError, send_abort);
    return false;
  }
  // Receives and answers the three failures of a receive with the texts
  // "<code> Timeout while waiting for <what>" and "<code> COM port error
  // while waiting for <what>". True with a packet in work.receive.
  // A packet identical to the one just taken is the unit sending it again
  // because our Ack did not reach it: it is acknowledged again and not taken
  // twice (a bounded number of times in a row).
  bool receive(const char* code, const char* timeout_what, const char* port_what, bool send_abort,
               int* result) {
    int r = garmin_serial_receive(job_, work_, GarminSerialAnswerWindowMs.load());
    for (int repeats = 0; r == 0 && taken_ && same_packet(work_.receive, last_taken_); ++repeats) {
      if (repeats == kMaxRepeatedPackets) {
        r = -1;
        break;
      }
      garmin_make_ack(work_, work_.receive.id);
      if (!send(send_abort, result)) return false;
      r = garmin_serial_receive(job_, work_, GarminSerialAnswerWindowMs.load());
    }
    if (r == 0) return true;
    if (r == -3) {
      *result = aborted();
    } else if (r == -1) {
      *result = fail(std::string(code) + " Timeout while waiting for " + timeout_what, send_abort);
    } else {
      *result =
          fail(std::string(code) + " COM port error while waiting for " + port_what, send_abort);
    }
    return false;
  }
  // Expects an Ack of `id` ("<code> Bad acknowledge packet type or format").
  bool expect_ack(uint32_t id, const char* code, const char* bad_code, bool send_abort,
                  bool abort_after_bad, int* result) {
    if (!receive(code, "ack. packet", "ack. packet", send_abort, result)) return false;
    const GarminPacket& p = work_.receive;
    if (p.id == GARMIN_ACK && p.size >= 2 && garmin_u16(p, 0) == id) return true;
    *result =
        fail(std::string(bad_code) + " Bad acknowledge packet type or format", abort_after_bad);
    return false;
  }
  // Acknowledges the packet in work.receive, which is then the one taken.
  bool ack(uint32_t id, bool send_abort, int* result) {
    last_taken_ = work_.receive;
    taken_ = true;
    garmin_make_ack(work_, id);
    return send(send_abort, result);
  }
  // The start of every download: `command`, the unit's acknowledgement of
  // Command_Data and its record count, acknowledged. `codes` name the four
  // stages (the acknowledgement's receive and format, the count's receive
  // and format). True with the count in *count.
  bool start_download(uint16_t command, const std::array<const char*, 4>& codes,
                      const char* ack_what, int* count, int* result) {
    garmin_make_command(work_, command);
    if (!send(true, result)) return false;
    if (!receive(codes[0], ack_what, ack_what, true, result)) return false;
    const GarminPacket& reply = work_.receive;
    if (!(reply.id == GARMIN_ACK && reply.size >= 2 &&
          garmin_u16(reply, 0) == GARMIN_COMMAND_DATA)) {
      *result = fail(std::string(codes[1]) + " Bad acknowledge packet type or format", true);
      return false;
    }
    if (!receive(codes[2], "record count packet", "count packet", true, result)) return false;
    if (work_.receive.id != GARMIN_RECORDS || work_.receive.size < 2) {
      *result = fail(std::string(codes[3]) + " Bad record count packet", true);
      return false;
    }
    *count = garmin_u16(work_.receive, 0);
    return ack(GARMIN_RECORDS, true, result);
  }

 private:
  static constexpr int kMaxRepeatedPackets = 8;

  static bool same_packet(const GarminPacket& a, const GarminPacket& b) {
    // The receiver clears the data behind each packet's size.
    return a.id == b.id && a.size == b.size && a.data == b.data;
  }

  GpsJob& job_;
  GarminWork& work_;
  const char* caption_;
  GarminPacket last_taken_;
  bool taken_ = false;
};

}  // namespace

// ---- Sending and receiving ------------------------------------------------------------

int garmin_serial_send(GpsJob& job, GarminWork& work) {
  std::vector<uint8_t> frame = garmin_frame_encode(work.send);
  return port_write_bytes(job, frame.data(), frame.size()) == 0 ? 0 : -1;
}

void garmin_serial_send_abort_transfer(GpsJob& job, GarminWork& work) {
  garmin_make_command(work, GARMIN_CMND_ABORT_TRANSFER);
  garmin_serial_send(job, work);
}

void garmin_serial_send_power_off(GpsJob& job, GarminWork& work) {
  garmin_make_command(work, GARMIN_CMND_TURN_OFF_PWR);
  garmin_serial_send(job, work);
}

int garmin_serial_receive(GpsJob& job, GarminWork& work, int window_ms) {
  // The frame's read loop: bytes after a complete packet wait in the job for
  // the next call, and every byte reaches the debug buffer.
  ReadWindow window;
  window.kind = WindowKind::kAnswer;
  window.window_ms = window_ms;
  window.chunk = 100;
  // A frame with a bad checksum is answered with a Nak: a unit may send the
  // packet again only then.
  const auto on_byte = [&](uint8_t byte) {
    const int r = garmin_serial_rx_byte(work, byte);
    if (r == kGarminRxBadChecksum) {
      const std::vector<uint8_t> nak = garmin_nak_frame(work.receive.id);
      port_write_bytes(job, nak.data(), nak.size());
    }
    return r == 0;
  };
  switch (driver_read_loop(job, window, on_byte)) {
    case ReadEnd::kStopped:
      return 0;
    case ReadEnd::kWindowEnded:
      return -1;
    case ReadEnd::kPortError:
      job.read_pending.clear();
      return -2;
    case ReadEnd::kAborted:
      break;
  }
  return -3;
}

// ---- Product data --------------------------------------------------------------------------

int garmin_serial_product_data(GpsJob& job, GarminWork& work) {
  gps_job_show_product(job, "");
  ProductDataLoop loop;
  loop.baud_rate = 9600;
  loop.xon_xoff = false;
  loop.window_ms = kProductWindowMs;
  loop.send_request = [&](GpsJob& j) {
    garmin_serial_rx_reset(work);
    j.read_pending.clear();
    work.send = GarminPacket{};
    work.send.id = GARMIN_PRODUCT_RQST;
    if (garmin_serial_send(j, work) == 0) return 0;
    gps_job_error_box(j, kComPortWriteError, kRequestingProductDataCaption);
    return -1;
  };
  loop.read_reply = [&](GpsJob& j, int window) {
    int r = garmin_serial_receive(j, work, window);
    const GarminPacket& p = work.receive;
    if (r == 0 && p.id == GARMIN_ACK && p.size >= 2 && garmin_u16(p, 0) == GARMIN_PRODUCT_RQST) {
      r = garmin_serial_receive(j, work, window);  // the Product_Data follows its Ack
    }
    if (r == -3) {
      driver_abort_poll(j);
      return ReplyState::kAborted;
    }
    if (r == -2) {
      gps_job_error_box(j, kComPortReadError, kRequestingProductDataCaption);
      return ReplyState::kPortError;
    }
    if (r == 0 && p.id == GARMIN_PRODUCT_DATA && p.size > 4) return ReplyState::kValid;
    return ReplyState::kNone;
  };
  loop.on_success = [&](GpsJob& j) {
    const GarminPacket& p = work.receive;
    size_t end = 4;
    while (end < p.size && p.data[end] != 0) ++end;
    std::string description = file_text_to_utf8(
        std::string_view(reinterpret_cast<const char*>(p.data.data() + 4), end - 4));
    description = utf8_cut(description, kInstrumentIdentityLength);
    driver_set_instrument(j, "Garmin", description, "Garmin: " + description);
    gps_job_show_product(j, description);
  };
  if (driver_product_data_loop(job, loop) != 0) return -1;

  const uint16_t product_id = garmin_u16(work.receive, 0);
  const uint16_t software = garmin_u16(work.receive, 2);
  work.protocols = GarminProtocols{};
  Step step(job, work, kRequestingProductDataCaption);
  int result = -1;
  if (!step.ack(GARMIN_PRODUCT_DATA, false, &result)) return result;
  std::string error;
  for (int skipped = 0;; ++skipped) {
    int r = skipped < kMaxSkippedCapabilityPackets
                ? garmin_serial_receive(job, work, GarminSerialAnswerWindowMs.load())
                : -1;
    if (r == -3) {
      driver_abort_poll(job);
      return -1;
    }
    if (r == -2) {
      return step.fail("COM port error while waiting for protocol capability packet", false);
    }
    if (r == -1) {
      const GarminProductEntry* entry = garmin_product_lookup(product_id, software);
      if (entry == nullptr) return step.fail("GPS product ID not supported", false);
      work.protocols = *entry;
      break;
    }
    if (work.receive.id == GARMIN_PROTOCOL_ARRAY) {
      work.protocols.product_id = product_id;
      work.protocols.software_version_low = software;
      work.protocols.software_version_high = software;
      if (work.receive.size % 3 != 0) return step.fail("Bad protocol data packet", false);
      if (garmin_parse_protocol_array(work, work.receive.size / 3) != 0) {
        return step.fail("Bad protocol tag character", false);
      }
      if (!step.ack(GARMIN_PROTOCOL_ARRAY, false, &result)) return result;
      break;
    }
    // Ext_Product_Data and the like.
    if (!step.ack(work.receive.id, false, &result)) return result;
  }
  if (garmin_check_protocols(work, error) != 0) {
    gps_job_error_box(job, error, kGarminProductDataCheckCaption);
    return -1;
  }
  return 0;
}

// ---- Track download ------------------------------------------------------------------------

int garmin_serial_read_track(GpsJob& job, GarminWork& work) {
  Step step(job, work, kReadTrackLogCaption);
  int result = -1;
  if (work.protocols.track == 0) return step.fail("E212 No track log protocol defined", false);
  gps_job_show_status(job, "Requesting track log download");
  int count = 0;
  if (!step.start_download(GARMIN_CMND_TRANSFER_TRK, {"E200", "E201", "E202", "E203"},
                           "data packet", &count, &result)) {
    return result;
  }
  const uint32_t start_tick = tick_count_ms();
  TrackLog track;
  if (count > 0) {
    try {
      track.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      return step.fail("E204 Track log memory allocation", true);
    }
    job.progress_start_tick = start_tick;
    job.progress_total = count;
  }
  for (int n = 1; n <= count; ++n) {
    if (!step.receive("E205", "log data packet", "log data packet", true, &result)) return result;
    if (job.abort_requested) return step.aborted();
    const GarminPacket& p = work.receive;
    if (p.id == GARMIN_TRK_DATA) {
      TrackPoint point;
      if (garmin_decode_track_point(work, point) != 0) {
        return step.fail("E206 Packet type/length mismatch", true);
      }
      point.time.seconds = garmin_track_time_shift(point.time.seconds);
      if (track.empty()) point.flags |= TRACK_POINT_SEGMENT_START;
      track.push_back(point);
      driver_notify_position(point);
      if (!step.ack(GARMIN_TRK_DATA, true, &result)) return result;
    } else if (p.id == GARMIN_TRK_HDR) {
      if (work.protocols.track == 300) return step.fail("E208 Packet type/protocol mismatch", true);
      if (!step.ack(GARMIN_TRK_HDR, true, &result)) return result;
    } else {
      return step.fail("E209 Bad data packet", true);
    }
    if (n % 5 == 0) {
      long long elapsed = tick_count_ms() - start_tick;
      long long remaining = elapsed * (count - n) / n / 1000;
      gps_job_show_status(job, fmt("Track position %lld of %lld (%lldm %llds)", n, count,
                                   remaining / 60, remaining % 60));
    }
    driver_notify_track_progress(n, count);
  }
  if (!step.receive("E211", "transfer complete packet", "transfer complete packet", true,
                    &result)) {
    return result;
  }
  if (work.receive.id != GARMIN_XFER_CMPLT || work.receive.size < 2) {
    return step.fail("E210 Bad transfer complete packet type or format", true);
  }
  if (!step.ack(GARMIN_XFER_CMPLT, true, &result)) return result;
  long long seconds, milliseconds;
  elapsed_since(start_tick, seconds, milliseconds);
  gps_job_show_status(job, fmt("%lld track positions read (%lld.%03lld secs)",
                               static_cast<long long>(track.size()), seconds, milliseconds));
  if (garmin_power_off_wanted(true)) garmin_serial_send_power_off(job, work);
  job.count = static_cast<int32_t>(track.size());
  job.data = std::move(track);
  return 0;
}

// ---- Waypoint download -----------------------------------------------------------------------

int garmin_serial_read_waypoints(GpsJob& job, GarminWork& work, int check_mode) {
  Step step(job, work, "Read GPS waypoints");
  int result = -1;
  if (work.protocols.waypoint == 0)
    return step.fail("E310 No waypoint log protocol defined", false);
  gps_job_show_status(job, "Requesting waypoint download");
  int count = 0;
  if (!step.start_download(GARMIN_CMND_TRANSFER_WPT, {"E300", "E301", "E302", "E303"},
                           "ack. packet", &count, &result)) {
    return result;
  }
  const uint32_t download_time = timestamp_now().seconds;
  const uint32_t start_tick = tick_count_ms();
  WaypointArray waypoints;
  if (!check_mode && count > 0) {
    try {
      waypoints.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      return step.fail("E304 Waypoint memory allocation", true);
    }
  }
  for (int n = 1; n <= count; ++n) {
    if (!step.receive("E305", "wpt. data packet", "wpt. data packet", true, &result)) {
      return result;
    }
    if (job.abort_requested) return step.aborted();
    Waypoint waypoint;
    int decoded = garmin_decode_waypoint(work, waypoint);
    if (decoded == -1) return step.fail("E306 Bad waypoint data packet", true);
    if (decoded == -2) return step.fail("E309 Bad waypoint data packet", true);
    // D110 carries its own time; 0xFFFFFFFF is its "no time".
    if (work.protocols.waypoint_data != 110 || waypoint.time == 0xFFFFFFFFu) {
      waypoint.time = download_time;
    }
    if (check_mode) {
      GeoRad position;
      semicircles_to_radians(waypoint.position, position);
      driver_notify_pilot_id(job, waypoint.id, position);
    } else {
      waypoints.push_back(std::move(waypoint));
    }
    if (!step.ack(GARMIN_WPT_DATA, true, &result)) return result;
    driver_notify_waypoint_count(n);
    if (n % 5 == 0) gps_job_show_status(job, fmt("Waypoint %lld of %lld received", n, count));
  }
  if (!step.receive("E308", "transfer complete packet", "transfer complete packet", true,
                    &result)) {
    return result;
  }
  if (work.receive.id != GARMIN_XFER_CMPLT || work.receive.size < 2) {
    return step.fail("E307 Bad transfer complete packet type or format", true);
  }
  if (!step.ack(GARMIN_XFER_CMPLT, true, &result)) return result;
  if (check_mode) return 0;
  long long seconds, milliseconds;
  elapsed_since(start_tick, seconds, milliseconds);
  gps_job_show_status(job,
                      fmt("%lld of %lld waypoints read (%lld.%03lld secs)",
                          static_cast<long long>(waypoints.size()), count, seconds, milliseconds));
  job.count = static_cast<int32_t>(waypoints.size());
  job.data = std::move(waypoints);
  return 0;
}

// ---- Waypoint upload --------------------------------------------------------------------------

int garmin_serial_upload_waypoints(GpsJob& job, GarminWork& work) {
  const WaypointArray* list = std::any_cast<WaypointArray>(&job.data);
  if (list == nullptr || list->empty()) return 0;
  Step step(job, work, "Upload waypoints");
  int result = -1;
  if (work.protocols.waypoint == 0)
    return step.fail("E406 No waypoint log protocol defined", false);
  // The Records packet counts in 16 bits: a longer list cannot be sent whole.
  if (list->size() > kGarminMaxUploadWaypoints) {
    return step.fail(fmt("E407 Too many waypoints (%lld, at most %lld)",
                         static_cast<long long>(list->size()), kGarminMaxUploadWaypoints),
                     false);
  }
  const int count = static_cast<int>(list->size());
  garmin_make_u16(work, GARMIN_RECORDS, static_cast<uint16_t>(count));
  if (!step.send(true, &result)) return result;
  if (!step.expect_ack(GARMIN_RECORDS, "E400", "E401", true, true, &result)) return result;
  for (int n = 1; n <= count; ++n) {
    if (job.abort_requested) return step.aborted();
    if (n % 5 == 0) gps_job_show_status(job, fmt("Sending waypoint %lld of %lld", n, count));
    garmin_encode_waypoint(work, (*list)[static_cast<size_t>(n - 1)]);
    if (!step.send(true, &result)) return result;
    driver_notify_text(fmt("Sent wpt %lld/%lld", n, count));
    if (!step.expect_ack(GARMIN_WPT_DATA, "E402", "E403", true, true, &result)) return result;
  }
  gps_job_show_status(job, fmt("Waypoint %lld of %lld sent", count, count));
  garmin_make_u16(work, GARMIN_XFER_CMPLT, GARMIN_CMND_TRANSFER_WPT);
  if (!step.send(true, &result)) return result;
  if (!step.expect_ack(GARMIN_XFER_CMPLT, "E404", "E405", true, false, &result)) return result;
  if (garmin_power_off_wanted(true)) garmin_serial_send_power_off(job, work);
  return 0;
}

// ---- Waypoints as a track log ------------------------------------------------------------------

int garmin_serial_upload_track(GpsJob& job, GarminWork& work, int airspace_number,
                               std::string_view name, const WaypointArray& points) {
  const bool ctr = airspace_number != 0;
  Step step(job, work, ctr ? "Upload CTR" : "Upload track log");
  int result = -1;
  if (points.empty()) return 0;
  const GarminProtocols& protocols = work.protocols;
  if (protocols.track == 0) return step.fail("E508 No track log protocol defined", false);
  // The Records packet counts the header too, in 16 bits.
  if (points.size() > kGarminMaxUploadTrackPoints) {
    return step.fail(fmt("E509 Too many track points (%lld, at most %lld)",
                         static_cast<long long>(points.size()), kGarminMaxUploadTrackPoints),
                     false);
  }
  const int count = static_cast<int>(points.size());
  const bool header = garmin_upload_has_track_header(protocols);
  garmin_make_u16(work, GARMIN_RECORDS, static_cast<uint16_t>(header ? count + 1 : count));
  if (!step.send(true, &result)) return result;
  if (!step.expect_ack(GARMIN_RECORDS, "E500", "E501", true, true, &result)) return result;
  if (header) {
    // A301 and A302 both announce one header before the points.
    garmin_make_track_header(work, name.empty() ? std::string_view(points.front().id) : name);
    if (!step.send(true, &result)) return result;
    if (!step.expect_ack(GARMIN_TRK_HDR, "E502", "E503", true, true, &result)) return result;
  }
  for (int n = 1; n <= count; ++n) {
    if (job.abort_requested) return step.aborted();
    if (n % 5 == 0) {
      gps_job_show_status(
          job, ctr ? fmt("CTR %lld: Sending point %lld of %lld", airspace_number, n, count)
                   : fmt("Sending point %lld of %lld", n, count));
    }
    garmin_make_track_point(work, points[static_cast<size_t>(n - 1)].position);
    if (!step.send(true, &result)) return result;
    if (!step.expect_ack(GARMIN_TRK_DATA, "E504", "E505", true, true, &result)) return result;
  }
  gps_job_show_status(job,
                      ctr ? fmt("CTR %lld: Point %lld of %lld sent", airspace_number, count, count)
                          : fmt("Point %lld of %lld sent", count, count));
  garmin_make_u16(work, GARMIN_XFER_CMPLT, GARMIN_CMND_TRANSFER_TRK);
  if (!step.send(true, &result)) return result;
  if (!step.expect_ack(GARMIN_XFER_CMPLT, "E506", "E507", true, false, &result)) return result;
  if (garmin_power_off_wanted(false)) garmin_serial_send_power_off(job, work);
  return 0;
}

// ---- The worker procedures ------------------------------------------------------------------

namespace {

constexpr int kDrainAfterAbortMs = 500;

// Drops whatever the unit sends within `window_ms`.
void drain_input(GpsJob& job, GarminWork& work, int window_ms) {
  const auto until = SteadyClock::now() + std::chrono::milliseconds(window_ms);
  while (SteadyClock::now() < until && !job.abort_requested) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count());
    if (garmin_serial_receive(job, work, std::max(left, 1)) < 0) break;
  }
  job.read_pending.clear();
  garmin_serial_rx_reset(work);
}

class SerialLink : public GarminLink {
 public:
  int product_data(GpsJob& job, GarminWork& work) override {
    return garmin_serial_product_data(job, work);
  }
  int read_track(GpsJob& job, GarminWork& work) override {
    return garmin_serial_read_track(job, work);
  }
  int read_waypoints(GpsJob& job, GarminWork& work, int check_mode) override {
    return garmin_serial_read_waypoints(job, work, check_mode);
  }
  int upload_waypoints(GpsJob& job, GarminWork& work) override {
    return garmin_serial_upload_waypoints(job, work);
  }
  int upload_track(GpsJob& job, GarminWork& work, int airspace_number, std::string_view name,
                   const WaypointArray& points) override {
    return garmin_serial_upload_track(job, work, airspace_number, name, points);
  }
  // The unit acknowledges the abort-transfer command; that Ack must not be
  // taken for the answer to the next airspace's first packet.
  void after_failed_upload(GpsJob& job, GarminWork& work) override {
    drain_input(job, work, kDrainAfterAbortMs);
  }
};

SerialLink serial_link;

}  // namespace

void garmin_serial_download_waypoints_thread(GpsJob& job) {
  garmin_job_download_waypoints(job, serial_link);
}

void garmin_serial_download_track_log_thread(GpsJob& job) {
  garmin_job_download_track_log(job, serial_link);
}

void garmin_serial_upload_waypoints_thread(GpsJob& job) {
  garmin_job_upload_waypoints(job, serial_link);
}

void garmin_serial_upload_waypoints_as_track_log_thread(GpsJob& job) {
  garmin_job_upload_waypoints_as_track_log(job, serial_link);
}

void garmin_serial_upload_ctr_thread(GpsJob& job) {
  garmin_job_upload_ctr(job, serial_link);
}

namespace {

const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_GARMIN_SERIAL, &garmin_serial_download_waypoints_thread},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_SERIAL, &garmin_serial_download_track_log_thread},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_GARMIN_SERIAL, &garmin_serial_upload_waypoints_thread},
    {JOB_UPLOAD_WAYPOINTS_AS_TRACK_LOG, PROTOCOL_GARMIN_SERIAL,
     &garmin_serial_upload_waypoints_as_track_log_thread},
    {JOB_UPLOAD_CTR, PROTOCOL_GARMIN_SERIAL, &garmin_serial_upload_ctr_thread},
};

}  // namespace

}  // namespace kestrix
