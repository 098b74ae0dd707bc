#include "drivers/syride/syride_driver.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "core/debug_buffer.h"
#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "drivers/driver_frame.h"
#include "drivers/track_list.h"
#include "formats/sixpack.h"

namespace kestrix {
namespace {

constexpr const char* kReadTrackListCaption = "Read track list";
constexpr const char* kReadWaypointsCaption = "Read GPS waypoints";
constexpr const char* kUploadWaypointsCaption = "Upload GPS waypoints";
constexpr const char* kEraseWaypointsCaption = "Erase GPS waypoints";
constexpr const char* kMemoryAllocation = "Memory allocation";
constexpr int kProductSearchAttempts = 10;
constexpr uint32_t kStatusIntervalMs = 1000;
constexpr size_t kProductLineLength = 79;
constexpr int kNavEraseBlocks = 6;

std::mutex timing_mutex;
SyrideTiming timing_now;

std::string printf_text(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char* pattern, ...) {
  char text[256];
  va_list arguments;
  va_start(arguments, pattern);
  std::vsnprintf(text, sizeof text, pattern, arguments);
  va_end(arguments);
  return text;
}

void debug_marker(const std::string& text) {
  debug_buffer_append_text(text.c_str());
}

// A failed exchange: an abort ends the job quietly, anything else with the
// stage's box.
int link_failure(GpsJob& job, int result, const char* caption) {
  if (result == SYRIDE_LINK_ABORTED) {
    gps_job_show_status(job, kTransferAborted);
    return -1;
  }
  return driver_fail(job, kNoValidResponse, caption);
}

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Status texts of the long loops, at most one a second.
class StatusPacer {
 public:
  bool due() {
    const uint32_t now = tick_count_ms();
    if (now - last_ < kStatusIntervalMs) return false;
    last_ = now;
    return true;
  }

