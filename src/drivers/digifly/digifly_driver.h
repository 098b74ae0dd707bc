// The Digifly Air (115200 baud) and Leonardo Pro (38400 baud) instruments on
// a serial port without XON/XOFF: identity, flight list, flights read from
// the instrument's memory page by page, and the waypoint sets read and
// rewritten in memory. The sentences and records are in digifly_protocol.h.
#pragma once

#include <cstdint>

#include "core/records.h"
#include "device/job_runner.h"
#include "drivers/digifly/digifly_protocol.h"

namespace kestrix {

// Opens the port at the variant's speed and reads the identity. 0 / -1.
int digifly_product_data(GpsJob& job, DigiflyDeviceState& state);
// One identity reply within `window_ms`: 1 read, 0 no valid reply, -1 error (shown).
int digifly_read_product_reply(GpsJob& job, DigiflyDeviceState& state, int window_ms);
// The flight list into the job's slots, newest first. 0 / -1.
int digifly_read_track_list(GpsJob& job);
// Reads `count` bytes of memory `type` into state.memory_data: 0, or -10
// write error, -11 aborted, -12 no reply, -13 read error, -14 .. -21 a bad reply.
int digifly_read_memory(GpsJob& job, DigiflyDeviceState& state, int page, int offset, int count,
                        int type);
// 0 acknowledged, -1 another reply or a read error, -2 no reply.
int digifly_wait_write_ack(GpsJob& job);
// One flight of the list into `points`: 0, -2 memory, or a code of digifly_read_memory.
int digifly_read_one_track(GpsJob& job, DigiflyDeviceState& state, int index, TrackLog& points);
// The chosen flights, joined, into job.data. 0 / -1.
int digifly_read_track(GpsJob& job, DigiflyDeviceState& state);
// A waypoint set into job.data, or in check mode only to the pilot-ID check. 0 / -1.
int digifly_read_waypoints(GpsJob& job, DigiflyDeviceState& state, int check_mode);
// Puts job.data's waypoints (a WaypointArray) first in the set. 0 / -1.
int digifly_upload_waypoints(GpsJob& job, DigiflyDeviceState& state);

// The variant of the pilot-ID upload after a competition download of
// `download_variant`: the same instrument, its competition set.
constexpr int32_t digifly_pilot_id_upload_variant(int32_t download_variant) {
  return (download_variant & 1) | 2;
}

void digifly_download_flight_list_thread(GpsJob& job);
void digifly_download_track_log_thread(GpsJob& job);
void digifly_download_waypoints_thread(GpsJob& job);
void digifly_upload_waypoints_thread(GpsJob& job);

}  // namespace kestrix
