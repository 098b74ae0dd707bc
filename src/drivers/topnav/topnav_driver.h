// The Top Navigator and XC Trainer jobs. The program sends no request for a
// download: it opens the port and listens while the person starts the
// transmission on the instrument. A received track log is kept as it came
// (the raw log saved as .tnc).
#pragma once

#include <cstdint>

#include "device/job_runner.h"

namespace kestrix {

// The windows of the receptions and the pause between uploaded records
// (tests shorten them).
struct TopnavTiming {
  int first_byte_ms = 10000;  // until the first byte of a download
  int mxp_silence_ms = 2000;  // the MXP stream's end
  int silence_ms = 10000;     // any other reception, after its first byte
  int upload_pause_ms = 400;  // after each uploaded waypoint
};
void topnav_set_timing(const TopnavTiming& timing);
TopnavTiming topnav_timing();

// The steps (0, or -1 / a negative decode code after the box).
int mxp_read_track(GpsJob& job);
int xctrainer_read_waypoints(GpsJob& job);
int topnav_read_track(GpsJob& job);
int topnav_read_waypoints(GpsJob& job);
int topnav_upload_waypoints(GpsJob& job);

// The worker procedures of the access-function table's cells.
void mxp_download_track_log_thread(GpsJob& job);
void xctrainer_download_waypoints_thread(GpsJob& job);
void topnav_download_track_log_thread(GpsJob& job);
void topnav_download_waypoints_thread(GpsJob& job);
void topnav_upload_waypoints_thread(GpsJob& job);

inline constexpr const char* kTopnavDecodeCaption = "Decode track log sentence";
inline constexpr const char* kTopnavReadWaypointsCaption = "Read GPS waypoints";
inline constexpr const char* kTopnavUploadCaption = "Upload GPS waypoints";
// The silence that ends a reception before its end (no data, or a cut line).
inline constexpr const char* kTopnavTrackSilence = "E204 No data received";
inline constexpr const char* kTopnavTrackCut = "E204 Transfer interrupted";
inline constexpr const char* kTopnavWaypointSilence = "E304 No data received";

}  // namespace kestrix
