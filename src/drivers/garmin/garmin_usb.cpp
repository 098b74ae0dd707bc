#include "drivers/garmin/garmin_usb.h"

#include <algorithm>
#include <any>
#include <chrono>
#include <cstdio>
#include <functional>
#include <new>

#include "core/debug_buffer.h"
#include "core/encoding.h"
#include "core/program_state.h"
#include "core/timebase.h"
#include "device/usb_device.h"
#include "drivers/driver_frame.h"
#include "drivers/garmin/garmin_jobs.h"
#include "drivers/garmin/garmin_link.h"

namespace kestrix {

std::atomic<int> GarminUsbCheckWaypoints{1};
std::atomic<int> GarminUsbInterruptWindowMs{500};
std::atomic<int> GarminUsbBulkWindowMs{3000};
std::atomic<int> GarminUsbSessionWindowMs{10000};

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr size_t kBulkReadSize = 4096;
constexpr int kMaxEmptyTransfers = 50;
constexpr int kBulkOutWindowMs = 500;
// A unit that keeps sending Ext_Product_Data in place of its Protocol_Array
// is taken as one that sends none.
constexpr int kMaxSkippedCapabilityPackets = 64;

std::string fmt(const char* pattern, long long a = 0, long long b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

void debug_text(const char* text) {
  debug_buffer_append_text(text);
}

void debug_hex32(const char* label, uint32_t value) {
  debug_text(label);
  debug_buffer_append_hex32(value);
  debug_text("\r\n");
}

uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The bytes of one transfer as they came in: the first 267 kept, the total counted.
struct Collected {
  std::array<uint8_t, kGarminUsbMaxPacket> bytes{};
  size_t kept = 0;
  size_t total = 0;
  void append(const uint8_t* data, size_t n) {
    size_t room = bytes.size() - kept;
    size_t take = std::min(room, n);
    std::copy(data, data + take, bytes.begin() + static_cast<long>(kept));
    kept += take;
    total += n;
  }
};

// Whatever arrived becomes work.receive; a packet that is short or claims
// more than arrived leaves an empty packet of type 0xFF there, which no
// caller accepts.
void store(GarminWork& work, GarminUsbState& state, const Collected& c) {
  state.received = c.total;
  if (garmin_usb_packet_decode(c.bytes.data(), c.kept, c.total, work.receive) != 0) {
    work.receive = GarminPacket{};
    work.receive.type = 0xFF;
  }
}

}  // namespace

// ---- Packets --------------------------------------------------------------------------

std::vector<uint8_t> garmin_usb_packet_encode(const GarminPacket& packet) {
  const uint32_t size = std::min(packet.size, kGarminMaxDataSize);
  std::vector<uint8_t> out(kGarminUsbHeaderSize + size, 0);
  out[0] = static_cast<uint8_t>(packet.type);
  out[4] = static_cast<uint8_t>(packet.id);
  out[5] = static_cast<uint8_t>(packet.id >> 8);
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(size >> (8 * i));
  std::copy(packet.data.begin(), packet.data.begin() + size, out.begin() + 12);
  return out;
}

int garmin_usb_packet_decode(const uint8_t* bytes, size_t kept, size_t received,
                             GarminPacket& out) {
  kept = std::min({kept, received, kGarminUsbMaxPacket});
  if (kept < kGarminUsbHeaderSize) return -1;
  const uint32_t claimed = le32(bytes + 8);
  if (claimed > received - kGarminUsbHeaderSize) return -2;
  out = GarminPacket{};
  out.type = bytes[0];
  out.id = bytes[4] | (bytes[5] << 8);
  // What was kept of a longer transfer is all there is to read.
  out.size = static_cast<uint32_t>(
      std::min<size_t>({claimed, kGarminMaxDataSize, kept - kGarminUsbHeaderSize}));
  std::copy(bytes + kGarminUsbHeaderSize, bytes + kGarminUsbHeaderSize + out.size,
            out.data.begin());
  return 0;
}

// ---- The transport ----------------------------------------------------------------------

int garmin_usb_read_api_version(GpsJob& job, GarminUsbState& state, size_t& count) {
  // The device is driven directly through libusb: there is no vendor driver
  // whose API version could be read. The value logged is 0.
  count = job.usb_device ? 4 : 0;
  if (!job.usb_device) {
    debug_text("API read error 3\r\n");
    return -1;
  }
  state.api_version = 0;
  return 0;
}

int garmin_usb_interrupt_in(GpsJob& job, GarminWork& work, GarminUsbState& state, size_t& count) {
  UsbDevice& device = *job.usb_device;
  const size_t chunk = std::clamp<size_t>(device.interrupt_packet_size(), 8, 1024);
  std::vector<uint8_t> buffer(chunk);
  Collected c;
  state.nothing_came = false;
  for (int empties = 0;;) {
    int n = device.interrupt_in(buffer.data(), chunk, GarminUsbInterruptWindowMs.load());
    if (n < 0) {
      debug_text("INT pipe error 1\r\n");
      return -1;
    }
    if (n > 0) {
      debug_text("Interrupt IN pipe:\r\n");
      debug_buffer_append_hex_bytes(buffer.data(), static_cast<size_t>(n));
      c.append(buffer.data(), static_cast<size_t>(n));
      if (static_cast<size_t>(n) == chunk) continue;  // the packet goes on
    }
    if (c.total > 0) break;
    // Nothing came: tried again, within limits, unless the job is to end.
    const bool window_over =
        state.until != SteadyClock::time_point{} && SteadyClock::now() >= state.until;
    if (++empties >= kMaxEmptyTransfers || job.abort_requested || window_over) {
      debug_text("INT pipe error 5\r\n");
      state.nothing_came = true;
      return -1;
    }
  }
  store(work, state, c);
  count = c.total;
  return 0;
}

int garmin_usb_bulk_in(GpsJob& job, GarminWork& work, GarminUsbState& state, size_t& count) {
  UsbDevice& device = *job.usb_device;
  std::vector<uint8_t> buffer(kBulkReadSize);
  Collected c;
  for (;;) {
    int n = device.bulk_in(buffer.data(), buffer.size(), GarminUsbBulkWindowMs.load());
    if (n < 0) {
      debug_text("Bulk IN error 1\r\n");
      return -1;
    }
    if (n == 0) {
      if (c.total > 0) break;  // the zero-length end of a full transfer
      debug_text("Bulk IN error 2\r\n");
      return -2;
    }
    debug_text("Bulk IN pipe:\r\n");
    debug_buffer_append_hex_bytes(buffer.data(), static_cast<size_t>(n));
    c.append(buffer.data(), static_cast<size_t>(n));
    if (static_cast<size_t>(n) < buffer.size()) break;
  }
  store(work, state, c);
  count = c.total;
  return 0;
}

int garmin_usb_read_packet(GpsJob& job, GarminWork& work, GarminUsbState& state) {
  size_t count = 0;
  const GarminPacket& p = work.receive;
  if (state.bulk_mode) {
    if (garmin_usb_bulk_in(job, work, state, count) != 0) return -7;
    if (p.type != kGarminUsbApplication) return -8;
    return count < kGarminUsbHeaderSize ? -9 : 0;
  }
  if (garmin_usb_interrupt_in(job, work, state, count) != 0) return -1;
  if (p.type == kGarminUsbLayer && p.id == kGarminUsbDataAvailable && p.size == 0) {
    state.bulk_mode = true;
    debug_text("Bulk pipe TRUE\r\n");
    if (garmin_usb_bulk_in(job, work, state, count) != 0) return -3;
    if (p.type != kGarminUsbApplication) return -4;
    return count < kGarminUsbHeaderSize ? -5 : 0;
  }
  if (p.type == kGarminUsbLayer) return -2;
  if (p.type != kGarminUsbApplication) return -6;
  return 0;
}

int garmin_usb_bulk_out(GpsJob& job, GarminWork& work, uint32_t data_size) {
  if (!job.usb_device) return -1;
  UsbDevice& device = *job.usb_device;
  work.send.size = std::min(data_size, kGarminMaxDataSize);
  std::vector<uint8_t> bytes = garmin_usb_packet_encode(work.send);
  debug_text("Bulk OUT pipe:\r\n");
  debug_buffer_append_hex_bytes(bytes.data(), bytes.size());
  if (device.bulk_out(bytes.data(), bytes.size(), kBulkOutWindowMs) !=
      static_cast<int>(bytes.size())) {
    debug_text("Bulk OUT error 4 (0x00000000)\r\n");
    return -1;
  }
  // A write that fills its last USB packet exactly would leave the unit
  // waiting for more: a zero-length packet ends it.
  const size_t packet = device.bulk_out_packet_size();
  if (packet != 0 && bytes.size() % packet == 0 &&
      device.bulk_out(bytes.data(), 0, kBulkOutWindowMs) != 0) {
    debug_text("Bulk OUT error 4 (0x00000000)\r\n");
    return -1;
  }
  return 0;
}

namespace {

void make_packet(GarminWork& work, uint32_t type, uint32_t id) {
  work.send = GarminPacket{};
  work.send.type = type;
  work.send.id = id;
}

int send_start_session(GpsJob& job, GarminWork& work) {
  make_packet(work, kGarminUsbLayer, kGarminUsbStartSession);
  return garmin_usb_bulk_out(job, work, 0);
}

}  // namespace

int garmin_usb_start_session(GpsJob& job, GarminWork& work, GarminUsbState& state,
                             const char* caption) {
  // The window bounds the interrupt reads too; it ends with the session start.
  struct Window {
    GarminUsbState& state;
    ~Window() { state.until = {}; }
  } window{state};
  const auto start = SteadyClock::now();
  state.until = start + std::chrono::milliseconds(GarminUsbSessionWindowMs.load());
  state.bulk_mode = false;
  debug_text("Bulk pipe FALSE\r\n");
  if (send_start_session(job, work) != 0) return driver_fail(job, "E001 Bulk OUT error", caption);
  const GarminPacket& p = work.receive;
  for (;;) {
    if (SteadyClock::now() - start >= std::chrono::milliseconds(GarminUsbSessionWindowMs.load())) {
      return driver_fail(job, "E007 Start session error", caption);
    }
    size_t count = 0;
    if (state.bulk_mode) {
      int r = garmin_usb_bulk_in(job, work, state, count);
      if (r == -2) {
        state.bulk_mode = false;
        debug_text("Bulk pipe FALSE\r\n");
        if (garmin_usb_interrupt_in(job, work, state, count) != 0) {
          return driver_fail(job, "E008 Start session error", caption);
        }
      } else if (r != 0) {
        return driver_fail(job, fmt("E003 Start session error (%lld)", -r), caption);
      }
    } else if (garmin_usb_interrupt_in(job, work, state, count) != 0) {
      if (job.abort_requested) return driver_abort_poll(job), -1;
      // A silent unit: the session's own window decides.
      if (state.nothing_came) continue;
      return driver_fail(job, "E002 Start session error", caption);
    }
    if (p.type == kGarminUsbApplication) continue;
    if (p.type == kGarminUsbLayer && p.id == kGarminUsbSessionStarted) {
      if (state.received != kGarminUsbHeaderSize + 4 || p.size != 4) {
        return driver_fail(job, "E004 Start session error", caption);
      }
      state.unit_id = garmin_u32(p, 0);
      debug_text("Session started\r\n");
      return 0;
    }
    if (p.type == kGarminUsbLayer && p.id == kGarminUsbDataAvailable) {
      if (state.received != kGarminUsbHeaderSize) {
        return driver_fail(job, "E005 Start session error", caption);
      }
      state.bulk_mode = true;
      debug_text("Bulk pipe TRUE\r\n");
      continue;
    }
    return driver_fail(job, "E006 Start session error", caption);
  }
}

// ---- The steps ---------------------------------------------------------------------------

namespace {

constexpr const char* kProductCaption = "Read GPS product data";

// One step's failures: the box with its caption, -1.
class UsbStep {
 public:
  UsbStep(GpsJob& job, GarminWork& work, GarminUsbState* state, const char* caption)
      : job_(job), work_(work), state_(state), caption_(caption) {}
  int fail(const std::string& text) { return driver_fail(job_, text, caption_); }
  // Writes work.send with its size; a failure shows "<code> Bulk OUT error".
  bool send(const char* code, int* result) {
    if (garmin_usb_bulk_out(job_, work_, work_.send.size) == 0) return true;
    *result = fail(std::string(code) + " Bulk OUT error");
    return false;
  }
  // Reads a packet; a failure shows "E<base - r> Packet read error", or,
  // when the abort request ended the read, `on_abort` answers.
  bool read(int base, int* result, const std::function<int()>& on_abort = {}) {
    int r = garmin_usb_read_packet(job_, work_, *state_);
    if (r == 0) return true;
    if (job_.abort_requested) {
      // The read ended because the person asked to stop.
      *result = on_abort ? on_abort() : (driver_abort_poll(job_), -1);
    } else {
      *result = fail(fmt("E%03lld Packet read error", base - r));
    }
    return false;
  }

