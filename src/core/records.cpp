#include "core/records.h"

#include <cmath>

namespace kestrix {

WaypointKind waypoint_kind_from_garmin_symbol(uint32_t symbol) {
  return symbol == kGarminSymbolAirfield ? WAYPOINT_AIRFIELD : WAYPOINT_POINT;
}

uint16_t garmin_symbol_from_waypoint_kind(WaypointKind kind) {
  return kind == WAYPOINT_AIRFIELD ? kGarminSymbolAirfield : kGarminSymbolPoint;
}

std::string utf8_cut(std::string_view text, size_t max_characters) {
  size_t characters = 0;
  size_t i = 0;
  while (i < text.size()) {
    // A continuation byte (10xxxxxx) never starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (characters == max_characters) break;
      ++characters;
    }
    ++i;
  }
  return std::string(text.substr(0, i));
}

void waypoint_set_name(Waypoint& waypoint, std::string_view name) {
  waypoint.name = utf8_cut(name, kWaypointNameLength);
}

namespace {
std::optional<int32_t> checked_angle(double semicircles, bool latitude) {
  constexpr double kQuarter = 1073741824.0;  // 90 degrees
  if (!std::isfinite(semicircles)) return std::nullopt;
  if (latitude && std::fabs(round_half_away(semicircles)) > kQuarter) return std::nullopt;
  return semicircles_from_double(semicircles);
}
}  // namespace

std::optional<int32_t> semicircles_from_arcmin_thousandths(double value, bool latitude) {
  return checked_angle(value * 198.8410785185, latitude);
}

std::optional<int32_t> semicircles_from_degree_ten_millionths(double value, bool latitude) {
  return checked_angle(value * 1.1930464711111, latitude);
}

std::optional<int32_t> semicircles_from_radians(double value, bool latitude) {
  return checked_angle(value * kRadiansToSemicircles, latitude);
}

std::optional<int32_t> altitude_dm_from_metres(double metres) {
  if (!std::isfinite(metres)) return std::nullopt;
  const double dm = metres * 10.0;
  if (dm >= 2147483647.0 || dm <= -2147483648.0) return std::nullopt;
  return static_cast<int32_t>(std::lround(dm));
}

std::optional<int32_t> altitude_dm_from_whole_metres(int64_t metres) {
  // Checked before multiplying: a huge value would overflow even 64 bits.
  if (metres > INT32_MAX / 10 || metres < INT32_MIN / 10) return std::nullopt;
  return static_cast<int32_t>(metres * 10);
}

void track_mark_first_segment(TrackLog& track) {
  if (!track.empty()) track.front().flags |= TRACK_POINT_SEGMENT_START;
}

}  // namespace kestrix
