// Distances on the WGS-84 ellipsoid and the sphere, the transverse Mercator
// projection with its UTM form, and the speed and climb look-backs.
//
// Build without -ffast-math: the Vincenty loop relies on NaN comparing false.
#include "core/geodesy.h"

#include <cmath>
#include <cstdint>

#include "core/records.h"

namespace kestrix {
namespace {

// WGS-84 and the projection constants, as doubles.
constexpr double kSemiMinorAxis = 6356752.314245179;
constexpr double kFlattening = 0.0033528106647474805;
constexpr double kOneMinusFlattening = 0.9966471893352525;
constexpr double kEccentricitySquared = 0.006694379990141317;
constexpr double kSecondEccentricitySquared = 0.006739496742276435;
constexpr double kOnePlusSecondEccentricitySquared = 1.0067394967422765;
constexpr double kScaledSemiMajorAxis = 6375585.7452;  // k0 * a
constexpr double kSphereRadius = 6371000.0;

// Meridian arc per unit of a: coefficients of phi, sin 2phi, sin 4phi, sin 6phi.
constexpr double kArc0 = 0.9983242984527952;
constexpr double kArc2 = 0.002514607060518705;
constexpr double kArc4 = 2.6390465943376217e-6;
constexpr double kArc6 = 3.4180460865957886e-9;

// Footpoint latitude: mu from the northing, then sin 2mu .. sin 8mu.
constexpr double kFootpointMu = 1.571116057864735e-7;
constexpr double kFoot2 = 0.0025188265843906882;
constexpr double kFoot4 = 3.700949035620534e-6;
constexpr double kFoot6 = 7.447813767503948e-9;
constexpr double kFoot8 = 1.703599323859631e-11;
constexpr double kInverseScaledSemiMajorAxis = 1.5684833362218868e-7;  // 1 / (k0 a)

constexpr double kUtmFalseEasting = 500000.0;
constexpr double kUtmFalseNorthing = 10000000.0;

constexpr double kRadiansToDegrees = 180.0 / kPi;
constexpr double kDegreesToRadians = kPi / 180.0;

// Seconds from the earlier point to the later one. Whole seconds, as the
// look-backs count them; negative when a file holds points out of order.
int64_t step_seconds(const TrackPoint& later, const TrackPoint& earlier) {
  return int64_t{later.time.seconds} - int64_t{earlier.time.seconds};
}

// The walk shared by both look-backs: the metres covered over the `window`
// seconds before point `index`, and the GNSS altitude (dm) at the window start.
struct LookBack {
  double metres = 0;
  double start_altitude = 0;
};

// `step_metres(later, earlier)` gives the metres of one step (0 when its
// distance cannot be computed).
template <class StepMetres>
LookBack walk_back(std::span<const TrackPoint> points, size_t index, int64_t window,
                   StepMetres&& step_metres) {
  LookBack result;
  result.start_altitude = points[index].altitude_gnss;
  size_t later = index;
  int64_t covered = 0;
  for (size_t j = index; j-- > 0;) {
    const TrackPoint& earlier = points[j];
    const int64_t step = step_seconds(points[later], earlier);
    // Equal times (several fixes in one second) and backward times (points out
    // of order in a file) add nothing and keep the later point where it is.
    if (step > 0) {
      const double metres = step_metres(later, j);
      if (covered + step >= window) {
        const double part = static_cast<double>(window - covered) / static_cast<double>(step);
        result.metres += metres * part;
        const double later_altitude = points[later].altitude_gnss;
        result.start_altitude = later_altitude + (earlier.altitude_gnss - later_altitude) * part;
        break;
      }
      result.metres += metres;
      covered += step;
      result.start_altitude = earlier.altitude_gnss;
      later = j;
    }
    if (earlier.flags & TRACK_POINT_SEGMENT_START) break;
  }
  return result;
}

double direct_step_metres(std::span<const TrackPoint> points, size_t later, size_t earlier) {
  double metres = 0;
  if (track_point_distance(points[later], points[earlier], metres) != 0) metres = 0;
  return metres;
}

bool look_back_starts_here(std::span<const TrackPoint> points, int index) {
  if (index <= 0 || static_cast<size_t>(index) >= points.size()) return true;
  return (points[static_cast<size_t>(index)].flags & TRACK_POINT_SEGMENT_START) != 0;
}

// Vincenty's series shared by the inverse and the direct formula.
struct VincentySeries {
  double a = 0;  // A
  double b = 0;  // B
};

VincentySeries vincenty_series(double cos_sq_alpha) {
  const double u_sq = cos_sq_alpha * kSecondEccentricitySquared;
  const double u4 = u_sq * u_sq, u6 = u4 * u_sq, u8 = u4 * u4;
  return {1 + u_sq / 4 - 3 * u4 / 64 + 5 * u6 / 256 - 175 * u8 / 16384,
          u_sq / 4 - u4 / 8 + 37 * u6 / 512 - 47 * u8 / 1024};
}

double vincenty_delta_sigma(double big_b, double sin_sigma, double cos_sigma, double cos_2sigma_m) {
  const double c2 = cos_2sigma_m * cos_2sigma_m;
  return big_b * sin_sigma *
         (cos_2sigma_m +
          big_b / 4 *
              (cos_sigma * (-1 + 2 * c2) -
               big_b / 6 * cos_2sigma_m * (-3 + 4 * sin_sigma * sin_sigma) * (-3 + 4 * c2)));
}

// The longitude term: lambda minus the geodesic's longitude difference.
double vincenty_lambda_term(double sin_alpha, double cos_sq_alpha, double sigma, double sin_sigma,
                            double cos_sigma, double cos_2sigma_m) {
  const double c = kFlattening / 16 * cos_sq_alpha * (4 + kFlattening * (4 - 3 * cos_sq_alpha));
  return (1 - c) * kFlattening * sin_alpha *
         (sigma +
          c * sin_sigma * (cos_2sigma_m + c * cos_sigma * (-1 + 2 * cos_2sigma_m * cos_2sigma_m)));
}

}  // namespace

int geo_distance_vincenty(const GeoRad& p1, const GeoRad& p2, double& metres) {
  if (std::fabs(p2.latitude - p1.latitude) < 1.5e-9 &&
      std::fabs(p2.longitude - p1.longitude) < 1e-9) {
    metres = 0;
    return 0;
  }
  const double u1 = std::atan(kOneMinusFlattening * std::tan(p1.latitude));
  const double u2 = std::atan(kOneMinusFlattening * std::tan(p2.latitude));
  const double sin_u1 = std::sin(u1), cos_u1 = std::cos(u1);
  const double sin_u2 = std::sin(u2), cos_u2 = std::cos(u2);
  double l = p2.longitude - p1.longitude;
  if (std::fabs(l) < 1e-10) l = 1e-10;

  double lambda = l;
  double sin_sigma = 0, cos_sigma = 0, sigma = 0, cos_sq_alpha = 0, cos_2sigma_m = 0;
  bool converged = false;
  for (int iteration = 0; iteration < 100; ++iteration) {
    const double sin_lambda = std::sin(lambda), cos_lambda = std::cos(lambda);
    const double a = cos_u2 * sin_lambda;
    const double b = cos_u1 * sin_u2 - sin_u1 * cos_u2 * cos_lambda;
    sin_sigma = std::sqrt(a * a + b * b);
    cos_sigma = sin_u1 * sin_u2 + cos_u1 * cos_u2 * cos_lambda;
    const double quotient = sin_sigma / cos_sigma;
    sigma = std::atan(quotient);
    if (quotient < 0) sigma += kPi;
    const double sin_alpha = cos_u1 * cos_u2 * sin_lambda / sin_sigma;
    cos_sq_alpha = 1 - sin_alpha * sin_alpha;
    // Along the equator cos^2 alpha is 0 and the term below is 0/0; its limit
    // is 0, so two points on the equator still get their distance.
    cos_2sigma_m = cos_sq_alpha != 0 ? cos_sigma - 2 * sin_u1 * sin_u2 / cos_sq_alpha : 0;
    const double previous = lambda;
    lambda = l + vincenty_lambda_term(sin_alpha, cos_sq_alpha, sigma, sin_sigma, cos_sigma,
                                      cos_2sigma_m);
    // Written so that a NaN never counts as converged.
    if (iteration >= 1 && std::fabs((lambda - previous) / lambda) < 1e-10) {
      converged = true;
      break;
    }
  }
  if (!converged) return -1;

  const VincentySeries series = vincenty_series(cos_sq_alpha);
  const double delta_sigma = vincenty_delta_sigma(series.b, sin_sigma, cos_sigma, cos_2sigma_m);
  const double s = kSemiMinorAxis * series.a * (sigma - delta_sigma);
  if (!std::isfinite(s)) return -1;
  metres = s;
  return 0;
}

GeoRad geo_destination_vincenty(const GeoRad& from, double azimuth, double metres) {
  const double sin_alpha1 = std::sin(azimuth), cos_alpha1 = std::cos(azimuth);
  const double tan_u1 = kOneMinusFlattening * std::tan(from.latitude);
  const double cos_u1 = 1 / std::sqrt(1 + tan_u1 * tan_u1), sin_u1 = tan_u1 * cos_u1;
  const double sigma1 = std::atan2(tan_u1, cos_alpha1);
  const double sin_alpha = cos_u1 * sin_alpha1;
  const double cos_sq_alpha = 1 - sin_alpha * sin_alpha;
  const VincentySeries series = vincenty_series(cos_sq_alpha);
  const double first = metres / (kSemiMinorAxis * series.a);
  double sigma = first;
  for (int iteration = 0; iteration < 200; ++iteration) {
    const double next = first + vincenty_delta_sigma(series.b, std::sin(sigma), std::cos(sigma),
                                                     std::cos(2 * sigma1 + sigma));
    const bool converged = std::fabs(next - sigma) < 1e-13;
    sigma = next;
    if (converged) break;
  }
  const double cos_2sigma_m = std::cos(2 * sigma1 + sigma);
  const double sin_sigma = std::sin(sigma), cos_sigma = std::cos(sigma);
  const double tmp = sin_u1 * sin_sigma - cos_u1 * cos_sigma * cos_alpha1;
  const double latitude =
      std::atan2(sin_u1 * cos_sigma + cos_u1 * sin_sigma * cos_alpha1,
                 kOneMinusFlattening * std::sqrt(sin_alpha * sin_alpha + tmp * tmp));
  const double lambda =
      std::atan2(sin_sigma * sin_alpha1, cos_u1 * cos_sigma - sin_u1 * sin_sigma * cos_alpha1);
  const double l = lambda - vincenty_lambda_term(sin_alpha, cos_sq_alpha, sigma, sin_sigma,
                                                 cos_sigma, cos_2sigma_m);
  double longitude = std::fmod(from.longitude + l + kPi, 2 * kPi);
  if (longitude < 0) longitude += 2 * kPi;
  return {latitude, longitude - kPi};
}

void geo_distance_great_circle(const GeoRad& p1, const GeoRad& p2, double& metres) {
  const double c =
      std::sin(p1.latitude) * std::sin(p2.latitude) +
      std::cos(p1.latitude) * std::cos(p2.latitude) * std::cos(p1.longitude - p2.longitude);
  if (c >= 1) {
    metres = 0;
  } else if (c <= -1) {
    // Antipodal points: rounding can push c just below -1, where acos is NaN.
    metres = kPi * kSphereRadius;
  } else {
    metres = std::acos(c) * kSphereRadius;
  }
}

int track_point_distance(const TrackPoint& a, const TrackPoint& b, double& metres) {
  GeoRad ra, rb;
  semicircles_to_radians(a.position, ra);
  semicircles_to_radians(b.position, rb);
  return geo_distance_vincenty(ra, rb, metres);
}

void geo_tm_forward(const GeoRad& position, double central_meridian, double& x, double& y) {
  const double phi = position.latitude;
  const double omega = position.longitude - central_meridian;
  const double sin_phi = std::sin(phi), cos_phi = std::cos(phi);
  const double w = 1 - kEccentricitySquared * sin_phi * sin_phi;
  const double nu = 1 / std::sqrt(w);  // prime-vertical radius per unit of a
  const double psi = w * kOnePlusSecondEccentricitySquared;
  const double t = std::tan(phi);
  const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
  const double psi2 = psi * psi, psi3 = psi2 * psi, psi4 = psi2 * psi2;
  const double wc = omega * cos_phi;  // powers of omega cos phi carry the series
  const double wc2 = wc * wc, wc3 = wc2 * wc, wc4 = wc2 * wc2, wc5 = wc4 * wc, wc6 = wc4 * wc2,
               wc7 = wc6 * wc, wc8 = wc4 * wc4;

  const double east =
      wc + wc3 / 6 * (psi - t2) +
      wc5 / 120 * (4 * psi3 * (1 - 6 * t2) + psi2 * (1 + 8 * t2) - psi * 2 * t2 + t4) +
      wc7 / 5040 * (61 - 479 * t2 + 179 * t4 - t6);
  x = kScaledSemiMajorAxis * nu * east;

  const double arc = kArc0 * phi - kArc2 * std::sin(2 * phi) + kArc4 * std::sin(4 * phi) -
                     kArc6 * std::sin(6 * phi);
  const double north = wc2 / 2 + wc4 / 24 * (4 * psi2 + psi - t2) +
                       wc6 / 720 *
                           (8 * psi4 * (11 - 24 * t2) - 28 * psi3 * (1 - 6 * t2) +
                            psi2 * (1 - 32 * t2) - psi * 2 * t2 + t4) +
                       wc8 / 40320 * (1385 - 3111 * t2 + 543 * t4 - t6);
  y = kScaledSemiMajorAxis * (arc + nu * t * north);
}

void geo_tm_inverse(double x, double y, double central_meridian, GeoRad& out) {
  const double mu = y * kFootpointMu;
  const double phi1 = mu + kFoot2 * std::sin(2 * mu) + kFoot4 * std::sin(4 * mu) +
                      kFoot6 * std::sin(6 * mu) + kFoot8 * std::sin(8 * mu);
  const double sin_phi1 = std::sin(phi1);
  const double w = 1 - kEccentricitySquared * sin_phi1 * sin_phi1;
  const double psi = w * kOnePlusSecondEccentricitySquared;
  const double t = std::tan(phi1);
  const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
  const double psi2 = psi * psi, psi3 = psi2 * psi, psi4 = psi2 * psi2;
  // x / (k0 nu) at the footpoint latitude.
  const double q = x * kInverseScaledSemiMajorAxis * std::sqrt(w);
  const double q2 = q * q, q3 = q2 * q, q4 = q2 * q2, q5 = q4 * q, q6 = q4 * q2, q7 = q6 * q,
               q8 = q4 * q4;

  const double lat_series =
      q2 / 2 - q4 / 24 * (-4 * psi2 + 9 * psi * (1 - t2) + 12 * t2) +
      q6 / 720 *
          (8 * psi4 * (11 - 24 * t2) - 12 * psi3 * (21 - 71 * t2) +
           15 * psi2 * (15 - 98 * t2 + 15 * t4) + 180 * psi * (5 * t2 - 3 * t4) + 360 * t4) -
      q8 / 40320 * (1385 + 3633 * t2 + 4095 * t4 + 1575 * t6);
  out.latitude = phi1 - t * psi * lat_series;

  const double lon_series =
      q - q3 / 6 * (psi + 2 * t2) +
      q5 / 120 * (-4 * psi3 * (1 - 6 * t2) + psi2 * (9 - 68 * t2) + 72 * psi * t2 + 24 * t4) -
      q7 / 5040 * (61 + 662 * t2 + 1320 * t4 + 720 * t6);
  out.longitude = central_meridian + lon_series / std::cos(phi1);
}

namespace {

char utm_band_letter(double latitude_degrees) {
  static constexpr char kBands[] = "CDEFGHJKLMNPQRSTUVW";
  if (!(latitude_degrees >= -80)) return 'B';
  if (latitude_degrees >= 84) return 'Y';
  if (latitude_degrees >= 72) return 'X';
  const int index = static_cast<int>(std::floor((latitude_degrees + 80) / 8));
  return kBands[index];
}

int32_t utm_zone_for(double longitude_degrees, char band) {
  if (band == 'V' && longitude_degrees >= 3 && longitude_degrees < 12) return 32;
  if (band == 'X' && longitude_degrees >= 0 && longitude_degrees < 42) {
    if (longitude_degrees < 9) return 31;
    if (longitude_degrees < 21) return 33;
    if (longitude_degrees < 33) return 35;
    return 37;
  }
  if (!std::isfinite(longitude_degrees)) return 1;
  const double zone = std::trunc(longitude_degrees / 6 + 30) + 1;
  if (zone < 1) return 1;
  if (zone > 60) return 60;
  return static_cast<int32_t>(zone);
}

}  // namespace

void geo_utm_forward(const GeoRad& position, UtmCoord& utm) {
  const double latitude_degrees = position.latitude * kRadiansToDegrees;
  const double longitude_degrees = position.longitude * kRadiansToDegrees;
  utm.band = utm_band_letter(latitude_degrees);
  if (utm.zone == 0) utm.zone = utm_zone_for(longitude_degrees, utm.band);
  double x = 0, y = 0;
  geo_tm_forward(position, (6.0 * utm.zone - 183) * kDegreesToRadians, x, y);
  utm.easting = x + kUtmFalseEasting;
  utm.northing = position.latitude < 0 ? y + kUtmFalseNorthing : y;
}

void geo_utm_inverse(const UtmCoord& utm, GeoRad& out) {
  const double x = utm.easting - kUtmFalseEasting;
  const double y = utm.band <= 'M' ? utm.northing - kUtmFalseNorthing : utm.northing;
  geo_tm_inverse(x, y, (6.0 * utm.zone - 183) * kDegreesToRadians, out);
}

double TrackStepDistances::metres(size_t later, size_t earlier) {
  // A look-back steps from a point to the one before it unless times repeat;
  // only those steps are kept, the rest are computed each time.
  if (later != earlier + 1) return direct_step_metres(points_, later, earlier);
  if (earlier >= known_.size()) {
    known_.resize(points_.size(), 0);
    metres_.resize(points_.size(), 0);
  }
  if (!known_[earlier]) {
    metres_[earlier] = direct_step_metres(points_, later, earlier);
    known_[earlier] = 1;
  }
  return metres_[earlier];
}

namespace {

void speed_climb_last_minute(std::span<const TrackPoint> points, int index, double& speed_kmh,
                             double& climb_ms, auto&& step_metres) {
  if (look_back_starts_here(points, index)) {
    speed_kmh = 0;
    climb_ms = 0;
    return;
  }
  const size_t i = static_cast<size_t>(index);
  const LookBack walk = walk_back(points, i, 60, step_metres);
  speed_kmh = walk.metres * 0.06;
  climb_ms = (points[i].altitude_gnss - walk.start_altitude) * 0.001666667;
}

void speed_last_seconds(std::span<const TrackPoint> points, int index, double& speed_kmh,
                        int window_seconds, auto&& step_metres) {
  // A window of no length has no speed (and would divide by zero).
  if (window_seconds <= 0 || look_back_starts_here(points, index)) {
    speed_kmh = 0;
    return;
  }
  const LookBack walk = walk_back(points, static_cast<size_t>(index), window_seconds, step_metres);
  speed_kmh = walk.metres * 3.6 / window_seconds;
}

auto direct_steps(std::span<const TrackPoint> points) {
  return
      [points](size_t later, size_t earlier) { return direct_step_metres(points, later, earlier); };
}

auto cached_steps(TrackStepDistances& steps) {
  return [&steps](size_t later, size_t earlier) { return steps.metres(later, earlier); };
}

}  // namespace

void track_speed_climb_last_minute(std::span<const TrackPoint> points, int index, double& speed_kmh,
                                   double& climb_ms) {
  speed_climb_last_minute(points, index, speed_kmh, climb_ms, direct_steps(points));
}

void track_speed_climb_last_minute(TrackStepDistances& steps, int index, double& speed_kmh,
                                   double& climb_ms) {
  speed_climb_last_minute(steps.points(), index, speed_kmh, climb_ms, cached_steps(steps));
}

void track_speed_last_seconds(std::span<const TrackPoint> points, int index, double& speed_kmh,
                              int window_seconds) {
  speed_last_seconds(points, index, speed_kmh, window_seconds, direct_steps(points));
}

void track_speed_last_seconds(TrackStepDistances& steps, int index, double& speed_kmh,
                              int window_seconds) {
  speed_last_seconds(steps.points(), index, speed_kmh, window_seconds, cached_steps(steps));
}

}  // namespace kestrix