 private:
  GpsJob& job_;
  GarminWork& work_;
  GarminUsbState* state_;
  const char* caption_;
};

void make_command(GarminWork& work, uint16_t command) {
  garmin_make_command(work, command);
}

bool is_records(const GarminPacket& p) {
  return p.id == GARMIN_RECORDS && p.size >= 2;
}

bool is_transfer_complete(const GarminPacket& p) {
  return p.id == GARMIN_XFER_CMPLT && p.size > 1;
}

}  // namespace

void garmin_usb_send_power_off(GpsJob& job, GarminWork& work) {
  make_command(work, GARMIN_CMND_TURN_OFF_PWR);
  garmin_usb_bulk_out(job, work, work.send.size);
}

int garmin_usb_product_data(GpsJob& job, GarminWork& work, GarminUsbState& state) {
  gps_job_show_product(job, "");
  if (usb_device_open(job, kGarminUsbClassGuid) != 0) return -1;
  UsbStep step(job, work, &state, kProductCaption);
  int result = -1;
  size_t count = 0;
  if (garmin_usb_read_api_version(job, state, count) != 0 || count != 4) {
    return step.fail("E100 Error reading API version");
  }
  debug_hex32("API version = ", state.api_version);
  if (garmin_usb_start_session(job, work, state, kProductCaption) != 0) return -1;
  debug_hex32("Unit ID = ", state.unit_id);
  debug_text("Requesting product information\r\n");
  gps_job_show_status(job, "Requesting product information");
  make_packet(work, kGarminUsbApplication, GARMIN_PRODUCT_RQST);
  if (!step.send("E104", &result)) return result;
  if (!step.read(104, &result)) return result;
  const GarminPacket& p = work.receive;
  if (p.id != GARMIN_PRODUCT_DATA || p.size <= 4) return step.fail("E114 Bad product data packet");
  size_t end = 4;
  while (end < p.size && p.data[end] != 0) ++end;
  std::string description = file_text_to_utf8(
      std::string_view(reinterpret_cast<const char*>(p.data.data() + 4), end - 4));
  description = utf8_cut(description, kInstrumentIdentityLength);
  gps_job_show_status(job, "Product data read");
  gps_job_show_product(job, description);
  driver_set_instrument(job, "Garmin", description, fmt("Garmin USB: %llu", state.unit_id));

  work.protocols = GarminProtocols{};
  work.protocols.product_id = garmin_u16(p, 0);
  work.protocols.software_version_low = garmin_u16(p, 2);
  work.protocols.software_version_high = garmin_u16(p, 2);
  for (int skipped = 0;; ++skipped) {
    if (!step.read(114, &result)) return result;
    if (p.id != kGarminExtProductData) break;
    if (skipped >= kMaxSkippedCapabilityPackets) break;
  }
  if (p.id != GARMIN_PROTOCOL_ARRAY) return step.fail("E124 Bad protocol array data packet");
  if (p.size % 3 != 0) return step.fail("E125 Bad protocol data packet");
  if (garmin_parse_protocol_array(work, p.size / 3) != 0) {
    return step.fail("E126 Bad protocol tag character");
  }
  std::string error;
  if (garmin_check_protocols(work, error) != 0) {
    return driver_fail(job, error, kGarminProductDataCheckCaption);
  }
  return 0;
}

int garmin_usb_read_track(GpsJob& job, GarminWork& work, GarminUsbState& state) {
  UsbStep step(job, work, &state, "Read track log");
  int result = -1;
  if (work.protocols.track == 0) return step.fail("E237 No track log protocol defined");
  debug_text("Requesting track log\r\n");
  gps_job_show_status(job, "Requesting track log download");
  make_command(work, GARMIN_CMND_TRANSFER_TRK);
  if (!step.send("E203", &result)) return result;
  if (!step.read(203, &result)) return result;
  if (!is_records(work.receive)) return step.fail("E213 Bad record count packet");
  const int count = garmin_u16(work.receive, 0);
  const uint32_t start_tick = tick_count_ms();
  TrackLog track;
  if (count > 0) {
    try {
      track.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      return step.fail("E214 Track log memory allocation");
    }
    job.progress_start_tick = start_tick;
    job.progress_total = count;
  }
  // An abort tells the unit to stop sending by starting a new session.
  auto aborted = [&] {
    send_start_session(job, work);
    gps_job_show_status(job, kTransferAborted);
    return -1;
  };
  const GarminPacket& p = work.receive;
  for (int n = 1; n <= count; ++n) {
    if (job.abort_requested) return aborted();
    if (!step.read(214, &result, aborted)) return result;
    if (p.id == GARMIN_TRK_DATA) {
      TrackPoint point;
      if (garmin_decode_track_point(work, point) != 0) {
        return step.fail("E224 Packet type/length mismatch");
      }
      point.time.seconds = garmin_track_time_shift(point.time.seconds);
      if (track.empty()) point.flags |= TRACK_POINT_SEGMENT_START;
      track.push_back(point);
      driver_notify_position(point);
    } else if (p.id == GARMIN_TRK_HDR) {
      if (work.protocols.track == 300) return step.fail("E225 Packet type/protocol mismatch");
    } else {
      return step.fail("E226 Bad data packet");
    }
    driver_notify_track_progress(n, count);
    if (n == 2) gps_job_show_status(job, "Receiving track positions");
  }
  if (!step.read(226, &result, aborted)) return result;
  if (!is_transfer_complete(p)) {
    return step.fail("E236 Bad transfer complete packet type or format");
  }
  gps_job_show_status(job, fmt("%lld track positions read", static_cast<long long>(track.size())));
  job.count = static_cast<int32_t>(track.size());
  if (garmin_power_off_wanted(true)) garmin_usb_send_power_off(job, work);
  job.data = std::move(track);
  return 0;
}

int garmin_usb_read_waypoints(GpsJob& job, GarminWork& work, GarminUsbState& state,
                              int check_mode) {
  UsbStep step(job, work, &state, "Read waypoints");
  int result = -1;
  if (work.protocols.waypoint == 0) return step.fail("E336 No waypoint protocol defined");
  debug_text("Requesting waypoints\r\n");
  gps_job_show_status(job, "Requesting waypoint download");
  make_command(work, GARMIN_CMND_TRANSFER_WPT);
  if (!step.send("E303", &result)) return result;
  if (!step.read(303, &result)) return result;
  if (!is_records(work.receive)) return step.fail("E313 Bad record count packet");
  const int count = garmin_u16(work.receive, 0);
  const uint32_t download_time = timestamp_now().seconds;
  WaypointArray waypoints;
  if (!check_mode && count > 0) {
    try {
      waypoints.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      return step.fail("E314 Waypoint memory allocation");
    }
  }
  for (int n = 1; n <= count; ++n) {
    if (!step.read(314, &result)) return result;
    Waypoint waypoint;
    int decoded = garmin_decode_waypoint(work, waypoint);
    if (decoded == -1) return step.fail("E324 Bad waypoint data packet");
    if (decoded == -2) return step.fail("E325 Bad waypoint data packet");
    // D110 carries its own time; 0xFFFFFFFF is its "no time".
    if (work.protocols.waypoint_data != 110 || waypoint.time == 0xFFFFFFFFu) {
      waypoint.time = download_time;
    }
    driver_notify_waypoint_count(n);
    if (check_mode) {
      GeoRad position;
      semicircles_to_radians(waypoint.position, position);
      driver_notify_pilot_id(job, waypoint.id, position);
    } else {
      waypoints.push_back(std::move(waypoint));
      if (n == 1) gps_job_show_status(job, "Receiving waypoints");
    }
  }
  if (!step.read(325, &result)) return result;
  if (!is_transfer_complete(work.receive)) {
    return step.fail("E335 Bad transfer complete packet type or format");
  }
  if (check_mode) return 0;
  gps_job_show_status(job, fmt("%lld waypoints read", static_cast<long long>(waypoints.size())));
  job.count = static_cast<int32_t>(waypoints.size());
  job.data = std::move(waypoints);
  return 0;
}

int garmin_usb_upload_waypoints(GpsJob& job, GarminWork& work) {
  const WaypointArray* list = std::any_cast<WaypointArray>(&job.data);
  if (list == nullptr || list->empty()) return 0;
  UsbStep step(job, work, nullptr, "Upload waypoints");
  int result = -1;
  if (work.protocols.waypoint == 0) return step.fail("E406 No waypoint protocol defined");
  // The Records packet counts in 16 bits: a longer list cannot be sent whole.
  if (list->size() > kGarminMaxUploadWaypoints) {
    return step.fail(fmt("E407 Too many waypoints (%lld, at most %lld)",
                         static_cast<long long>(list->size()), kGarminMaxUploadWaypoints));
  }
  const int count = static_cast<int>(list->size());
  garmin_make_u16(work, GARMIN_RECORDS, static_cast<uint16_t>(count));
  if (!step.send("E403", &result)) return result;
  for (int n = 0; n < count; ++n) {
    garmin_encode_waypoint(work, (*list)[static_cast<size_t>(n)]);
    work.send.type = kGarminUsbApplication;
    if (!step.send("E404", &result)) return result;
  }
  garmin_make_u16(work, GARMIN_XFER_CMPLT, GARMIN_CMND_TRANSFER_WPT);
  if (!step.send("E405", &result)) return result;
  gps_job_show_status(job, "Transfer completed");
  if (garmin_power_off_wanted(true)) garmin_usb_send_power_off(job, work);
  return 0;
}

int garmin_usb_upload_track(GpsJob& job, GarminWork& work, int airspace_number,
                            std::string_view name, const WaypointArray& points) {
  UsbStep step(job, work, nullptr, airspace_number != 0 ? "Upload CTR" : "Upload track log");
  int result = -1;
  if (points.empty()) return 0;
  const GarminProtocols& protocols = work.protocols;
  if (protocols.track == 0) return step.fail("E509 No track log protocol defined");
  // The Records packet counts the header too, in 16 bits.
  if (points.size() > kGarminMaxUploadTrackPoints) {
    return step.fail(fmt("E510 Too many track points (%lld, at most %lld)",
                         static_cast<long long>(points.size()), kGarminMaxUploadTrackPoints));
  }
  const int count = static_cast<int>(points.size());
  const bool header = garmin_upload_has_track_header(protocols);
  garmin_make_u16(work, GARMIN_RECORDS, static_cast<uint16_t>(header ? count + 1 : count));
  if (!step.send("E503", &result)) return result;
  if (header) {
    garmin_make_track_header(work, name.empty() ? std::string_view(points.front().id) : name);
    if (!step.send("E504", &result)) return result;
  }
  const char* point_code = protocols.track == 300   ? "E505"
                           : protocols.track == 301 ? "E506"
                                                    : "E507";
  for (int n = 0; n < count; ++n) {
    garmin_make_track_point(work, points[static_cast<size_t>(n)].position);
    if (!step.send(point_code, &result)) return result;
  }
  garmin_make_u16(work, GARMIN_XFER_CMPLT, GARMIN_CMND_TRANSFER_TRK);
  if (!step.send("E508", &result)) return result;
  gps_job_show_status(job, "Transfer completed");
  if (garmin_power_off_wanted(false)) garmin_usb_send_power_off(job, work);
  return 0;
}

// ---- The worker procedures ------------------------------------------------------------------

namespace {

class UsbLink : public GarminLink {
 public:
  int product_data(GpsJob& job, GarminWork& work) override {
    return garmin_usb_product_data(job, work, state_);
  }
  int read_track(GpsJob& job, GarminWork& work) override {
    return garmin_usb_read_track(job, work, state_);
  }
  int read_waypoints(GpsJob& job, GarminWork& work, int check_mode) override {
    return garmin_usb_read_waypoints(job, work, state_, check_mode);
  }
  int upload_waypoints(GpsJob& job, GarminWork& work) override {
    return garmin_usb_upload_waypoints(job, work);
  }
  int upload_track(GpsJob& job, GarminWork& work, int airspace_number, std::string_view name,
                   const WaypointArray& points) override {
    return garmin_usb_upload_track(job, work, airspace_number, name, points);
  }
  bool competition_reads_waypoints(const GarminWork& work) const override {
    return GarminUsbCheckWaypoints.load() != 0 && work.protocols.waypoint != 0;
  }

