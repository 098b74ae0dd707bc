// Positions on the WGS-84 ellipsoid, their unit conversions, distances, the
// transverse Mercator projection with its UTM form, and the speed and climb
// look-backs along a track.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrix {

struct TrackPoint;

// Latitude and longitude in semicircles: 2^31 units are 180 degrees.
struct GeoSemi {
  int32_t latitude = 0;
  int32_t longitude = 0;
  friend bool operator==(const GeoSemi&, const GeoSemi&) = default;
};

struct GeoRad {
  double latitude = 0;
  double longitude = 0;
};

struct UtmCoord {
  double easting = 0;   // with the false easting 500000
  double northing = 0;  // with the false northing 10000000 in the south
  int32_t zone = 0;     // 1..60; 0 on input to geo_utm_forward means "choose"
  char band = 0;        // latitude band letter; 'M' or lower is southern
};

struct GeoPairI32 {
  int32_t latitude = 0;
  int32_t longitude = 0;
};

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kSemicirclesToRadians = 1.4629180792671596e-9;  // pi / 2^31
inline constexpr double kRadiansToSemicircles = 683565275.5764316;      // 2^31 / pi
inline constexpr double kSemicirclesPerDegree = 11930464.711111111;     // 2^31 / 180

// Rounds half away from zero (value + 0.5 truncated, or value - 0.5 for negatives).
double round_half_away(double value);

// A semicircle value from a double count of semicircles, rounded half away
// from zero. +180 degrees (2^31) is the same meridian as -180 and becomes
// -2^31. NaN, infinities and values beyond +-2^31 give nullopt.
std::optional<int32_t> semicircles_from_double(double semicircles);
// The same from degrees; a latitude beyond +-90 degrees gives nullopt.
std::optional<int32_t> degrees_to_semicircles(double degrees, bool latitude);
double semicircles_to_degrees(int32_t semicircles);

void semicircles_to_radians(const GeoSemi& in, GeoRad& out);
// Rounded half away from zero; +pi longitude becomes -2^31 (the same meridian).
void radians_to_semicircles(const GeoRad& in, GeoSemi& out);
void semicircles_to_arcmin_thousandths(const GeoSemi& in, GeoPairI32& out);
void semicircles_to_arcsec_hundredths(const GeoSemi& in, GeoPairI32& out);

// Vincenty's inverse formula; 0 with the distance, -1 (distance untouched)
// without convergence or on a NaN.
int geo_distance_vincenty(const GeoRad& p1, const GeoRad& p2, double& metres);
// Spherical distance on a sphere of radius 6371000 m.
void geo_distance_great_circle(const GeoRad& p1, const GeoRad& p2, double& metres);
int track_point_distance(const TrackPoint& a, const TrackPoint& b, double& metres);
// Vincenty's direct formula: the point `metres` from `from` along `azimuth`
// (radians clockwise from north); the longitude in -pi..pi.
GeoRad geo_destination_vincenty(const GeoRad& from, double azimuth, double metres);

// Transverse Mercator (Redfearn's series, k0 0.9996, no false origin).
void geo_tm_forward(const GeoRad& position, double central_meridian, double& x, double& y);
void geo_tm_inverse(double x, double y, double central_meridian, GeoRad& out);
void geo_utm_forward(const GeoRad& position, UtmCoord& utm);
void geo_utm_inverse(const UtmCoord& utm, GeoRad& out);

// Speed (km/h) and climb (m/s) over the minute before point `index`.
void track_speed_climb_last_minute(std::span<const TrackPoint> points, int index, double& speed_kmh,
                                   double& climb_ms);
// Speed (km/h) over the `window_seconds` before point `index`.
void track_speed_last_seconds(std::span<const TrackPoint> points, int index, double& speed_kmh,
                              int window_seconds);

// The ellipsoid distance of each step between neighbouring points of a track,
// computed the first time a look-back asks for it, so that the overlapping
// windows of every point of a flight measure each step once. Gives exactly
// the metres the look-backs above compute.
class TrackStepDistances {
 public:
  explicit TrackStepDistances(std::span<const TrackPoint> points) : points_(points) {}
  std::span<const TrackPoint> points() const { return points_; }
  // The metres from `points[later]` to `points[earlier]`, 0 when they cannot
  // be computed.
  double metres(size_t later, size_t earlier);

 private:
  std::span<const TrackPoint> points_;
  std::vector<uint8_t> known_;
  std::vector<double> metres_;
};
// The look-backs above over the steps' distances measured once.
void track_speed_climb_last_minute(TrackStepDistances& steps, int index, double& speed_kmh,
                                   double& climb_ms);
void track_speed_last_seconds(TrackStepDistances& steps, int index, double& speed_kmh,
                              int window_seconds);

}  // namespace kestrix
