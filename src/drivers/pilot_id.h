// Pilot IDs carried in an instrument as waypoints. A number is coded into the
// position of a waypoint "COMPID" (the competition number) or "CIVLID" (the
// CIVL number), so that it survives any instrument that keeps only an ID, a
// name and a position:
//
//   latitude  degrees digit 3, minutes digit 2, seconds digit 1   (north)
//   longitude degrees n / 100000, minutes digit 5, seconds digit 4 (east)
//
// (digits counted from the right, starting with 1). With the "-NNN" option
// the competition number is also written as a waypoint named "-123".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/geodesy.h"
#include "core/records.h"
#include "device/job_runner.h"

namespace kestrix {

// The numbers that can be coded: the longitude degrees stay below 180.
inline constexpr int32_t kPilotIdLimit = 18000000;
// The "-NNN" waypoint's ID holds at most 6 characters.
inline constexpr int32_t kPilotIdNnnLimit = 100000;

// The position coding n (0 .. kPilotIdLimit - 1), in radians.
void pilot_id_to_position(int32_t n, double& latitude, double& longitude);
// The number a position codes, or -1 when it is no valid code (south or
// west, not a number, a minute or second of 10 or more, latitude degrees of
// 10 or more, longitude of 180 degrees or more).
int32_t pilot_id_from_position(double latitude, double longitude);

// A waypoint read from the instrument during a competition download: sets
// the job's comp_id or civl_id when the waypoint carries one, and shows the
// numbers found on the Product line. Nothing outside competition mode. The
// drivers reach it through driver_notify_pilot_id.
void pilot_id_from_waypoint(GpsJob& job, const std::string& id, const GeoRad& position);

// The pilot-ID waypoints of an upload, in their order: COMPID, CIVLID and,
// with `nnn_waypoint`, "-NNN"; each only for a number of 0 or more. `now` is
// their time. Nothing, with the reason in *refusal, for a number that cannot
// be written: one of kPilotIdLimit or more, or a "-NNN" competition number
// that does not fit the waypoint's six characters.
std::optional<WaypointArray> pilot_id_waypoints(int32_t comp_id, int32_t civl_id, bool nnn_waypoint,
                                                uint32_t now, std::string* refusal = nullptr);

}  // namespace kestrix
