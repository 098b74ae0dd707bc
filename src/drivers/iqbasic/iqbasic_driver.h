// The IQ Basic and the Flytec 6015 on a serial line at 57600 baud without
// XON/XOFF: product data, the track list, flights as IGC text (several
// chosen ones joined), waypoint download and upload. The lines themselves
// are in iqbasic_protocol; this is the conversation.
#pragma once

#include <atomic>
#include <string_view>

#include "device/job_runner.h"
#include "drivers/iqbasic/iqbasic_protocol.h"

namespace kestrix {

// The silence that ends a flight (2000 ms); tests shorten it.
extern std::atomic<int> IqBasicTrackSilenceMs;

// A command and its reply line. send_wait_line: 1 a line came, 0 none in
// the answer window of 2000 ms (no box), -1 failed (shown).
// send_expect_line: 0, or -1 ("Response timeout" after 2000 ms of silence).
// The line is in `line`; a pause of 200 ms follows it.
int iqbasic_send_wait_line(GpsJob& job, std::string_view command, std::string& line);
int iqbasic_send_expect_line(GpsJob& job, std::string_view command, std::string& line);

// Opens the port and reads serial, device type and software. 0 / -1.
int iqbasic_product_data(GpsJob& job);
// The track list into the job's track list (slot i: the ith line). 0 / -1.
int iqbasic_read_track_list(GpsJob& job);
// The chosen tracks: 1 all signed, 0 some without G record ("No G-records
// found" shown), -1.
int iqbasic_read_track(GpsJob& job);
// The waypoints into job.data (a WaypointArray), or in check mode to the
// pilot-ID check only. 0 / -1.
int iqbasic_read_waypoints(GpsJob& job, int check_mode);
// Sends the waypoints of job.data, each answered. 0 / -1.
int iqbasic_upload_waypoints(GpsJob& job);
int iqbasic_read_upload_reply(GpsJob& job, std::string& reply);

void iqbasic_download_flight_list_thread(GpsJob& job);
void iqbasic_download_track_log_thread(GpsJob& job);
void iqbasic_download_waypoints_thread(GpsJob& job);
void iqbasic_upload_waypoints_thread(GpsJob& job);

inline constexpr const char* kIqBasicRequestCaption = "Request PA data";
inline constexpr const char* kIqBasicProductCaption = "Request product data";
inline constexpr const char* kIqBasicTrackListCaption = "Read track list";
inline constexpr const char* kIqBasicWaypointsCaption = "Read GPS waypoints";
inline constexpr const char* kIqBasicUploadReplyCaption = "Read waypoint upload response";
inline constexpr const char* kIqBasicUploadErrorCaption = "Waypoint upload response error";

}  // namespace kestrix
