#include "drivers/ascent/ascent_driver.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "device/serial_port.h"
#include "drivers/driver_frame.h"
#include "drivers/track_list.h"
#include "formats/igc_reader.h"

namespace kestrix {

namespace {

constexpr int kReplySilenceMs = 200;
constexpr int kDataSilenceMs = 2000;
constexpr int kAfterRecordMs = 100;
constexpr size_t kPilotReplyLimit = 600;
// Bounds of the loops an instrument could otherwise keep going for ever.
constexpr int kMaxRecordsBeforeBlock1 = 20;
constexpr int kMaxRepliesWithoutProgress = 50;
constexpr int kMaxPilotRounds = 1000;
constexpr int kMaxPilotRepeats = 10;
constexpr size_t kMaxDrainBytes = 65536;
constexpr size_t kMaxLogBytes = 16u * 1024 * 1024;

const char* const kProductCaption = "Read product data";
const char* const kPilotCaption = "Read pilot data";
const char* const kTrackListCaption = "Read track list";
const char* const kEraseCaption = "Erase tracklog data";
const char* const kTimeout = "Timeout waiting for data";

std::string with_number(std::string_view pattern, long long a) {
  return format_percent_template(pattern, a);
}

int send(GpsJob& job, const std::vector<uint8_t>& bytes) {
  return port_write_bytes(job, bytes.data(), bytes.size());
}

// Collects up to `limit` bytes until the line is silent for `silence_ms`.
ReadEnd collect(GpsJob& job, size_t limit, int silence_ms, std::vector<uint8_t>& out) {
  out.clear();
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = silence_ms;
  window.chunk = limit;
  return driver_read_loop(job, window, [&](uint8_t byte) {
    out.push_back(byte);
    return out.size() >= limit;
  });
}

// Drops what follows a complete record until the line is silent for
// `silence_ms`: true when it fell silent.
bool drain(GpsJob& job, int silence_ms, ReadEnd& end) {
  job.read_pending.clear();
  size_t dropped = 0;
  ReadWindow window;
  window.kind = WindowKind::kSilence;
  window.window_ms = silence_ms;
  end = driver_read_loop(job, window, [&](uint8_t) { return ++dropped > kMaxDrainBytes; });
  return end == ReadEnd::kWindowEnded;
}

// The read failure and abort of a stage: -1 after its message.
int read_failed(GpsJob& job, ReadEnd end, std::string_view read_error, std::string_view caption) {
  if (end == ReadEnd::kPortError) return driver_fail(job, read_error, caption);
  return -1;
}

}  // namespace

// ---- Product data ------------------------------------------------------------------------

int ascent_product_data(GpsJob& job, AscentDeviceState& state) {
  gps_job_show_product(job, "");
  if (serial_port_open(job, kAscentBaudRate, false) != 0) return -1;
  const int attempts = product_data_attempt_limit(10);
  std::vector<uint8_t> reply;
  for (int left = attempts; left > 0; --left) {
    gps_job_show_status(job, with_number(kRequestingProductInfo, left));
    if (driver_abort_poll(job)) return -1;
    if (send(job, ascent_product_request()) != 0) {
      return driver_fail(job, "E500 COM port write error", kProductCaption);
    }
    ReadEnd end = collect(job, kAscentProductReplySize, kReplySilenceMs, reply);
    if (end == ReadEnd::kAborted) return -1;
    if (end == ReadEnd::kPortError) {
      return driver_fail(job, "E503 COM port read error", kProductCaption);
    }
    if (!ascent_parse_product_reply(reply.data(), reply.size(), state)) continue;
    char line[32];
    std::snprintf(line, sizeof line, "Ascent: %02X%02X%02X%02X", state.serial[0], state.serial[1],
                  state.serial[2], state.serial[3]);
    driver_set_instrument(job, "Ascent", "", line);
    gps_job_show_status(job, kProductDataRead);
    gps_job_show_product(job, ascent_product_text(state));
    gps_job_pause(job, 500);
    return 0;
  }
  return driver_fail(job, kNoValidResponse, kGetProductDataCaption);
}

// ---- Pilot data --------------------------------------------------------------------------

int ascent_read_pilot_data(GpsJob& job) {
  gps_job_show_status(job, "Requesting pilot data");
  AscentPilotReply next;
  AscentPilotReply last{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF};
  int unchanged = 0;
  std::vector<uint8_t> reply;
  for (int round = 0; round < kMaxPilotRounds; ++round) {
    if (send(job, ascent_pilot_data_request(next.x, next.n, next.s)) != 0) {
      return driver_fail(job, "E510 COM port write error", kPilotCaption);
    }
    ReadEnd end = collect(job, kPilotReplyLimit, kReplySilenceMs, reply);
    if (end == ReadEnd::kAborted || end == ReadEnd::kPortError) {
      return read_failed(job, end, "E510 COM port read error", kPilotCaption);
    }
    AscentPilotReply got;
    if (!ascent_parse_pilot_reply(reply.data(), reply.size(), got)) {
      return driver_fail(job, reply.empty() ? "E510 Missing response" : "E510 Bad response",
                         kPilotCaption);
    }
    if (got.s == 0 || got.s == 4 ||
        reply.size() < static_cast<uint64_t>(got.n) + kAscentPilotReplyHeader) {
      return 0;
    }
    if (got.s == 3) return 0;
    // An instrument that answers the same again and again makes no progress.
    unchanged = got.x == last.x && got.n == last.n && got.s == last.s ? unchanged + 1 : 0;
    if (unchanged >= kMaxPilotRepeats) {
      return driver_fail(job, "E510 Bad response", kPilotCaption);
    }
    last = got;
    next = got;
  }
  return driver_fail(job, "E510 Bad response", kPilotCaption);
}

// ---- Track list --------------------------------------------------------------------------

int ascent_read_track_list(GpsJob& job) {
  gps_job_show_status(job, "Requesting track list");
  job.track_start_time.fill(0);
  job.track_duration.fill(0);
  job.track_ref.fill(0);
  struct Slot {
    uint32_t start, duration, ref;
  };
  std::vector<Slot> slots;
  bool have_block1 = false, waiting_shown = false;
  int previous = 0, dropped = 0;
  std::vector<uint8_t> record;
  for (;;) {
    if (send(job, ascent_track_list_request()) != 0) {
      return driver_fail(job, kComPortWriteError, kTrackListCaption);
    }
    ReadEnd end = collect(job, kAscentTrackListRecordSize, kDataSilenceMs, record);
    if (end == ReadEnd::kAborted || end == ReadEnd::kPortError) {
      return read_failed(job, end, kComPortReadError, kTrackListCaption);
    }
    if (record.size() < kAscentTrackListRecordSize) {
      return driver_fail(job, kTimeout, kTrackListCaption);
    }
    AscentTrackListRecord r = ascent_parse_track_list_record(record.data());
    if (r.id != 5) return driver_fail(job, "Data error (bad message ID)", kTrackListCaption);
    if (!drain(job, kAfterRecordMs, end)) {
      if (end == ReadEnd::kStopped) {
        return driver_fail(job, "Data error (bad message ID)", kTrackListCaption);
      }
      return read_failed(job, end, kComPortReadError, kTrackListCaption);
    }
    if (!have_block1) {
      // A last record (block 0) before any other is the whole list: a list
      // of one track, or empty.
      if (r.block != 1 && r.block != 0) {
        if (!waiting_shown) gps_job_show_status(job, "Waiting for block 1");
        waiting_shown = true;
        if (++dropped > kMaxRecordsBeforeBlock1) {
          return driver_fail(job, "Data error (bad block number)", kTrackListCaption);
        }
        continue;
      }
      have_block1 = true;
    } else if (r.block != 0 && r.block != previous + 1) {
      return driver_fail(job, "Data error (bad block number)", kTrackListCaption);
    }
    if (r.empty_list) {
      gps_job_show_status(job, "No tracks in list");
      return driver_fail(job, "No tracks in list", kTrackListCaption);
    }
    if (slots.size() < static_cast<size_t>(kTrackListSlots) && r.start != 0) {
      slots.push_back({r.start, r.duration, static_cast<uint32_t>(r.flight)});
      gps_job_show_status(job, with_number("Found % tracks", static_cast<long long>(slots.size())));
    }
    if (r.block == 0) break;
    previous = r.block;
  }
  std::stable_sort(slots.begin(), slots.end(),
                   [](const Slot& a, const Slot& b) { return a.start > b.start; });
  for (size_t k = 0; k < slots.size(); ++k) {
    job.track_start_time[k] = slots[k].start;
    job.track_duration[k] = slots[k].duration;
    job.track_ref[k] = slots[k].ref;
  }
  gps_job_show_status(
      job, with_number("% tracks in track list found", static_cast<long long>(slots.size())));
  return slots.empty() ? -1 : 0;
}

// ---- IGC blocks --------------------------------------------------------------------------

int ascent_read_igc_blocks(GpsJob& job) {
  int index = -1;
  for (int i = 0; i < kTrackListSlots && index < 0; ++i) {
    if (track_selected(job, i) && job.track_start_time[static_cast<size_t>(i)] != 0) index = i;
  }
  if (index < 0) return -1;
  const uint16_t flight = static_cast<uint16_t>(job.track_ref[static_cast<size_t>(index)]);
  gps_job_show_status(job, with_number("Requesting track log %", index + 1));
  AscentIgcBlocks blocks;
  uint8_t type = 0;
  auto last_shown = std::chrono::steady_clock::now() - std::chrono::seconds(2);
  std::vector<uint8_t> packet;
  for (;;) {
    if (send(job, ascent_igc_block_request(flight, type)) != 0) {
      return driver_fail(job, kComPortWriteError, kReadTrackLogCaption);
    }
    ReadEnd end = collect(job, kAscentIgcPacketSize, kDataSilenceMs, packet);
    if (end == ReadEnd::kAborted || end == ReadEnd::kPortError) {
      return read_failed(job, end, kComPortReadError, kReadTrackLogCaption);
    }
    if (packet.size() < kAscentIgcPacketSize)
      return driver_fail(job, kTimeout, kReadTrackLogCaption);
    const int got = blocks.add_packet(packet.data(), packet.size());
    if (got == -2) return driver_fail(job, "Memory allocation error", kReadTrackLogCaption);
    if (got < 0) return driver_fail(job, "Bad response from GPS", kReadTrackLogCaption);
    auto now = std::chrono::steady_clock::now();
    if (now - last_shown >= std::chrono::seconds(1)) {
      last_shown = now;
      gps_job_show_status(job, with_number("% lines received", blocks.lines()));
    }
    if (got == 5) break;
    type = static_cast<uint8_t>(got);
  }
  if (!blocks.complete()) return driver_fail(job, "Missing IGC data block", kReadTrackLogCaption);
  const std::string text = blocks.igc_text();
  TrackLog points;
  std::string serial, maker, error;
  igc_read_buffer(text.data(), text.size(), points, serial, maker, error, 68);
  if (points.empty()) return driver_fail(job, "IGC decode: " + error, kReadTrackLogCaption);
  for (const TrackPoint& point : points) driver_notify_position(point);
  driver_points_received(job, static_cast<int>(points.size()));
  job.count = static_cast<int32_t>(points.size());
  job.data = std::move(points);
  RawIgcBuffer raw;
  raw.append(text);
  raw.keep_in_job(job, 1, true);
  return 0;
}

// ---- Binary log --------------------------------------------------------------------------

int ascent_read_log_data(GpsJob& job, const AscentDeviceState& state) {
  const bool wide = state.firmware >= kAscentFirmwarePilotData;
  TrackJoiner joiner;
  int chosen = 0;
  std::vector<uint8_t> packet;
  for (int k = 0; k < kTrackListSlots; ++k) {
    if (!track_selected(job, k) || job.track_start_time[static_cast<size_t>(k)] == 0) continue;
    ++chosen;
    const uint16_t flight = static_cast<uint16_t>(job.track_ref[static_cast<size_t>(k)]);
    gps_job_show_status(job, with_number("Requesting track log %", k + 1));
    job.progress_duration = job.track_duration[static_cast<size_t>(k)];
    job.progress_total = 0;
    std::vector<uint8_t> log;
    log.reserve(10000);
    bool have_block1 = false, empty_flight = false;
    int expected = 1, read_past = 0;
    for (;;) {
      if (send(job, ascent_log_block_request(flight)) != 0) {
        return driver_fail(job, kComPortWriteError, kReadTrackLogCaption);
      }
      ReadEnd end = collect(job, kAscentLogPacketSize, kDataSilenceMs, packet);
      if (end == ReadEnd::kAborted || end == ReadEnd::kPortError) {
        return read_failed(job, end, kComPortReadError, kReadTrackLogCaption);
      }
      if (packet.size() < kAscentLogPacketSize) {
        return driver_fail(job, kTimeout, kReadTrackLogCaption);
      }
      // What follows a complete packet within the same read is dropped.
      job.read_pending.clear();
      AscentLogPacket p;
      if (!ascent_parse_log_packet(packet.data(), packet.size(), p)) {
        return driver_fail(job, "Data error (bad message ID)", kReadTrackLogCaption);
      }
      const bool filler = wide && (p.block == 0xFFFE || p.block == 0xFFFF);
      if (!have_block1 && !filler) {
        if (p.block == 0) {
          // The last block before the first: the flight is that block's
          // data, and without any the flight is empty.
          log.insert(log.end(), p.data.begin(), p.data.end());
          empty_flight = log.empty();
          break;
        }
        if (p.block != 1) {
          if (++read_past > kMaxRecordsBeforeBlock1) {
            return driver_fail(job, "Data error (bad block number)", kReadTrackLogCaption);
          }
          if (p.block % 5 == 0) gps_job_show_status(job, with_number("Block %", p.block));
          continue;
        }
        have_block1 = true;
      } else if (!filler && p.block != 0 && p.block != expected) {
        return driver_fail(job, "Data error (bad block number)", kReadTrackLogCaption);
      }
      if (have_block1) log.insert(log.end(), p.data.begin(), p.data.end());
      if (log.size() > kMaxLogBytes) {
        return driver_fail(job, "Memory allocation error", kReadTrackLogCaption);
      }
      if (p.block == 0) break;
      if (!filler) {
        expected = p.block + 1;
        if (p.block == 1 || p.block % 5 == 0) {
          gps_job_show_status(job, with_number("Block %", p.block));
        }
      }
    }
    if (empty_flight) continue;
    TrackLog points;
    std::string error;
    if (ascent_decode_log(log, state.firmware, flight, points, error) != 0) {
      return driver_fail(job, error, kReadTrackLogCaption);
    }
    if (!points.empty()) {
      job.progress_first_time = points.front().time.seconds;
      job.progress_start_tick = tick_count_ms();
    }
    for (const TrackPoint& point : points) driver_notify_position(point);
    if (joiner.add(std::move(points)) != 0) {
      return driver_fail(job, joiner.error(), kReadTrackLogCaption);
    }
  }
  if (chosen == 0) return -1;
  TrackLog joined = joiner.take();
  driver_points_received(job, static_cast<int>(joined.size()));
  // Flights that held nothing: the download has failed.
  if (joined.empty()) return driver_fail(job, "No track points received", kReadTrackLogCaption);
  job.count = static_cast<int32_t>(joined.size());
  job.data = std::move(joined);
  return 0;
}

// ---- Erase -------------------------------------------------------------------------------

int ascent_erase_track_log(GpsJob& job, AscentDeviceState& state) {
  int without_progress = 0;
  std::vector<uint8_t> reply;
  while (state.sector_count > 0) {
    gps_job_show_status(job, with_number("% non-empty sectors left", state.sector_count));
    if (job.abort_requested) {
      gps_job_show_status(job, "Operation aborted");
      return -1;
    }
    if (send(job, ascent_erase_request()) != 0) {
      return driver_fail(job, kComPortWriteError, kEraseCaption);
    }
    ReadEnd end = collect(job, kAscentProductReplySize, kReplySilenceMs, reply);
    if (end == ReadEnd::kAborted) {
      gps_job_show_status(job, "Operation aborted");
      return -1;
    }
    if (end == ReadEnd::kPortError) return driver_fail(job, kComPortReadError, kEraseCaption);
    const int before = state.sector_count;
    AscentDeviceState got = state;
    if (ascent_parse_product_reply(reply.data(), reply.size(), got)) {
      state.sector_count = got.sector_count;
    }
    // An instrument that answers without erasing (or not at all) is given
    // up after a bounded number of replies.
    without_progress = state.sector_count < before ? 0 : without_progress + 1;
    if (without_progress >= kMaxRepliesWithoutProgress) {
      return driver_fail(
          job,
          with_number("Tracklog data not erased (% non-empty sectors left)", state.sector_count),
          kEraseCaption);
    }
  }
  gps_job_show_status(job, "Tracklog data erased");
  return 0;
}

// ---- The worker procedures ---------------------------------------------------------------

void ascent_download_flight_list_thread(GpsJob& job) {
  AscentDeviceState state;
  int result = ascent_product_data(job, state);
  if (result == 0) result = ascent_read_track_list(job);
  if (result == 0) result = flightlist_deliver(job);
  job.track_source = TRACK_SOURCE_DIGIFLY;
  driver_finish(job, result);
}

void ascent_download_track_log_thread(GpsJob& job) {
  AscentDeviceState state;
  int result = ascent_product_data(job, state);
  if (result == 0 && state.firmware >= kAscentFirmwarePilotData)
    result = ascent_read_pilot_data(job);
  // The instrument's waypoints are not read: both IDs are unknown.
  if (result == 0) result = driver_competition_check(job, CompetitionCheck::kNone, {});
  if (result == 0) result = ascent_read_track_list(job);
  if (result == 0) result = track_choose(job);
  if (result == 0) {
    result = state.igc_mode ? ascent_read_igc_blocks(job) : ascent_read_log_data(job, state);
  }
  const TrackResultWords words{TRACK_SOURCE_DIGIFLY, 1, 1,
                               state.firmware >= kAscentFirmwarePilotData ? 1 : 0};
  driver_finish(job, result, words);
}

void ascent_erase_track_log_thread(GpsJob& job) {
  AscentDeviceState state;
  int result = ascent_product_data(job, state);
  if (result == 0) result = ascent_erase_track_log(job, state);
  driver_finish(job, result);
}

namespace {

const AccessFunctionRegistration kCells[] = {
    {JOB_DOWNLOAD_FLIGHT_LIST, PROTOCOL_ASCENT, &ascent_download_flight_list_thread},
    {JOB_DOWNLOAD_TRACK_LOG, PROTOCOL_ASCENT, &ascent_download_track_log_thread},
    {JOB_ERASE_TRACK_LOG, PROTOCOL_ASCENT, &ascent_erase_track_log_thread},
};

}  // namespace

}  // namespace kestrix