 private:
  GarminUsbState state_;
};

}  // namespace

void garmin_usb_download_waypoints_thread(GpsJob& job) {
  UsbLink link;
  garmin_job_download_waypoints(job, link);
}

void garmin_usb_download_track_log_thread(GpsJob& job) {
  UsbLink link;
  garmin_job_download_track_log(job, link);
}

void garmin_usb_upload_waypoints_thread(GpsJob& job) {
  UsbLink link;
  garmin_job_upload_waypoints(job, link);
}

void garmin_usb_upload_waypoints_as_track_log_thread(GpsJob& job) {
  UsbLink link;
  garmin_job_upload_waypoints_as_track_log(job, link);
}

void garmin_usb_upload_ctr_thread(GpsJob& job) {
  UsbLink link;
  garmin_job_upload_ctr(job, link);
}

namespace {

const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_GARMIN_USB, &garmin_usb_download_waypoints_thread},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_GARMIN_USB, &garmin_usb_download_track_log_thread},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_GARMIN_USB, &garmin_usb_upload_waypoints_thread},
    {JOB_UPLOAD_WAYPOINTS_AS_TRACK_LOG, PROTOCOL_GARMIN_USB,
     &garmin_usb_upload_waypoints_as_track_log_thread},
    {JOB_UPLOAD_CTR, PROTOCOL_GARMIN_USB, &garmin_usb_upload_ctr_thread},
};

}  // namespace

}  // namespace kestrix
