// The Syride driver: the jobs of the SYS-Nav, SYS-Nav V3 and SYS-Evolution
// instruments on USB HID (flight list, flights with their task, waypoint
// download, upload and erase), on the exchanges of syride_link.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "device/hid_device.h"
#include "device/job_runner.h"
#include "drivers/syride/syride_link.h"
#include "drivers/syride/syride_protocol.h"

namespace kestrix {

// The driver's state for one job. It lives with the job's worker procedure
// (it owns the open device, which the job's byte area cannot hold) and is
// dropped, closing the device, before the job is released.
struct SyrideDeviceState {
  SyrideModel model = SYRIDE_SYS_NAV;
  uint32_t version_major = 0;
  uint32_t version_minor = 0;
  int32_t extended_track_records = 0;
  std::unique_ptr<HidDevice> device;
  uint8_t flight_count = 0;
  int32_t extended_waypoint_records = 0;
  std::unique_ptr<SyrideLink> link;
  // The caller's view of a track download: the points of the chosen
  // flights, those of the flights read before this one, and this one's.
  struct {
    int total = 0;
    int before = 0;
    int flight = 0;
    int reported = 0;
  } points;
};

// The windows and bounds of the exchanges (tests shorten them).
void syride_set_timing(const SyrideTiming& timing);
SyrideTiming syride_timing();

// Operations (0 success, -1 failure after the message has been shown).
int syride_load_hid_library(GpsJob& job);
// Finds the first instrument of the table among the present HID devices and
// opens it; sets `model`. Null when none.
std::unique_ptr<HidDevice> syride_open_device(GpsJob& job, SyrideDeviceState& state);
int syride_product_data(GpsJob& job, SyrideDeviceState& state);
int syride_read_track_list(GpsJob& job, SyrideDeviceState& state);
int syride_read_track(GpsJob& job, SyrideDeviceState& state);
int syride_read_waypoints(GpsJob& job, SyrideDeviceState& state);
int syride_upload_waypoints(GpsJob& job, SyrideDeviceState& state);
int syride_erase_waypoints(GpsJob& job, SyrideDeviceState& state);

// The worker procedures of the access-function table's Syride column.
void syride_download_flight_list_thread(GpsJob& job);
void syride_download_track_log_thread(GpsJob& job);
void syride_download_waypoints_thread(GpsJob& job);
void syride_upload_waypoints_thread(GpsJob& job);
void syride_erase_waypoints_thread(GpsJob& job);

inline constexpr const char* kSyrideFlightMismatch = "Flight memory / duration inconsistency";
inline constexpr const char* kSyrideMemoryFull = "Device waypoint memory full";

}  // namespace kestrix
