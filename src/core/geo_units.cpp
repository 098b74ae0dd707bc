// Conversions between semicircles, radians, degrees and the angular units of
// the file formats.
#include <cmath>

#include "core/geodesy.h"

namespace kestrix {

double round_half_away(double value) {
  return value >= 0 ? std::trunc(value + 0.5) : std::trunc(value - 0.5);
}

std::optional<int32_t> semicircles_from_double(double semicircles) {
  if (!std::isfinite(semicircles)) return std::nullopt;
  const double rounded = round_half_away(semicircles);
  constexpr double kFull = 2147483648.0;  // 2^31 = 180 degrees
  if (rounded > kFull || rounded < -kFull) return std::nullopt;
  // +180 degrees is the meridian of -180 degrees.
  if (rounded == kFull) return INT32_MIN;
  return static_cast<int32_t>(rounded);
}

std::optional<int32_t> degrees_to_semicircles(double degrees, bool latitude) {
  if (!std::isfinite(degrees)) return std::nullopt;
  if (latitude && (degrees > 90.0 || degrees < -90.0)) return std::nullopt;
  if (!latitude && (degrees > 180.0 || degrees < -180.0)) return std::nullopt;
  return semicircles_from_double(degrees * kSemicirclesPerDegree);
}

double semicircles_to_degrees(int32_t semicircles) {
  return semicircles / kSemicirclesPerDegree;
}

void semicircles_to_radians(const GeoSemi& in, GeoRad& out) {
  out.latitude = in.latitude * kSemicirclesToRadians;
  out.longitude = in.longitude * kSemicirclesToRadians;
}

namespace {
// A longitude past +-180 degrees (the UTM inverse near the 180th meridian
// gives them) lies on the other side: it wraps, it is not clamped.
int32_t longitude_to_semicircles(double semicircles) {
  if (std::isnan(semicircles)) return 0;
  if (!std::isfinite(semicircles)) return semicircles > 0 ? INT32_MAX : INT32_MIN;
  constexpr double kFullCircle = 4294967296.0;  // 2^32 semicircles
  return semicircles_from_double(std::remainder(semicircles, kFullCircle)).value_or(0);
}

int32_t round_to_i32(double value) {
  const double rounded = round_half_away(value);
  if (!(rounded == rounded)) return 0;
  if (rounded >= 2147483647.0) return INT32_MAX;
  if (rounded <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(rounded);
}
}  // namespace

void radians_to_semicircles(const GeoRad& in, GeoSemi& out) {
  // Only the longitude wraps (+180 is -180); a latitude beyond a pole saturates.
  out.latitude = round_to_i32(in.latitude * kRadiansToSemicircles);
  out.longitude = longitude_to_semicircles(in.longitude * kRadiansToSemicircles);
}

void semicircles_to_arcmin_thousandths(const GeoSemi& in, GeoPairI32& out) {
  out.latitude = round_to_i32(in.latitude * 0.005029141902924);
  out.longitude = round_to_i32(in.longitude * 0.005029141902924);
}

void semicircles_to_arcsec_hundredths(const GeoSemi& in, GeoPairI32& out) {
  out.latitude = round_to_i32(in.latitude * 0.030174851417541504);
  out.longitude = round_to_i32(in.longitude * 0.030174851417541504);
}

}  // namespace kestrix
