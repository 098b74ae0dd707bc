#include "analysis/track_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/geodesy.h"

namespace kestrix {

TrackPlan track_plan_build(std::span<const TrackPoint> points) {
  TrackPlan plan;
  if (points.empty()) return plan;
  int32_t west = points[0].position.longitude, east = west;
  for (const TrackPoint& p : points) {
    west = std::min(west, p.position.longitude);
    east = std::max(east, p.position.longitude);
  }
  const double middle = (static_cast<double>(west) + static_cast<double>(east)) / 2;
  const double central = middle * kSemicirclesToRadians;
  plan.x.resize(points.size());
  plan.y.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    GeoRad r;
    semicircles_to_radians(points[i].position, r);
    geo_tm_forward(r, central, plan.x[i], plan.y[i]);
  }
  const auto [min_x, max_x] = std::minmax_element(plan.x.begin(), plan.x.end());
  const auto [min_y, max_y] = std::minmax_element(plan.y.begin(), plan.y.end());
  const double wx = (*max_x - *min_x) * 0.05;
  const double wy = (*max_y - *min_y) * 0.05;
  plan.min_x = *min_x - wx;
  plan.max_x = *max_x + wx;
  plan.min_y = *min_y - wy;
  plan.max_y = *max_y + wy;
  return plan;
}

namespace {

struct Picture {
  uint8_t* buffer;
  size_t row_bytes;
  int width, height;
  void clear(int column, int row) const {
    if (column < 0 || row < 0 || column >= width || row >= height) return;
    buffer[static_cast<size_t>(row) * row_bytes + static_cast<size_t>(column) / 8] &=
        static_cast<uint8_t>(~(0x80u >> (column % 8)));
  }
};

// From (x1, y1) up to but not including (x2, y2).
void line(const Picture& picture, int x1, int y1, int x2, int y2) {
  const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  const int sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
  if (dx >= dy) {
    int error = 2 * dy - dx;
    for (int i = 0, x = x1, y = y1; i < dx; ++i, x += sx) {
      picture.clear(x, y);
      if (error > 0) {
        y += sy;
        error -= 2 * dx;
      }
      error += 2 * dy;
    }
  } else {
    int error = 2 * dx - dy;
    for (int i = 0, x = x1, y = y1; i < dy; ++i, y += sy) {
      picture.clear(x, y);
      if (error > 0) {
        x += sx;
        error -= 2 * dy;
      }
      error += 2 * dx;
    }
  }
}

int round_cut(double value) {
  // Every pixel lies inside the picture; the clamp only keeps a rounding at
  // the very edge from leaving it.
  return static_cast<int>(std::clamp(value + 0.5, -1.0, 1e9));
}

}  // namespace

void track_view_draw(const TrackPlan& plan, uint8_t* buffer, int width, int height) {
  const size_t row_bytes = track_view_row_bytes(width);
  if (height <= 0 || row_bytes == 0) return;
  std::memset(buffer, 0xFF, row_bytes * static_cast<size_t>(height));
  if (width < 2 || height < 2 || plan.x.empty()) return;
  const double w = width - 1, h = height - 1;
  const double bx = plan.max_x - plan.min_x, by = plan.max_y - plan.min_y;
  double s = 0;  // all points at one place: one spot in the middle
  if (by > 0 && w * by > bx * h) {
    s = h / by;
  } else if (bx > 0) {
    s = w / bx;
  }
  const double cx = (plan.min_x + plan.max_x) / 2, cy = (plan.min_y + plan.max_y) / 2;
  const Picture picture{buffer, row_bytes, width, height};
  int px = round_cut(w / 2 + (plan.x[0] - cx) * s);
  int py = round_cut(h / 2 + (plan.y[0] - cy) * s);
  for (size_t i = 1; i < plan.x.size(); ++i) {
    const int x = round_cut(w / 2 + (plan.x[i] - cx) * s);
    const int y = round_cut(h / 2 + (plan.y[i] - cy) * s);
    line(picture, px, py, x, y);
    px = x;
    py = y;
  }
  picture.clear(px, py);
}

}  // namespace kestrix
