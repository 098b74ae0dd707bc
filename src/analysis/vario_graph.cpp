#include "analysis/vario_graph.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/geodesy.h"
#include "core/number_format.h"
#include "core/text_parse.h"
#include "core/timebase.h"

namespace kestrix {

int32_t VarioInterval = 20;
int32_t GlideInterval = 20;
int32_t PolarInterval = 1;

namespace {

// Adds 0.5 and truncates toward zero.
int round_cut(double value) {
  const double v = value + 0.5;
  if (!(v > -1e9 && v < 1e9)) return v > 0 ? 1000000000 : -1000000000;
  return static_cast<int>(v);
}

double altitude_of(const TrackPoint& p, bool pressure) {
  return pressure ? static_cast<double>(p.altitude_pressure) : p.altitude_gnss * 0.1;
}

double distance_of(const TrackPoint& a, const TrackPoint& b) {
  double metres = 0;
  return track_point_distance(a, b, metres) == 0 ? metres : 0;
}

void take_extremes(VarioData& data, int interval, double VarioSample::*field, VarioExtreme& max,
                   VarioExtreme& min) {
  max = VarioExtreme{0, data.t0};
  min = VarioExtreme{0, data.t0};
  for (int64_t i = 0; i <= data.duration; ++i) {
    VarioSample& s = data.samples[static_cast<size_t>(i)];
    double v = 0;
    if (i >= interval) {
      const VarioSample& back = data.samples[static_cast<size_t>(i - interval)];
      if (field == &VarioSample::climb) {
        v = (s.altitude - back.altitude) / interval;
      } else {
        const double dd = s.distance - back.distance;
        v = dd != 0 ? (s.altitude - back.altitude) / dd : 0;
      }
    }
    s.*field = v;
    if (v > max.value) {
      max = VarioExtreme{v, data.t0 + i};
    } else if (v < min.value) {
      min = VarioExtreme{v, data.t0 + i};
    }
  }
}

std::string clock_text(int64_t seconds) {
  SystemTime st;
  timestamp_to_systemtime(TimeStamp{static_cast<uint32_t>(seconds), 0}, st);
  return format_int(st.hour, 2, true) + ":" + format_int(st.minute, 2, true) + ":" +
         format_int(st.second, 2, true);
}

}  // namespace

std::string vario_data_build(std::span<const TrackPoint> points, bool pressure, int type,
                             VarioData& out) {
  out = VarioData{};
  out.type = type;
  const size_t n = points.size();
  if (n < 2) return "Less than 2 positions selected";
  out.t0 = points.front().time.seconds;
  out.duration = static_cast<int64_t>(points.back().time.seconds) - out.t0;
  const int64_t d = out.duration;
  if (type == VARIO_VIEW_VARIO && VarioInterval >= d) {
    return "Flight time less than the climb rate interval (" + format_int(VarioInterval) + " s)";
  }
  if (type == VARIO_VIEW_GLIDE && GlideInterval >= d) {
    return "Flight time less than the glide rate interval (" + format_int(GlideInterval) + " s)";
  }
  if (type == VARIO_VIEW_POLAR && PolarInterval >= static_cast<int64_t>(n)) {
    return "Position count less than the polar interval (" + format_int(PolarInterval) + ")";
  }
  try {
    if (type == VARIO_VIEW_POLAR) {
      const size_t step = static_cast<size_t>(PolarInterval);
      out.samples.resize(n - step);
      for (size_t k = 0; k < out.samples.size(); ++k) {
        const TrackPoint& a = points[k];
        const TrackPoint& b = points[k + step];
        const double dalt = altitude_of(b, pressure) - altitude_of(a, pressure);
        const int64_t dt =
            static_cast<int64_t>(b.time.seconds) - static_cast<int64_t>(a.time.seconds);
        VarioSample& s = out.samples[k];
        s.altitude = dalt;
        if (dt > 0) {
          s.climb = dalt / static_cast<double>(dt);
          s.speed = distance_of(a, b) / static_cast<double>(dt) * 3.6;
        } else {
          // No time between the two: no dot.
          s.climb = s.speed = std::nan("");
        }
      }
      return "";
    }
    if (d > kVarioLongestSeconds) return "Vario data memory allocation";
    out.samples.resize(static_cast<size_t>(d) + 1);
  } catch (const std::bad_alloc&) {
    out.samples.clear();
    return "Vario data memory allocation";
  }
  out.samples[0].altitude = altitude_of(points[0], pressure);
  size_t next = 1;
  double length = 0;
  for (size_t k = 1; k < n; ++k) {
    const int64_t dt = static_cast<int64_t>(points[k].time.seconds) -
                       static_cast<int64_t>(points[k - 1].time.seconds);
    if (dt <= 0 || dt > d - static_cast<int64_t>(next - 1)) {
      out.samples.clear();
      return "Time error";
    }
    const double a0 = altitude_of(points[k - 1], pressure);
    const double a1 = altitude_of(points[k], pressure);
    const double leg = distance_of(points[k - 1], points[k]);
    for (int64_t s = 1; s <= dt; ++s, ++next) {
      out.samples[next].altitude =
          a0 + static_cast<double>(s) * (a1 - a0) / static_cast<double>(dt);
      out.samples[next].distance = length + static_cast<double>(s) * leg / static_cast<double>(dt);
    }
    length += leg;
  }
  if (type == VARIO_VIEW_VARIO) {
    take_extremes(out, VarioInterval, &VarioSample::climb, out.vario_max, out.vario_min);
    if (out.vario_max.value - out.vario_min.value < 0.1) {
      out.vario_max.value += 0.05;
      out.vario_min.value -= 0.05;
    }
  } else {
    take_extremes(out, GlideInterval, &VarioSample::glide, out.glide_max, out.glide_min);
  }
  return "";
}

double vario_value(const VarioData& data, int64_t i) {
  if (data.samples.empty()) return 0;
  const size_t k = static_cast<size_t>(std::clamp<int64_t>(i, 0, data.samples.size() - 1));
  return data.type == VARIO_VIEW_GLIDE ? data.samples[k].glide : data.samples[k].climb;
}

VarioPicture vario_picture_build(const VarioData& data, int width, int height) {
  VarioPicture p;
  p.width = width;
  p.height = height;
  const int w1 = width - 1, h1 = height - 1;
  p.plot_width = w1 >= 200 && h1 >= 200 ? round_cut(0.9 * w1) : 0;
  p.plot_height = round_cut(0.9 * h1);
  p.x0 = round_cut(0.05 * w1);
  const int x0 = p.x0;
  auto green = [&](int x1, int y1, int x2, int y2) { p.green.push_back({{x1, y1}, {x2, y2}}); };

  if (data.type == VARIO_VIEW_POLAR) {
    p.y0 = height / 2;
    p.x_scale = p.plot_width > 0 ? 70.0 / p.plot_width : 0;
    p.sy = p.plot_height * 0.125;
    green(x0, p.y0, x0 + p.plot_width, p.y0);
    green(x0, 0, x0, h1);
    if (p.x_scale > 0) {
      for (int speed = 10; speed <= 70; speed += 10) {
        const int x = x0 + round_cut(speed / p.x_scale);
        green(x, p.y0 + 10, x, p.y0 - 10);
      }
    }
    for (int i = -4; i <= 4; ++i) {
      const int y = p.y0 - round_cut(i * p.sy);
      green(x0 - 10, y, x0, y);
    }
    if (p.x_scale > 0) {
      for (const VarioSample& s : data.samples) {
        if (!(s.speed <= 70) || !(s.climb >= -4 && s.climb <= 4)) continue;
        p.dots.push_back({x0 + round_cut(s.speed / p.x_scale), p.y0 - round_cut(s.climb * p.sy)});
      }
    }
    return p;
  }

  const bool glide = data.type == VARIO_VIEW_GLIDE;
  const VarioExtreme& max = glide ? data.glide_max : data.vario_max;
  const VarioExtreme& min = glide ? data.glide_min : data.vario_min;
  const double range = max.value - min.value;
  const int64_t d = data.duration;
  p.q = p.plot_width > 0 ? static_cast<double>(d) / p.plot_width : 0;
  if (range > 0) {
    p.sy = p.plot_height / range;
    p.y0 = round_cut((max.value * 0.9 / range + 0.05) * h1);
  } else {
    // Every value 0: a flat line across the middle, and no unit ticks.
    p.y0 = h1 / 2;
  }
  const int y0 = p.y0;
  green(x0, y0, x0 + p.plot_width, y0);
  green(x0, 0, x0, h1);
  if (p.sy > 0) {
    for (int i = 1; i <= 99; ++i) {
      const int y = y0 - round_cut(i * p.sy);
      if (y < 0) break;
      green(x0 - 10, y, x0, y);
    }
    for (int i = -1; i >= -99; --i) {
      const int y = y0 - round_cut(i * p.sy);
      if (y > h1) break;
      green(x0 - 10, y, x0, y);
    }
  }
  if (p.plot_width > 0) {
    p.curve.push_back({x0, y0});
    auto offset = [&](int j) { return std::min<int64_t>(round_cut(j * p.q), d); };
    int64_t last = 0;
    for (int j = 1; j <= p.plot_width; ++j) {
      const int64_t o = offset(j);
      if (p.plot_width >= d) {
        if (o != last || j == p.plot_width) {
          p.curve.push_back({x0 + j, y0 - round_cut(vario_value(data, o) * p.sy)});
          last = o;
        }
      } else {
        double value = vario_value(data, last + 1);
        for (int64_t i = last + 1; i <= o; ++i) value = std::max(value, vario_value(data, i));
        p.curve.push_back({x0 + j, y0 - round_cut(value * p.sy)});
        last = o;
      }
    }
  }
  p.labels.push_back({x0 + 10, 0, x0 + 260, 15,
                      clock_text(max.time) + ":  " + format_fixed(max.value, 2) + " (max)"});
  p.labels.push_back({x0 + 10, 15, x0 + 260, 30,
                      clock_text(min.time) + ":  " + format_fixed(min.value, 2) + " (min)"});
  return p;
}

PlotLabel vario_view_mouse_readout(const VarioData& data, const VarioPicture& p, int x, int y) {
  PlotLabel label{p.x0 + 10, p.height - 1 - 25, p.x0 + 260, p.height - 1 - 5, ""};
  const double pointer = p.sy > 0 ? (p.y0 - y) / p.sy : 0;
  if (data.type == VARIO_VIEW_POLAR) {
    label.text =
        format_fixed((x - p.x0) * p.x_scale, 2) + " Km/h,  " + format_fixed(pointer, 2) + " m/s";
    return label;
  }
  const int64_t k = x > p.x0 ? round_cut((x - p.x0) * p.q) : 0;
  label.text = clock_text(data.t0 + k) + "   " +
               format_fixed(vario_value(data, std::min(k, data.duration)), 2) +
               (data.type == VARIO_VIEW_VARIO ? " m/s  (" : "  (") + format_fixed(pointer, 2) + ")";
  return label;
}

bool view_interval_parse(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  int32_t v = 0;
  if (parse_unsigned_int(text, v) != 0 || v == 0) return false;
  value = v;
  return true;
}

}  // namespace kestrix
