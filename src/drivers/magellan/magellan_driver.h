// The jobs of the Magellan receivers: product data, the track log (with the
// competition check first), waypoint download and upload, at 9600 baud.
#pragma once

#include <atomic>

#include "device/job_runner.h"
#include "drivers/magellan/magellan_protocol.h"

namespace kestrix {

// The silence window of the track and waypoint transfers; it restarts after
// every complete sentence that parsed without error (tests shorten it).
extern std::atomic<int> MagellanSilenceMs;

// What a job learnt of its receiver.
struct MagellanState {
  MagellanFraming framing;
  MagellanProduct product;
};

// Job first; 0 success, -1 after the message.
int magellan_product_data(GpsJob& job, MagellanState& state);
int magellan_track_download(GpsJob& job, MagellanState& state);
// Check mode: each waypoint goes to the pilot-ID check and none is kept.
int magellan_read_waypoints(GpsJob& job, MagellanState& state, int check_mode);
int magellan_upload_waypoints(GpsJob& job);

// The model gate of the track log: an empty text, or the box's text.
const char* magellan_track_model_refusal(const MagellanProduct& product);

void magellan_download_track_log_thread(GpsJob& job);
void magellan_download_waypoints_thread(GpsJob& job);
void magellan_upload_waypoints_thread(GpsJob& job);

}  // namespace kestrix
