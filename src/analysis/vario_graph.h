// The vario, glide and polar graphs of a stretch of track: the samples
// (one per second for the vario and glide graphs, one per pair of points
// for the polar graph), their extremes, the geometry of each drawing for a
// picture size, and the pointer's readout line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/records.h"

namespace kestrix {

enum VarioViewType : int {
  VARIO_VIEW_VARIO = 0,
  VARIO_VIEW_GLIDE = 1,
  VARIO_VIEW_POLAR = 2,
};

// The averaging intervals, kept for the run.
extern int32_t VarioInterval;  // seconds
extern int32_t GlideInterval;  // seconds
extern int32_t PolarInterval;  // track points

// The longest stretch the vario and glide graphs take: one sample per second
// is allocated for it.
inline constexpr int64_t kVarioLongestSeconds = 72 * 3600;

struct VarioSample {
  double altitude = 0;
  double distance = 0;
  double climb = 0;
  double glide = 0;
  double speed = 0;
};

struct VarioExtreme {
  double value = 0;
  int64_t time = 0;  // T0 + sample index, seconds
};

struct VarioData {
  int type = VARIO_VIEW_VARIO;
  std::vector<VarioSample> samples;
  int64_t t0 = 0;        // time of the first point, seconds
  int64_t duration = 0;  // D: seconds from the first to the last point
  VarioExtreme vario_max, vario_min, glide_max, glide_min;
};

// Builds the samples and extremes of a view from the selected points with
// the current intervals: "" or the fault's text ("Flight time less than the
// climb rate interval (20 s)", "Time error", "Vario data memory allocation",
// ...). `pressure` takes each point's pressure altitude, else its GNSS one.
std::string vario_data_build(std::span<const TrackPoint> points, bool pressure, int type,
                             VarioData& out);

// The value of sample i of a vario or glide view.
double vario_value(const VarioData& data, int64_t i);

struct PlotPoint {
  int x = 0, y = 0;
};
struct PlotLine {
  PlotPoint from, to;
};
struct PlotLabel {
  int left = 0, top = 0, right = 0, bottom = 0;  // a white-filled box
  std::string text;
};

// What a view draws into a W x H picture (y grows downwards), white first.
struct VarioPicture {
  int width = 0, height = 0;
  int plot_width = 0, plot_height = 0, x0 = 0, y0 = 0;
  double q = 0;        // samples per column (vario, glide)
  double x_scale = 0;  // km/h per column (polar)
  double sy = 0;       // pixels per unit of the view
  std::vector<PlotLine> green;
  std::vector<PlotPoint> curve;  // black, joined in order
  std::vector<PlotPoint> dots;   // black single pixels
  std::vector<PlotLabel> labels;
};
VarioPicture vario_picture_build(const VarioData& data, int width, int height);

// The line under the pointer at (x, y) and the box it is drawn in.
PlotLabel vario_view_mouse_readout(const VarioData& data, const VarioPicture& picture, int x,
                                   int y);

// The text of an interval edit: digits only, not empty, not 0.
bool view_interval_parse(const std::string& text, int32_t& value);

}  // namespace kestrix