 private:
  uint32_t last_ = tick_count_ms();
};

}  // namespace

void syride_set_timing(const SyrideTiming& timing) {
  std::lock_guard<std::mutex> lock(timing_mutex);
  timing_now = timing;
}

SyrideTiming syride_timing() {
  std::lock_guard<std::mutex> lock(timing_mutex);
  return timing_now;
}

int syride_load_hid_library(GpsJob& /*job*/) {
  std::string reason;
  return hid_backend().load(&reason) == 0 ? 0 : -1;
}

std::unique_ptr<HidDevice> syride_open_device(GpsJob& /*job*/, SyrideDeviceState& state) {
  HidBackend& backend = hid_backend();
  for (const HidDeviceInfo& info : backend.enumerate(kSyrideVendorId)) {
    if (info.vendor_id != kSyrideVendorId) continue;
    const std::optional<SyrideModel> model = syride_model_from_product_id(info.product_id);
    if (!model) continue;
    std::unique_ptr<HidDevice> device = backend.open(info.path);
    if (!device) continue;
    state.model = *model;
    return device;
  }
  return nullptr;
}

namespace {

// Once a second during a flight read: the bytes still to come on the Status
// line, and the caller's "Progress n/m" by the share of the flight read.
void flight_progress(GpsJob& job, SyrideDeviceState& state, size_t done, size_t total) {
  gps_job_show_status(
      job, format_percent_template("Reading data (%)", static_cast<long long>(total - done)));
  if (total == 0 || state.points.total == 0) return;
  int n = state.points.before +
          static_cast<int>(static_cast<uint64_t>(state.points.flight) * done / total);
  n -= n % 5;
  if (n <= state.points.reported) return;
  state.points.reported = n;
  driver_notify_track_progress(n, state.points.total);
}

}  // namespace

int syride_product_data(GpsJob& job, SyrideDeviceState& state) {
  gps_job_show_product(job, "");
  if (syride_load_hid_library(job) != 0) {
    return driver_fail(job, "No valid USB response", kGetProductDataCaption);
  }
  const int attempts = product_data_attempt_limit(kProductSearchAttempts);
  for (int i = 0; i < attempts && !state.device; ++i) {
    gps_job_show_status(job, format_percent_template(kRequestingProductInfo, attempts - i));
    state.device = syride_open_device(job, state);
    if (state.device) break;
    if (driver_abort_poll(job)) return -1;
    gps_job_pause(job, syride_timing().search_pause_ms);
  }
  if (!state.device) return driver_fail(job, kNoValidResponse, kGetProductDataCaption);
  state.link = std::make_unique<SyrideLink>(
      *state.device, state.model, job.abort_requested,
      [&job, &state](size_t done, size_t total) { flight_progress(job, state, done, total); },
      syride_timing());

  // The product string is only logged.
  std::string product = state.device->product_string();
  product.resize(80, '\0');
  debug_marker("uuuuuRequesting product infoUUUUU");
  debug_buffer_append(product.data(), product.size());

  uint8_t version[8] = {};
  int result = state.link->request(SYRIDE_CMD_SOFTWARE_VERSION, version);
  if (result != 0) return link_failure(job, result, kGetProductDataCaption);
  debug_marker("uuuuuRequesting version numberUUUUU");
  debug_buffer_append(version, sizeof version);
  state.version_major = le32(version);
  state.version_minor = le32(version + 4);
  if (!syride_version_supported(state.model, state.version_major, state.version_minor)) {
    return driver_fail(job, "Unsupported version", kGetProductDataCaption);
  }
  state.extended_track_records =
      syride_extended_track_records(state.model, state.version_major, state.version_minor) ? 1 : 0;
  state.extended_waypoint_records = 0;
  if (state.model == SYRIDE_SYS_EVOLUTION) {
    uint8_t sector[kSyrideSectorSize];
    result = state.link->evolution_read_sector(kSyrideEvolutionWaypointFirstSector, sector);
    if (result != 0) return link_failure(job, result, kGetProductDataCaption);
    state.extended_waypoint_records =
        std::equal(kSyrideExtendedWaypointMark.begin(), kSyrideExtendedWaypointMark.end(),
                   sector + kSyrideExtendedWaypointMarkOffset)
            ? 1
            : 0;
  }

  uint8_t serial[12] = {};
  result = state.link->request(SYRIDE_CMD_SERIAL_NUMBER, serial);
  if (result != 0) return link_failure(job, result, kGetProductDataCaption);
  debug_marker("uuuuuRequesting serial numberUUUUU");
  debug_buffer_append(serial, sizeof serial);
  const uint32_t serial_number = le32(serial);
  const char* name = syride_display_name(state.model);
  std::string product_line = printf_text("%s, SNR %u, SW %u.%u", name, serial_number,
                                         state.version_major, state.version_minor);
  if (product_line.size() > kProductLineLength) product_line.resize(kProductLineLength);
  driver_set_instrument(job, "", "", printf_text("%s: %u", name, serial_number));
  gps_job_show_product(job, product_line);
  gps_job_show_status(job, kProductDataRead);
  gps_job_pause(job, syride_timing().after_product_data_ms);
  return 0;
}

int syride_read_track_list(GpsJob& job, SyrideDeviceState& state) {
  uint8_t count = 0;
  int result = state.link->request(SYRIDE_CMD_FLIGHT_COUNT, std::span<uint8_t>(&count, 1));
  if (result != 0) return link_failure(job, result, kReadTrackListCaption);
  debug_marker("uuuuuRequesting number of flightsUUUUU");
  debug_buffer_append(&count, 1);
  state.flight_count = count;
  if (count == 0) {
    gps_job_show_status(job, "No tracklogs found");
    return driver_fail(job, "No tracklogs found", kReadTrackListCaption);
  }
  debug_marker("uuuuuRequesting flight listUUUUU");
  const size_t entry_size = syride_flight_entry_size(state.model);
  int listed = 0;
  for (int index = 0; index < count && index < kTrackListSlots; ++index) {
    uint8_t entry[kSyrideEvolutionFlightEntrySize] = {};
    result = state.link->request_indexed(SYRIDE_CMD_FLIGHT_ENTRY, static_cast<uint8_t>(index),
                                         std::span<uint8_t>(entry, entry_size));
    if (result != 0) return link_failure(job, result, kReadTrackListCaption);
    debug_buffer_append(entry, kSyrideFlightEntrySize);
    const auto decoded =
        syride_decode_flight_entry(state.model, std::span<const uint8_t>(entry, entry_size));
    // An entry without a usable start time stays an empty slot.
    if (!decoded) continue;
    job.track_start_time[index] = decoded->start_time;
    job.track_duration[index] = decoded->point_count;
    job.track_ref[index] = decoded->location;
    job.track_extent[index] = decoded->data_size;
    ++listed;
  }
  gps_job_show_status(job, format_percent_template("% tracks in track list read", listed));
  return 0;
}

namespace {

// The bytes of a flight in its slot, or 0 when the list's numbers cannot
// describe one (more than a slot holds).
uint64_t flight_size(const GpsJob& job, const SyrideDeviceState& state, int slot) {
  const uint64_t size =
      state.model == SYRIDE_SYS_EVOLUTION
          ? job.track_extent[slot]
          : syride_flight_size(job.track_duration[slot], state.extended_track_records != 0);
  return size <= kSyrideSlotStride ? size : 0;
}

}  // namespace

int syride_read_track(GpsJob& job, SyrideDeviceState& state) {
  TrackJoiner joiner;
  RawIgcBuffer raw_igc;
  std::vector<uint8_t> task_block;
  int chosen = 0;
  state.points = {};
  for (int slot = 0; slot < kTrackListSlots; ++slot) {
    if (track_selected(job, slot) && job.track_start_time[slot] != 0) {
      state.points.total += static_cast<int>(job.track_duration[slot]);
    }
  }
  for (int slot = 0; slot < kTrackListSlots; ++slot) {
    if (!track_selected(job, slot) || job.track_start_time[slot] == 0) continue;
    ++chosen;
    gps_job_show_status(job, format_percent_template("Reading track log %", slot + 1));
    const uint64_t size = flight_size(job, state, slot);
    debug_marker(printf_text("uuuuuReading track %d, %llu bytes, sector %uUUUUU", slot,
                             static_cast<unsigned long long>(size), job.track_ref[slot]));
    if (size == 0) return driver_fail(job, kSyrideFlightMismatch, kReadTrackLogCaption);
    std::vector<uint8_t> data;
    try {
      data.assign(size, 0);
    } catch (const std::bad_alloc&) {
      return driver_fail(job, kMemoryAllocation, kReadTrackLogCaption);
    }
    state.points.flight = static_cast<int>(job.track_duration[slot]);
    int64_t read = 0;
    switch (state.model) {
      case SYRIDE_SYS_NAV:
        read = state.link->nav_read_flight(data, job.track_ref[slot]);
        break;
      case SYRIDE_SYS_NAV_V3:
        read = state.link->nav3_read_flight(data, job.track_ref[slot]);
        break;
      case SYRIDE_SYS_EVOLUTION:
        read = state.link->evolution_read_flight(data, job.track_ref[slot]);
        break;
    }
    if (read == SYRIDE_LINK_ABORTED || read == SYRIDE_LINK_FAILED) {
      return link_failure(job, static_cast<int>(read), kReadTrackLogCaption);
    }
    if (read > 0) debug_buffer_append(data.data(), static_cast<size_t>(read));
    if (read != static_cast<int64_t>(size)) {
      return driver_fail(job, kSyrideFlightMismatch, kReadTrackLogCaption);
    }
    if (state.model == SYRIDE_SYS_NAV_V3) {
      // Only the last chosen flight's task is kept.
      task_block.assign(kSyrideTaskBlockSize, 0);
      debug_marker(printf_text("uuuuuReading task data, sector %u, %zu bytesUUUUU",
                               job.track_ref[slot], kSyrideTaskBlockSize));
      const int64_t task_read = state.link->nav3_read_task_block(task_block, job.track_ref[slot]);
      if (task_read < 0)
        return link_failure(job, static_cast<int>(task_read), kReadTrackLogCaption);
      debug_buffer_append(task_block.data(), task_block.size());
    }
    TrackLog points;
    if (state.model == SYRIDE_SYS_EVOLUTION) {
      SixpackFlight flight;
      std::string message;
      if (sixpack_read_igc(data.data(), data.size(), flight, message) < 0) {
        return driver_fail(job, message, kReadTrackLogCaption);
      }
      if (chosen == 1) raw_igc.append(flight.igc_text);
      points = std::move(flight.points);
    } else if (syride_decode_track_records(data, job.track_duration[slot],
                                           job.track_start_time[slot],
                                           state.extended_track_records != 0, points) < 0) {
      return driver_fail(job, kSyrideFlightMismatch, kReadTrackLogCaption);
    }
    // A flight without a point adds nothing.
    if (!points.empty() && joiner.add(std::move(points)) != 0) {
      return driver_fail(job, joiner.error(), kReadTrackLogCaption);
    }
    state.points.before += state.points.flight;
    gps_job_pause(job, syride_timing().after_flight_ms);
  }
  TrackLog all = joiner.take();
  if (all.empty()) return driver_fail(job, "No valid points found", kReadTrackLogCaption);
  if (!task_block.empty()) job.task = syride_decode_task(task_block, all, timestamp_now().seconds);
  job.count = static_cast<int32_t>(all.size());
  driver_points_received(job, job.count);
  job.data = std::move(all);
  // Only the SYS-Evolution delivers IGC text of its own.
  if (state.model == SYRIDE_SYS_EVOLUTION) raw_igc.keep_in_job(job, chosen, true);
  return 0;
}

namespace {

struct WaypointArea {
  uint32_t first_sector = 0;
  uint32_t sectors = 0;
};

WaypointArea sector_area(SyrideModel model) {
  if (model == SYRIDE_SYS_NAV_V3) {
    return {kSyrideNav3WaypointFirstSector, kSyrideNav3WaypointSectors};
  }
  return {kSyrideEvolutionWaypointFirstSector, kSyrideEvolutionWaypointSectors};
}

int read_sector(SyrideDeviceState& state, uint32_t sector, std::span<uint8_t> out) {
  if (state.model == SYRIDE_SYS_EVOLUTION) return state.link->evolution_read_sector(sector, out);
  return state.link->read_memory(static_cast<uint64_t>(sector) * kSyrideSectorSize, out);
}

// A record the instrument holds as a waypoint (not empty, not the end mark).
bool record_valid(std::span<const uint8_t> record, bool extended) {
  Waypoint unused;
  return syride_decode_waypoint(record, unused, 0, extended) == SYRIDE_WAYPOINT_OK;
}

}  // namespace

int syride_read_waypoints(GpsJob& job, SyrideDeviceState& state) {
  gps_job_show_status(job, "Reading waypoints");
  const uint32_t now = timestamp_now().seconds;
  const bool extended = state.extended_waypoint_records != 0;
  const size_t r = syride_waypoint_record_size(extended);
  WaypointArray waypoints;
  auto take = [&](std::span<const uint8_t> record) {
    Waypoint waypoint;
    const int decoded = syride_decode_waypoint(record, waypoint, now, extended);
    if (decoded == SYRIDE_WAYPOINT_OK) waypoints.push_back(std::move(waypoint));
    return decoded;
  };
  if (state.model == SYRIDE_SYS_NAV) {
    std::vector<uint8_t> area(kSyrideNavWaypointAreaSize);
    const int result = state.link->read_memory(kSyrideNavWaypointAddress, area);
    if (result != 0) return link_failure(job, result, kReadWaypointsCaption);
    // Every record is looked at: an empty one or an end mark does not stop the scan.
    for (size_t at = 0; at + r <= area.size(); at += r) take(std::span(area).subspan(at, r));
  } else {
    const WaypointArea area = sector_area(state.model);
    StatusPacer pacer;
    bool end = false;
    for (uint32_t i = 0; i < area.sectors && !end; ++i) {
      uint8_t sector[kSyrideSectorSize];
      const int result = read_sector(state, area.first_sector + i, sector);
      if (result != 0) return link_failure(job, result, kReadWaypointsCaption);
      for (size_t at = 0; at + r <= kSyrideSectorSize && !end; at += r) {
        end = take(std::span<const uint8_t>(sector + at, r)) == SYRIDE_WAYPOINT_END;
      }
      if (state.model == SYRIDE_SYS_EVOLUTION && pacer.due()) {
        gps_job_show_status(job, format_percent_template("Reading waypoints (%, %)", i,
                                                         static_cast<long long>(waypoints.size())));
      }
    }
  }
  job.count = static_cast<int32_t>(waypoints.size());
  driver_notify_waypoint_count(job.count);
  driver_waypoints_received(job, job.count);
  job.data = std::move(waypoints);
  return job.count > 0 ? 0 : -1;
}

namespace {

// Reads back what was written; a difference fails the upload.
int verify_written(GpsJob& job, SyrideDeviceState& state, uint64_t address,
                   const std::vector<uint8_t>& expected) {
  std::vector<uint8_t> back(expected.size());
  const int result =
      state.model == SYRIDE_SYS_EVOLUTION
          ? read_sector(state, static_cast<uint32_t>(address / kSyrideSectorSize), back)
          : state.link->read_memory(address, back);
  if (result != 0) return link_failure(job, result, kUploadWaypointsCaption);
  if (back != expected) return driver_fail(job, kNoValidResponse, kUploadWaypointsCaption);
  return 0;
}

int upload_nav(GpsJob& job, SyrideDeviceState& state,
               const std::vector<std::vector<uint8_t>>& records) {
  constexpr size_t r = kSyrideWaypointRecord;
  constexpr size_t slots = kSyrideNavWaypointAreaSize / r;
  std::vector<uint8_t> area(kSyrideNavWaypointAreaSize);
  int result = state.link->read_memory(kSyrideNavWaypointAddress, area);
  if (result != 0) return link_failure(job, result, kUploadWaypointsCaption);
  // Kept as it was read, in case a write goes wrong: the debug buffer holds it.
  debug_buffer_append(area.data(), area.size());
  std::vector<uint8_t> used;
  for (size_t i = 0; i < slots; ++i) {
    const auto record = std::span<const uint8_t>(area).subspan(i * r, r);
    if (record_valid(record, false)) used.insert(used.end(), record.begin(), record.end());
  }
  if (used.size() / r + records.size() > slots) {
    return driver_fail(job, kSyrideMemoryFull, kUploadWaypointsCaption);
  }
  for (const auto& record : records) used.insert(used.end(), record.begin(), record.end());
  used.resize((used.size() + kSyridePageSize - 1) / kSyridePageSize * kSyridePageSize, 0xFF);
  for (int block = 0; block < kNavEraseBlocks; ++block) {
    result = state.link->erase_block(kSyrideNavWaypointAddress + block * kSyrideEraseBlockSize);
    if (result != 0) return link_failure(job, result, kUploadWaypointsCaption);
  }
  for (size_t at = 0; at < used.size(); at += kSyridePageSize) {
    result = state.link->write_page(static_cast<uint32_t>(kSyrideNavWaypointAddress + at),
                                    std::span<const uint8_t>(used).subspan(at, kSyridePageSize));
    if (result != 0) return link_failure(job, result, kUploadWaypointsCaption);
  }
  return used.empty() ? 0 : verify_written(job, state, kSyrideNavWaypointAddress, used);
}

int upload_sectors(GpsJob& job, SyrideDeviceState& state,
                   const std::vector<std::vector<uint8_t>>& records) {
  const bool extended = state.extended_waypoint_records != 0;
  const bool evolution = state.model == SYRIDE_SYS_EVOLUTION;
  const size_t r = syride_waypoint_record_size(extended);
  const size_t m = kSyrideSectorSize / r;
  const WaypointArea area = sector_area(state.model);
  const size_t capacity = m * area.sectors;
  std::vector<std::vector<uint8_t>> held;
  std::optional<uint32_t> first_short;
  StatusPacer pacer;
  // Collect every valid record up to the sector that holds the end mark.
  for (uint32_t i = 0; i < area.sectors; ++i) {
    uint8_t sector[kSyrideSectorSize];
    const int result = read_sector(state, area.first_sector + i, sector);
    if (result != 0) return link_failure(job, result, kUploadWaypointsCaption);
    size_t valid = 0;
    bool end = false;
    for (size_t at = 0; at + r <= kSyrideSectorSize; at += r) {
      const std::span<const uint8_t> record(sector + at, r);
      if (record[10] == 0xFF) end = true;
      if (!end && record_valid(record, extended)) {
        held.emplace_back(record.begin(), record.end());
        ++valid;
      }
    }
    if (valid < m && !first_short) first_short = area.first_sector + i;
    if (evolution && pacer.due()) {
      gps_job_show_status(job, format_percent_template("Collecting waypoints (%, %)", i,
                                                       static_cast<long long>(held.size())));
    }
    if (end) break;
  }
  if (!first_short || held.size() + records.size() > capacity) {
    return driver_fail(job, kSyrideMemoryFull, kUploadWaypointsCaption);
  }
  held.insert(held.end(), records.begin(), records.end());
  if (held.size() < capacity) held.emplace_back(r, 0xFF);
  uint32_t sector = *first_short;
  int written = 0;
  for (size_t k = m * (sector - area.first_sector); k < held.size(); k += m, ++sector) {
    std::vector<uint8_t> image(kSyrideSectorSize, 0xFF);
    for (size_t j = 0; j < m && k + j < held.size(); ++j) {
      std::copy(held[k + j].begin(), held[k + j].end(), image.begin() + j * r);
    }
    if (evolution && extended && sector == kSyrideEvolutionWaypointFirstSector) {
      std::copy(kSyrideExtendedWaypointMark.begin(), kSyrideExtendedWaypointMark.end(),
                image.begin() + kSyrideExtendedWaypointMarkOffset);
    }
    int result = state.link->write_sector(sector, image);
    if (result != 0) return link_failure(job, result, kUploadWaypointsCaption);
    result = verify_written(job, state, static_cast<uint64_t>(sector) * kSyrideSectorSize, image);
    if (result != 0) return result;
    ++written;
    if (evolution && pacer.due()) {
      gps_job_show_status(job, format_percent_template("Writing waypoints (%, %)", written,
                                                       static_cast<long long>(k)));
    }
  }
  return 0;
}

}  // namespace

int syride_upload_waypoints(GpsJob& job, SyrideDeviceState& state) {
  gps_job_show_status(job, "Writing waypoints");
  const bool extended = state.extended_waypoint_records != 0;
  const size_t r = syride_waypoint_record_size(extended);
  std::vector<std::vector<uint8_t>> records;
  if (const WaypointArray* list = std::any_cast<WaypointArray>(&job.data)) {
    for (const Waypoint& waypoint : *list) {
      if (!syride_waypoint_writable(waypoint)) continue;
      std::vector<uint8_t> record(r);
      syride_encode_waypoint(waypoint, record, extended);
      records.push_back(std::move(record));
    }
  }
  const int result = state.model == SYRIDE_SYS_NAV ? upload_nav(job, state, records)
                                                   : upload_sectors(job, state, records);
  if (result != 0) return result;
  gps_job_show_status(
      job, format_percent_template("% waypoints added", static_cast<long long>(records.size())));
  return 0;
}

int syride_erase_waypoints(GpsJob& job, SyrideDeviceState& state) {
  gps_job_show_status(job, "Erasing waypoints");
  int result = 0;
  if (state.model == SYRIDE_SYS_NAV) {
    for (int block = 0; block < kNavEraseBlocks && result == 0; ++block) {
      result = state.link->erase_block(kSyrideNavWaypointAddress + block * kSyrideEraseBlockSize);
    }
  } else {
    // An end mark at the start of the first sector hides the records behind it.
    std::vector<uint8_t> image(kSyrideSectorSize, 0xFF);
    if (state.model == SYRIDE_SYS_EVOLUTION && state.extended_waypoint_records) {
      std::copy(kSyrideExtendedWaypointMark.begin(), kSyrideExtendedWaypointMark.end(),
                image.begin() + kSyrideExtendedWaypointMarkOffset);
    }
    result = state.link->write_sector(sector_area(state.model).first_sector, image);
  }
  if (result != 0) return link_failure(job, result, kEraseWaypointsCaption);
  gps_job_show_status(job, "Erasing waypoints completed");
  return 0;
}

namespace {

const TrackResultWords kSyrideTrackWords{TRACK_SOURCE_SYRIDE, 1, 1, 0};

// Every worker: the product data, then the job's own step; the device is
// closed before the job is released.
template <typename Step>
void run_job(GpsJob& job, Step step, bool track_words = false) {
  std::optional<TrackResultWords> words;
  int result = 0;
  {
    SyrideDeviceState state;
    result = syride_product_data(job, state);
    if (result == 0) result = step(state);
    if (track_words) {
      words = kSyrideTrackWords;
      words->has_pressure_altitude = state.extended_track_records;
    }
  }
  driver_finish(job, result, words);
}

}  // namespace

void syride_download_flight_list_thread(GpsJob& job) {
  job.track_source = TRACK_SOURCE_SYRIDE;
  run_job(job, [&](SyrideDeviceState& state) {
    if (syride_read_track_list(job, state) != 0) return -1;
    return flightlist_deliver(job);
  });
}

void syride_download_track_log_thread(GpsJob& job) {
  debug_buffer_clear();
  run_job(
      job,
      [&](SyrideDeviceState& state) {
        if (driver_competition_check(job, CompetitionCheck::kNone, {}) != 0) return -1;
        if (syride_read_track_list(job, state) != 0) return -1;
        if (track_select_from_command_line(job) < 0 && track_list_dialog_open(job) == 0) {
          return -1;
        }
        return syride_read_track(job, state);
      },
      true);
}

void syride_download_waypoints_thread(GpsJob& job) {
  run_job(job, [&](SyrideDeviceState& state) { return syride_read_waypoints(job, state); });
}

void syride_upload_waypoints_thread(GpsJob& job) {
  run_job(job, [&](SyrideDeviceState& state) { return syride_upload_waypoints(job, state); });
}

void syride_erase_waypoints_thread(GpsJob& job) {
  run_job(job, [&](SyrideDeviceState& state) { return syride_erase_waypoints(job, state); });
}

namespace {

const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_FLIGHT_LIST, PROTOCOL_SYRIDE, &syride_download_flight_list_thread},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_SYRIDE, &syride_download_track_log_thread},
    {JOB_DOWNLOAD_WAYPOINTS, PROTOCOL_SYRIDE, &syride_download_waypoints_thread},
    {JOB_UPLOAD_WAYPOINTS, PROTOCOL_SYRIDE, &syride_upload_waypoints_thread},
    {JOB_ERASE_WAYPOINTS, PROTOCOL_SYRIDE, &syride_erase_waypoints_thread},
};

}  // namespace

}  // namespace kestrix
