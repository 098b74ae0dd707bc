// The Flymaster instruments on a serial port at 57600 baud without XON/XOFF:
// product data in both variants (1: "$PFMSNP" instruments, 0: the older
// ones that answer "$PBRSNP" as the Brauniger/Flytec family does), the track
// list, the track downloads of the three generations, the waypoint download
// and upload, and the settings writes. The sentences and formats themselves
// are in flymaster_protocol.h and flymaster_formats.h.
#pragma once

#include <atomic>

#include "device/job_runner.h"
#include "drivers/flymaster/flymaster_protocol.h"

namespace kestrix {

// The silence window of a generation-0 track transfer (3000 ms). Tests that
// sweep failure points shorten it.
extern std::atomic<int> FlymasterPacketWindowMs;

// Opens the port and asks for the identity of job.variant: 0 with `state`
// filled, -1 after its message (`quiet`: none when nobody answered, for a
// caller that asks the other way next).
int flymaster_product_data(GpsJob& job, FlymasterDeviceState& state, bool quiet = false);
// The track list into the job's slots (by the instrument's own index). 0 / -1.
int flymaster_read_track_list(GpsJob& job);
// The waypoints into job.data (a WaypointArray), or in check mode only to the
// pilot-ID check. 0 / -1.
int flymaster_read_waypoints(GpsJob& job, int check_mode);
// Sends the waypoints of job.data (a WaypointArray) with their acknowledgements. 0 / -1.
int flymaster_upload_waypoints(GpsJob& job, const FlymasterDeviceState& state);
// Reads one upload acknowledgement: 0 acknowledged, -1 read error, -2 no
// answer, 1..7 the acknowledgement's error type.
int flymaster_read_waypoint_ack(GpsJob& job, const FlymasterDeviceState& state,
                                const std::string& name_sent);

// The track downloads of the three generations. 0 / -1.
int flymaster_read_track_packets(GpsJob& job, FlymasterDeviceState& state);
int flymaster_read_track_format2(GpsJob& job);
int flymaster_read_track_format4(GpsJob& job, const FlymasterDeviceState& state);

// The IDs write (JOB_WRITE_SETTINGS) of the command line's USERNAME and of
// the menu: the first 14 characters of the pilot name (none: empty), the
// COMP ID and CIVL ID as decimal text (empty when negative). An ID of more
// than 7 digits does not fit the instrument's field and is refused (-1 after
// its box). Otherwise the result of gps_job_start; GpsDriverBusy is the
// caller's. `on_complete` (normally none) lets a command line learn the result.
int flymaster_ids_write_start(void* owner_window, const char* pilot_name, int32_t comp_id,
                              int32_t civl_id, GpsJobCallback on_complete = nullptr);

// The worker procedures of the access function table.
void flymaster_download_track_log_thread(GpsJob& job);
void flymaster_download_flight_list_thread(GpsJob& job);
void flymaster_download_waypoints_thread(GpsJob& job);
void flymaster_upload_waypoints_thread(GpsJob& job);
void flymaster_write_settings_thread(GpsJob& job);

}  // namespace kestrix
