// The plain records that carry position data between every subsystem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geodesy.h"
#include "core/timebase.h"

namespace kestrix {

enum TrackPointFlags : uint32_t {
  TRACK_POINT_SEGMENT_START = 1u << 0,
  TRACK_POINT_KEEP = 1u << 31,  // the speed filter's working mark; nothing else sets it
};

struct TrackPoint {
  uint32_t flags = 0;
  TimeStamp time;
  GeoSemi position;
  int32_t altitude_gnss = 0;      // decimetres
  int32_t altitude_pressure = 0;  // whole metres; meaningful only when the track has them
  float depth = 0;                // metres (Garmin D301/D302 only), written to IGC as ENL
};

using TrackLog = std::vector<TrackPoint>;

enum WaypointKind : int32_t {
  WAYPOINT_POINT = 0,
  WAYPOINT_AIRFIELD = 1,
};

inline constexpr size_t kWaypointIdLength = 6;     // characters
inline constexpr size_t kWaypointNameLength = 40;  // characters

struct Waypoint {
  GeoSemi position;
  int32_t altitude = 0;  // whole metres
  std::string id;        // at most 6 characters; after sanitising only A-Z, 0-9 and '-'
  std::string name;      // at most 40 characters (UTF-8)
  uint32_t time = 0;     // TimeStamp seconds; 0 when the source gives none
  WaypointKind kind = WAYPOINT_POINT;
};

using WaypointArray = std::vector<Waypoint>;

// Garmin symbol codes for the two kinds.
inline constexpr uint16_t kGarminSymbolAirfield = 16384;
inline constexpr uint16_t kGarminSymbolPoint = 18;
WaypointKind waypoint_kind_from_garmin_symbol(uint32_t symbol);
uint16_t garmin_symbol_from_waypoint_kind(WaypointKind kind);

inline constexpr size_t kTaskTextLength = 79;  // characters

struct TaskDeclaration {
  uint32_t declaration_time = 0;
  uint32_t flight_date = 0;
  int32_t task_number = 0;
  std::string text;              // possibly empty
  std::vector<Waypoint> points;  // takeoff, start, turnpoints, finish, landing
  // Turnpoints as the IGC writer counts them: points - 4, never below 0.
  int turnpoint_count() const {
    return points.size() > 4 ? static_cast<int>(points.size()) - 4 : 0;
  }
};

// Cuts a UTF-8 text to at most `max_characters` characters, on a character boundary.
std::string utf8_cut(std::string_view text, size_t max_characters);

// Sets a waypoint's name, cut to 40 characters.
void waypoint_set_name(Waypoint& waypoint, std::string_view name);

// Unit conversions into the records. Each is range-checked: nullopt for NaN,
// infinities and values outside the field (+180 degrees becomes -180).
std::optional<int32_t> semicircles_from_arcmin_thousandths(double value, bool latitude);
std::optional<int32_t> semicircles_from_degree_ten_millionths(double value, bool latitude);
std::optional<int32_t> semicircles_from_radians(double value, bool latitude);
// Floating-point metres to decimetres, rounded half away from zero.
std::optional<int32_t> altitude_dm_from_metres(double metres);
// Whole metres to decimetres.
std::optional<int32_t> altitude_dm_from_whole_metres(int64_t metres);

// Marks the first point of a track as a segment start (a one-point track too).
void track_mark_first_segment(TrackLog& track);

}  // namespace kestrix
