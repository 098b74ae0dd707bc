// The MLR family jobs (MLR receivers, Digifly, CPilot, CoMo): identification
// at 4800 baud (38400 for the 38400 variant), binary track and waypoint
// transfers at 38400 baud with the switch back and the stop sentence, the
// listening "$GPWPL" waypoint download and the "$GPWPL" upload.
#pragma once

#include "device/job_runner.h"
#include "drivers/mlr/mlr_protocol.h"

namespace kestrix {

// The windows and pauses (tests shorten them).
struct MlrTiming {
  int answer_ms = 2000;            // one identification attempt
  int silence_ms = 10000;          // any transfer, after its last byte
  int before_switch_ms = 300;      // after a transfer command, before the switch to 38400
  int before_stop_ms = 200;        // after the switch back, before the stop sentence
  int between_sentences_ms = 500;  // the upload's pause between sentences
};
void mlr_set_timing(const MlrTiming& timing);
MlrTiming mlr_timing();

// The steps (0, or -1 after the message).
int mlr_product_data(GpsJob& job, MlrIdentity& identity);
int mlr_read_track(GpsJob& job, const MlrIdentity& identity);
// check_mode: every waypoint goes to the pilot-ID check and none is kept.
int mlr_read_waypoints_binary(GpsJob& job, bool check_mode);
int mlr_read_waypoints_gpwpl(GpsJob& job);
int mlr_upload_waypoints_gpwpl(GpsJob& job);

void mlr_download_track_log_thread(GpsJob& job);
void mlr_download_waypoints_thread(GpsJob& job);
void mlr_upload_waypoints_thread(GpsJob& job);

inline constexpr const char* kMlrTrackTimeout = "E210 Track log data timeout";
inline constexpr const char* kMlrWaypointTimeout = "E310 Waypoint data timeout";

}  // namespace kestrix
