// The plan of a stretch of track: its points projected onto a transverse
// Mercator plane about the middle of their longitudes, and the drawing of
// that plan as black lines on white into a 1-bit picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/records.h"

namespace kestrix {

struct TrackPlan {
  std::vector<double> x;  // metres east
  std::vector<double> y;  // metres north
  // The points' box, widened by 5 % of its width (height) on each side.
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
};

TrackPlan track_plan_build(std::span<const TrackPoint> points);

// Bytes of one picture row: a whole number of 16-bit words.
inline size_t track_view_row_bytes(int width) {
  return width <= 0 ? 0 : static_cast<size_t>((width + 15) / 16 * 2);
}

// Draws the plan into `buffer` (track_view_row_bytes(width) x height bytes,
// rows bottom-up, the leftmost pixel in the high bit, a set bit white),
// scaled to fit with its proportions kept. A picture narrower or lower than
// 2 pixels stays white; points that all lie at one place give one spot in
// the middle.
void track_view_draw(const TrackPlan& plan, uint8_t* buffer, int width, int height);

}  // namespace kestrix
