#include "analysis/rotation.h"

#include <algorithm>
#include <cmath>

namespace kestrix {
namespace {

// Below this the bearing from the start has no direction (about 0.6 m on the
// earth, far below the dialog's one arc-second).
constexpr double kDegenerate = 1e-7;

double clamped_asin(double value) {
  return std::asin(std::clamp(value, -1.0, 1.0));
}

}  // namespace

int rotate_track_reference(const GeoRad& start, const GeoRad& end, double& central_angle,
                           double& cosine, double& sine) {
  const double d_lon = end.longitude - start.longitude;
  const double x = std::cos(start.latitude) * std::sin(end.latitude) -
                   std::sin(start.latitude) * std::cos(end.latitude) * std::cos(d_lon);
  const double y = std::sin(d_lon) * std::cos(end.latitude);
  const double s = std::sqrt(x * x + y * y);
  central_angle = 0;
  cosine = 1;
  sine = 0;
  if (std::cos(start.latitude) < kDegenerate || s < kDegenerate) return -1;
  cosine = x / s;
  sine = y / s;
  const double cos_c = std::sin(start.latitude) * std::sin(end.latitude) +
                       std::cos(start.latitude) * std::cos(end.latitude) * std::cos(d_lon);
  central_angle = std::atan2(s, cos_c);
  return 0;
}

void rotate_track_point(const GeoRad& start, const GeoRad& point, GeoRad& rotated, double cosine,
                        double sine) {
  const double d_lon = point.longitude - start.longitude;
  // r = sin c cos B, f = sin c sin B for the central angle c and bearing B
  // from the start to the point.
  const double r = std::cos(start.latitude) * std::sin(point.latitude) -
                   std::sin(start.latitude) * std::cos(point.latitude) * std::cos(d_lon);
  const double f = std::sin(d_lon) * std::cos(point.latitude);
  const double cos_c = std::sin(start.latitude) * std::sin(point.latitude) +
                       std::cos(start.latitude) * std::cos(point.latitude) * std::cos(d_lon);
  // sin c sin(B0 - B) and sin c cos(B - B0): the point's place seen from the
  // start with the reference direction as east.
  rotated.latitude = clamped_asin(sine * r - cosine * f);
  rotated.longitude = std::atan2(cosine * r + sine * f, cos_c);
}

}  // namespace kestrix
