// The Garmin receiver on a serial port: product data and capabilities,
// track and waypoint downloads, the waypoint upload, waypoints sent as a
// track log and the airspace upload. The line runs at 9600 baud without
// XON/XOFF: binary packets carry 0x11 and 0x13 as data.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/geodesy.h"
#include "core/menu_commands.h"
#include "core/records.h"
#include "device/job_runner.h"
#include "drivers/garmin/garmin_jobs.h"
#include "drivers/garmin/garmin_types.h"

namespace kestrix {

// Menu 40144: switch the unit off after a waypoint upload or a track
// download (without a command line). Lives for the program run; not stored.
extern std::atomic<int> GarminPowerOffAfterTransfer;
inline constexpr int kGarminPowerOffMenuId = MENU_GARMIN_POWER_OFF;
inline constexpr const char* kGarminPowerOffMenuText = "Pwr off after wpts wr && log read ";

// The window of every wait but the product request's (5000 ms). Tests that
// sweep failure points shorten it.
extern std::atomic<int> GarminSerialAnswerWindowMs;

// Receives one packet into work.receive within `window_ms`: 0; -1 when the
// window passed; -2 on a port error; -3 when the abort request was seen.
int garmin_serial_receive(GpsJob& job, GarminWork& work, int window_ms);
// Frames and writes work.send. 0 / -1.
int garmin_serial_send(GpsJob& job, GarminWork& work);
void garmin_serial_send_abort_transfer(GpsJob& job, GarminWork& work);
void garmin_serial_send_power_off(GpsJob& job, GarminWork& work);

// Opens the port, reads the product data and the unit's capabilities. 0 / -1.
int garmin_serial_product_data(GpsJob& job, GarminWork& work);
// The track log into job.data (a TrackLog) and job.count. 0 / -1.
int garmin_serial_read_track(GpsJob& job, GarminWork& work);
// The waypoints into job.data (a WaypointArray) and job.count, or in check
// mode to the pilot-ID check only. 0 / -1.
int garmin_serial_read_waypoints(GpsJob& job, GarminWork& work, int check_mode);
// Sends the waypoints in job.data (a WaypointArray); more than
// kGarminMaxUploadWaypoints fail ("E407 ..."). 0 / -1.
int garmin_serial_upload_waypoints(GpsJob& job, GarminWork& work);
// Sends `points` as one track log; `airspace_number` (0: none) and `name`
// (empty: the first point's ID) name it; more than
// kGarminMaxUploadTrackPoints fail ("E509 ..."). 0 / -1.
int garmin_serial_upload_track(GpsJob& job, GarminWork& work, int airspace_number,
                               std::string_view name, const WaypointArray& points);

// The worker procedures of the access function table.
void garmin_serial_download_waypoints_thread(GpsJob& job);
void garmin_serial_download_track_log_thread(GpsJob& job);
void garmin_serial_upload_waypoints_thread(GpsJob& job);
void garmin_serial_upload_waypoints_as_track_log_thread(GpsJob& job);
// The airspace upload: job.data is an AirspaceUpload (core/airspace.h); each
// selected airspace goes up as a track log of its polyline.
void garmin_serial_upload_ctr_thread(GpsJob& job);

}  // namespace kestrix
