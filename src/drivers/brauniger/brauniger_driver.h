// The Brauniger and Flytec flight instruments on a serial line at 57600
// baud with XON/XOFF: product data, the flight list, flight downloads as IGC
// text, the all-tracks job (every chosen flight analysed into one service
// KML file), waypoint download and upload, and the airspace download and
// upload. The sentences themselves are in brauniger_protocol and
// brauniger_ctr; this is the conversation.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "device/job_runner.h"
#include "drivers/brauniger/brauniger_ctr.h"
#include "drivers/brauniger/brauniger_protocol.h"

namespace kestrix {

// What one job keeps between its steps.
struct BraunigerWork {
  BraunigerProduct product;
  // Set while the model gate refused the flight list: only the latest
  // flight can be read ($PBRIGC).
  bool no_list = true;
};

// The windows of the protocol; tests shorten the long ones.
extern std::atomic<int> BraunigerFlightSilenceMs;  // 2000: ends a flight
extern std::atomic<int> BraunigerCtrAckWindowMs;   // 20000
extern std::atomic<int> BraunigerCtrSilenceMs;     // 10000: a silent airspace download

// Opens the port and reads the product data. 0 / -1.
int brauniger_product_data(GpsJob& job, BraunigerWork& work);
// The flight list into the job's track list. 0 / -1 (no box when it is empty).
int brauniger_read_track_list(GpsJob& job);
// The chosen flights: 1 all signed, 0 some without G record ("No G-records
// found" shown), -1.
int brauniger_read_track(GpsJob& job, BraunigerWork& work);
// The waypoints into job.data (a WaypointArray), or in check mode to the
// pilot-ID check only. 0 / -1.
int brauniger_read_waypoints(GpsJob& job, int check_mode);
// Sends the waypoints of job.data (a WaypointArray). 0 / -1.
int brauniger_upload_waypoints(GpsJob& job);
// The airspace list into job.data (an AirspaceArray). 0 / -1.
int brauniger_read_ctr_list(GpsJob& job);
// Sends the selected airspaces of job.data (an AirspaceUpload, its upload
// names made), each acknowledged. 0 / -1.
int brauniger_upload_ctr(GpsJob& job);
int brauniger_wait_ctr_ack(GpsJob& job);

// The worker procedures of the access function table.
void brauniger_download_waypoints_thread(GpsJob& job);
void brauniger_download_track_log_thread(GpsJob& job);
void brauniger_download_all_tracks_thread(GpsJob& job);
void brauniger_upload_waypoints_thread(GpsJob& job);
void brauniger_download_flight_list_thread(GpsJob& job);
void brauniger_download_ctr_thread(GpsJob& job);
void brauniger_upload_ctr_thread(GpsJob& job);

inline constexpr const char* kBraunigerReadTrackListCaption = "Read GPS track list";
inline constexpr const char* kBraunigerReadWaypointsCaption = "Read GPS waypoints";
inline constexpr const char* kBraunigerReadCtrCaption = "Read CTR list";
inline constexpr const char* kBraunigerAckCaption = "CTR upload acknowledge status";
inline constexpr const char* kBraunigerAllTracksCaption = "Read GPS track logs";

}  // namespace kestrix
