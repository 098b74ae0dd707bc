// The Garmin receiver on USB: the same application steps as on the serial
// line (garmin_jobs.h) without Acks, over packets with a 12-byte header:
// type u8 (0 USB layer, 20 application), 3 bytes 0, id u16, 2 bytes 0, data
// size u32, data; all little-endian. The unit answers on the interrupt pipe
// until it announces Data_Available, then on the bulk pipe; the host writes
// on the bulk pipe. A unit on USB must send its Protocol_Array: there is no
// built-in table for USB.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/menu_commands.h"
#include "device/job_runner.h"
#include "drivers/garmin/garmin_jobs.h"
#include "drivers/garmin/garmin_types.h"

namespace kestrix {

inline constexpr size_t kGarminUsbHeaderSize = 12;
// What a received packet keeps: the header and the 255-byte data area.
inline constexpr size_t kGarminUsbMaxPacket = kGarminUsbHeaderSize + kGarminMaxDataSize;

// Packet types and the USB-layer packet ids.
inline constexpr uint32_t kGarminUsbLayer = 0;
inline constexpr uint32_t kGarminUsbApplication = 20;
inline constexpr uint32_t kGarminUsbDataAvailable = 2;
inline constexpr uint32_t kGarminUsbStartSession = 5;
inline constexpr uint32_t kGarminUsbSessionStarted = 6;
inline constexpr uint32_t kGarminExtProductData = 248;

// Menu 40142 "USB && comp. mode: Check wpts": in competition mode the USB
// track download reads the pilot IDs from the unit's waypoints first. On at
// start; lives for the program run, not stored.
extern std::atomic<int> GarminUsbCheckWaypoints;
inline constexpr int kGarminUsbCheckWaypointsMenuId = MENU_GARMIN_USB_CHECK_WAYPOINTS;
inline constexpr const char* kGarminUsbCheckWaypointsMenuText = "USB && comp. mode: Check wpts";

// The pipes' windows: one interrupt transfer (500 ms), one bulk read
// (3000 ms), the session start (10000 ms). Tests shorten them.
extern std::atomic<int> GarminUsbInterruptWindowMs;
extern std::atomic<int> GarminUsbBulkWindowMs;
extern std::atomic<int> GarminUsbSessionWindowMs;

// ---- Packets (pure) ----------------------------------------------------------------

// The bytes of a packet as the host writes it (the data size capped at 255).
std::vector<uint8_t> garmin_usb_packet_encode(const GarminPacket& packet);

// A received transfer to a packet: `bytes` are what was kept (at most
// kGarminUsbMaxPacket) of `received` bytes that arrived. 0; -1 when fewer
// than 12 bytes came; -2 when the header claims more data than arrived.
// The packet's size is the header's, capped at 255; the rest of the data
// area is zero.
int garmin_usb_packet_decode(const uint8_t* bytes, size_t kept, size_t received, GarminPacket& out);

// ---- The transport (job.usb_device) --------------------------------------------------

// The state of one USB job besides GarminWork.
struct GarminUsbState {
  bool bulk_mode = false;
  uint32_t api_version = 0;
  uint32_t unit_id = 0;
  size_t received = 0;  // bytes of the last packet that arrived
  // Set: the interrupt reads stop trying again then (the session start's window).
  std::chrono::steady_clock::time_point until{};
  bool nothing_came = false;  // the last interrupt read ended without bytes
};

int garmin_usb_read_api_version(GpsJob& job, GarminUsbState& state, size_t& count);
// One packet into work.receive from the interrupt pipe; count := its bytes.
// 0 / -1.
int garmin_usb_interrupt_in(GpsJob& job, GarminWork& work, GarminUsbState& state, size_t& count);
// One packet from the bulk pipe: 0; -2 time-out; -1, -3 .. -7 other failures.
int garmin_usb_bulk_in(GpsJob& job, GarminWork& work, GarminUsbState& state, size_t& count);
// 0 with an application packet in work.receive; -1 .. -9.
int garmin_usb_read_packet(GpsJob& job, GarminWork& work, GarminUsbState& state);
// Writes work.send (its header and `data_size` bytes). 0 / -1.
int garmin_usb_bulk_out(GpsJob& job, GarminWork& work, uint32_t data_size);
// 0, or -1 after a box with `caption`.
int garmin_usb_start_session(GpsJob& job, GarminWork& work, GarminUsbState& state,
                             const char* caption);

// ---- The steps ---------------------------------------------------------------------

int garmin_usb_product_data(GpsJob& job, GarminWork& work, GarminUsbState& state);
int garmin_usb_read_track(GpsJob& job, GarminWork& work, GarminUsbState& state);
int garmin_usb_read_waypoints(GpsJob& job, GarminWork& work, GarminUsbState& state, int check_mode);
int garmin_usb_upload_waypoints(GpsJob& job, GarminWork& work);
int garmin_usb_upload_track(GpsJob& job, GarminWork& work, int airspace_number,
                            std::string_view name, const WaypointArray& points);
void garmin_usb_send_power_off(GpsJob& job, GarminWork& work);

// The worker procedures of the access function table.
void garmin_usb_download_waypoints_thread(GpsJob& job);
void garmin_usb_download_track_log_thread(GpsJob& job);
void garmin_usb_upload_waypoints_thread(GpsJob& job);
void garmin_usb_upload_waypoints_as_track_log_thread(GpsJob& job);
void garmin_usb_upload_ctr_thread(GpsJob& job);

}  // namespace kestrix
