#include "drivers/garmin/garmin_jobs.h"

#include <algorithm>
#include <any>
#include <cstdio>
#include <optional>
#include <string>

#include "core/airspace.h"
#include "core/program_state.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "drivers/driver_frame.h"
#include "drivers/garmin/garmin_serial.h"
#include "formats/airspace_geometry.h"

namespace kestrix {
namespace {

constexpr uint32_t kTimeBase2000 = 315619200;
constexpr uint32_t kWeeks1024 = 619315200;
const TrackResultWords kGarminTrackWords{TRACK_SOURCE_GARMIN, 1, 1, 0};

// A track name for the unit: printable ASCII, anything else a blank, at
// most 50 characters.
std::string unit_track_name(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size() && out.size() < 50;) {
    const auto c = static_cast<uint8_t>(name[i]);
    size_t length = 1;
    if (c >= 0xC0) length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : ' ');
    i += std::min(length, name.size() - i);
  }
  return out;
}

}  // namespace

bool garmin_power_off_wanted(bool menu_flag_counts) {
  if (CommandLine) return CommandLine->power_off != 0;
  return menu_flag_counts && GarminPowerOffAfterTransfer.load() != 0;
}

uint32_t garmin_track_time_shift(uint32_t seconds) {
  if (seconds != 0 && seconds < kTimeBase2000) return seconds + kWeeks1024;
  return seconds;
}

bool garmin_upload_has_track_header(const GarminProtocols& protocols) {
  return protocols.track != 300;
}

void garmin_make_track_header(GarminWork& work, std::string_view name) {
  GarminPacket& p = work.send;
  p = GarminPacket{};
  p.type = 20;
  p.id = GARMIN_TRK_HDR;
  if (work.protocols.track_header == 311) {
    p.size = 2;  // D311: a track index only
    return;
  }
  p.data[0] = 1;  // display
  p.data[1] = 0;  // colour
  std::string text = unit_track_name(name);
  std::copy(text.begin(), text.end(), p.data.begin() + 2);
  p.size = static_cast<uint32_t>(2 + text.size() + 1);
}

void garmin_make_track_point(GarminWork& work, const GeoSemi& position) {
  const GarminProtocols& protocols = work.protocols;
  // The unit reads the points in its own announced data type.
  uint32_t size = garmin_track_data_size(protocols.track_data);
  if (size == 0) size = protocols.track == 300 ? 13 : protocols.track == 301 ? 21 : 25;
  GarminPacket& p = work.send;
  p = GarminPacket{};
  p.type = 20;
  p.id = GARMIN_TRK_DATA;
  p.size = size;
  garmin_put_u32(p, 0, static_cast<uint32_t>(position.latitude));
  garmin_put_u32(p, 4, static_cast<uint32_t>(position.longitude));
}

// ---- The jobs --------------------------------------------------------------------------

void garmin_job_download_waypoints(GpsJob& job, GarminLink& link) {
  GarminWork work;
  int result = link.product_data(job, work);
  if (result == 0) result = link.read_waypoints(job, work, 0);
  driver_finish(job, result);
}

void garmin_job_download_track_log(GpsJob& job, GarminLink& link) {
  GarminWork work;
  int result = link.product_data(job, work);
  if (result == 0) {
    result = driver_competition_check(job,
                                      link.competition_reads_waypoints(work)
                                          ? CompetitionCheck::kReadWaypoints
                                          : CompetitionCheck::kNone,
                                      [&](GpsJob& j) { return link.read_waypoints(j, work, 1); });
  }
  if (result == 0) result = link.read_track(job, work);
  driver_finish(job, result, kGarminTrackWords);
}

void garmin_job_upload_waypoints(GpsJob& job, GarminLink& link) {
  GarminWork work;
  int result = link.product_data(job, work);
  if (result == 0) result = link.upload_waypoints(job, work);
  driver_finish(job, result);
}

void garmin_job_upload_waypoints_as_track_log(GpsJob& job, GarminLink& link) {
  GarminWork work;
  int result = link.product_data(job, work);
  if (result == 0) {
    const WaypointArray* list = std::any_cast<WaypointArray>(&job.data);
    result = list ? link.upload_track(job, work, 0, {}, *list) : 0;
  }
  driver_finish(job, result);
}

void garmin_job_upload_ctr(GpsJob& job, GarminLink& link) {
  GarminWork work;
  int result = link.product_data(job, work);
  if (result == 0) {
    const AirspaceUpload* upload = std::any_cast<AirspaceUpload>(&job.data);
    const uint32_t time = timestamp_now().seconds;
    int number = 0;
    int first_without_points = 0;
    bool any_failed = false;
    for (size_t i = 0; upload != nullptr && i < upload->airspaces.size(); ++i) {
      const AirspaceRecord& airspace = upload->airspaces[i];
      if (airspace.selected != 1) continue;
      ++number;
      if (job.abort_requested) {
        any_failed = true;
        break;
      }
      std::optional<WaypointArray> polyline =
          ctr_polyline(airspace, number, upload->segment_error, time);
      if (!polyline) {
        if (first_without_points == 0) first_without_points = number;
        continue;
      }
      // Each polyline becomes the current track in turn, on the GUI thread
      // and only while this job is the one running.
      gui_post([serial = job.serial, vertices = *polyline, time] {
        if (GpsDriverBusy && gps_driver_busy_owner() == serial) {
          ctr_install_as_track(vertices, time);
        }
      });
      if (link.upload_track(job, work, number, airspace.name, *polyline) != 0) {
        any_failed = true;
        link.after_failed_upload(job, work);
      }
    }
    if (first_without_points != 0) {
      char text[64];
      std::snprintf(text, sizeof text, "No points for CTR %d sent", first_without_points);
      gps_job_error_box(job, text, "Upload CTR");
    }
    result = any_failed || first_without_points != 0 ? -1 : 0;
  }
  driver_finish(job, result);
}

}  // namespace kestrix
