// What the serial and the USB Garmin drivers do alike once a packet can be
// sent and received: the course of each job (product data, then the
// operation, then the end of the job), the airspace upload's loop, and the
// packets both build for a track-log upload. Each driver supplies its own
// steps through GarminLink; only the link layer and the texts of the steps
// differ.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/geodesy.h"
#include "core/records.h"
#include "device/job_runner.h"
#include "drivers/garmin/garmin_types.h"

namespace kestrix {

// One driver's steps. Each returns 0, or -1 after its own box.
class GarminLink {
 public:
  virtual ~GarminLink() = default;
  virtual int product_data(GpsJob& job, GarminWork& work) = 0;
  virtual int read_track(GpsJob& job, GarminWork& work) = 0;
  virtual int read_waypoints(GpsJob& job, GarminWork& work, int check_mode) = 0;
  virtual int upload_waypoints(GpsJob& job, GarminWork& work) = 0;
  virtual int upload_track(GpsJob& job, GarminWork& work, int airspace_number,
                           std::string_view name, const WaypointArray& points) = 0;
  // Whether the track job reads the pilot IDs first in competition mode.
  virtual bool competition_reads_waypoints(const GarminWork& work) const {
    return work.protocols.waypoint != 0;
  }
  // After a failed airspace upload, before the next airspace's.
  virtual void after_failed_upload(GpsJob& /*job*/, GarminWork& /*work*/) {}
};

// The jobs, each ending with driver_finish.
void garmin_job_download_waypoints(GpsJob& job, GarminLink& link);
void garmin_job_download_track_log(GpsJob& job, GarminLink& link);
void garmin_job_upload_waypoints(GpsJob& job, GarminLink& link);
void garmin_job_upload_waypoints_as_track_log(GpsJob& job, GarminLink& link);
// job.data is an AirspaceUpload (core/airspace.h); each selected airspace
// goes up as a track log of its polyline. Every one is tried; the job fails
// when any one failed or had no points.
void garmin_job_upload_ctr(GpsJob& job, GarminLink& link);

// Whether to switch the unit off after the transfer: the command line's
// PWROFF when one runs, otherwise the menu flag where it counts.
bool garmin_power_off_wanted(bool menu_flag_counts);

// A received track time before 2000-01-01 is moved on by 1024 weeks; 0
// (unknown) stays 0.
uint32_t garmin_track_time_shift(uint32_t seconds);

// Whether a track upload announces a header before the points (A301, A302).
bool garmin_upload_has_track_header(const GarminProtocols& protocols);

// The most an upload can announce in its 16-bit Records count (a track's
// count includes its header). A longer list is refused, not cut.
inline constexpr long long kGarminMaxUploadWaypoints = 65535;
inline constexpr long long kGarminMaxUploadTrackPoints = 65534;
// work.send := the Trk_Hdr of an upload, named `name` (printable ASCII, at
// most 50 characters).
void garmin_make_track_header(GarminWork& work, std::string_view name);
// work.send := a Trk_Data of the unit's own track data type with only the
// position set.
void garmin_make_track_point(GarminWork& work, const GeoSemi& position);

}  // namespace kestrix
