// The vario, glide and polar graphs: the per-second samples on a small
// track with exact interpolated values, the time and interval faults, the
// polar pairs, the extremes, the drawing geometry and the pointer readout.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/track_builder.h"
#include "analysis/vario_graph.h"
#include "core/geodesy.h"

namespace kestrix {
namespace {

using testing::kTrackStart;
using testing::point_at;

class VarioGraph : public ::testing::Test {
 protected:
  void SetUp() override { set_intervals(20, 20, 1); }
  void TearDown() override { set_intervals(20, 20, 1); }
  static void set_intervals(int vario, int glide, int polar) {
    VarioInterval = vario;
    GlideInterval = glide;
    PolarInterval = polar;
  }
};

// Three points: 2 s climbing 10 m over 200 m north, then 3 s sinking 15 m
// over 300 m north.
std::vector<TrackPoint> three_points() {
  return {point_at(0, 0, kTrackStart, 1000), point_at(200, 0, kTrackStart + 2, 1100),
          point_at(500, 0, kTrackStart + 5, 950)};
}

double metres(const TrackPoint& a, const TrackPoint& b) {
  double m = 0;
  EXPECT_EQ(track_point_distance(a, b, m), 0);
  return m;
}

TEST_F(VarioGraph, SamplesEverySecondInterpolated) {
  set_intervals(2, 2, 1);
  const auto points = three_points();
  const double d1 = metres(points[0], points[1]), d2 = metres(points[1], points[2]);
  VarioData data;
  ASSERT_EQ(vario_data_build(points, false, VARIO_VIEW_VARIO, data), "");
  EXPECT_EQ(data.t0, kTrackStart);
  EXPECT_EQ(data.duration, 5);
  ASSERT_EQ(data.samples.size(), 6u);
  const double altitude[] = {100, 105, 110, 105, 100, 95};
  const double distance[] = {0, d1 / 2, d1, d1 + d2 / 3, d1 + 2 * d2 / 3, d1 + d2};
  const double climb[] = {0, 0, 5, 0, -5, -5};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(data.samples[i].altitude, altitude[i], 1e-9);
    EXPECT_NEAR(data.samples[i].distance, distance[i], 1e-9);
    EXPECT_NEAR(data.samples[i].climb, climb[i], 1e-9);
    EXPECT_EQ(data.samples[i].glide, 0);
    EXPECT_EQ(data.samples[i].speed, 0);
  }
  // Each extreme keeps the first second it was reached.
  EXPECT_EQ(data.vario_max.value, 5);
  EXPECT_EQ(data.vario_max.time, kTrackStart + 2);
  EXPECT_EQ(data.vario_min.value, -5);
  EXPECT_EQ(data.vario_min.time, kTrackStart + 4);

  ASSERT_EQ(vario_data_build(points, false, VARIO_VIEW_GLIDE, data), "");
  const double glide2 = 10 / d1, glide3 = 0 / (d1 / 2 + d2 / 3), glide4 = -10 / (d2 * 2 / 3),
               glide5 = -10 / (d2 * 2 / 3);
  EXPECT_NEAR(data.samples[2].glide, glide2, 1e-12);
  EXPECT_NEAR(data.samples[3].glide, glide3, 1e-12);
  EXPECT_NEAR(data.samples[4].glide, glide4, 1e-12);
  EXPECT_NEAR(data.samples[5].glide, glide5, 1e-12);
  EXPECT_EQ(data.samples[2].climb, 0);
  EXPECT_NEAR(data.glide_max.value, glide2, 1e-12);
  EXPECT_NEAR(data.glide_min.value, std::min(glide4, glide5), 1e-12);
  // Seconds 4 and 5 both glide at -10 m over 2/3 of the second leg: the
  // first one keeps the minimum unless rounding makes the later one smaller.
  EXPECT_EQ(data.glide_min.time,
            kTrackStart + (data.samples[4].glide <= data.samples[5].glide ? 4 : 5));
}

TEST_F(VarioGraph, AltitudeSourceFollowsTheTrack) {
  set_intervals(2, 2, 1);
  auto points = three_points();
  const int32_t pressure[] = {500, 520, 490};
  for (size_t i = 0; i < 3; ++i) points[i].altitude_pressure = pressure[i];
  VarioData data;
  ASSERT_EQ(vario_data_build(points, true, VARIO_VIEW_VARIO, data), "");
  EXPECT_EQ(data.samples[0].altitude, 500);
  EXPECT_EQ(data.samples[1].altitude, 510);
  EXPECT_EQ(data.samples[2].climb, 10);
  ASSERT_EQ(vario_data_build(points, false, VARIO_VIEW_VARIO, data), "");
  EXPECT_EQ(data.samples[1].altitude, 105);
}

TEST_F(VarioGraph, FaultsBeforeAnythingIsBuilt) {
  struct Case {
    const char* what;
    std::vector<uint32_t> times;
    int type;
    const char* fault;
  };
  const uint32_t t = kTrackStart;
  const Case cases[] = {
      {"exactly the interval",
       {t, t + 20},
       VARIO_VIEW_VARIO,
       "Flight time less than the climb rate interval (20 s)"},
      {"exactly the glide interval",
       {t, t + 20},
       VARIO_VIEW_GLIDE,
       "Flight time less than the glide rate interval (20 s)"},
      {"one second more", {t, t + 21}, VARIO_VIEW_VARIO, ""},
      {"the same time twice", {t, t + 10, t + 10, t + 30}, VARIO_VIEW_VARIO, "Time error"},
      {"a time going back", {t, t + 40, t + 30, t + 50}, VARIO_VIEW_GLIDE, "Time error"},
      {"back behind the last", {t, t + 40, t + 30}, VARIO_VIEW_VARIO, "Time error"},
      // The last point before the first: a negative flight time, not a huge one.
      {"ends before it starts",
       {t + 100, t + 200, t},
       VARIO_VIEW_VARIO,
       "Flight time less than the climb rate interval (20 s)"},
      {"wrapping past 2^32",
       {0xFFFFFFF0u, 0xFFFFFFFFu, 5},
       VARIO_VIEW_GLIDE,
       "Flight time less than the glide rate interval (20 s)"},
      {"longer than three days",
       {t, t + 72 * 3600 + 1},
       VARIO_VIEW_VARIO,
       "Vario data memory allocation"},
      {"three days", {t, t + 72 * 3600}, VARIO_VIEW_VARIO, ""},
      {"one point", {t}, VARIO_VIEW_VARIO, "Less than 2 positions selected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TrackPoint> points;
    for (size_t i = 0; i < c.times.size(); ++i)
      points.push_back(point_at(i * 100.0, 0, c.times[i]));
    VarioData data;
    EXPECT_EQ(vario_data_build(points, false, c.type, data), c.fault);
    if (*c.fault) {
      EXPECT_TRUE(data.samples.empty());
    } else {
      EXPECT_EQ(data.samples.size(), static_cast<size_t>(data.duration) + 1);
    }
  }
}

TEST_F(VarioGraph, PolarPairs) {
  std::vector<TrackPoint> points = {point_at(0, 0, kTrackStart, 1000),
                                    point_at(100, 0, kTrackStart + 10, 980)};
  VarioData data;
  ASSERT_EQ(vario_data_build(points, false, VARIO_VIEW_POLAR, data), "");
  ASSERT_EQ(data.samples.size(), 1u);
  EXPECT_NEAR(data.samples[0].altitude, -2, 1e-9);
  EXPECT_NEAR(data.samples[0].climb, -0.2, 1e-9);
  EXPECT_NEAR(data.samples[0].speed, metres(points[0], points[1]) / 10 * 3.6, 1e-9);
  PolarInterval = 2;
  EXPECT_EQ(vario_data_build(points, false, VARIO_VIEW_POLAR, data),
            "Position count less than the polar interval (2)");
  // Every second point compared: n - interval samples. A pair with no time
  // between them gives no dot.
  points.push_back(point_at(200, 0, kTrackStart + 10, 990));
  points.push_back(point_at(300, 0, kTrackStart + 30, 990));
  ASSERT_EQ(vario_data_build(points, false, VARIO_VIEW_POLAR, data), "");
  ASSERT_EQ(data.samples.size(), 2u);
  EXPECT_NEAR(data.samples[0].climb, -0.1, 1e-9);
  EXPECT_NEAR(data.samples[1].climb, 0.05, 1e-9);
  PolarInterval = 1;
  ASSERT_EQ(vario_data_build(points, false, VARIO_VIEW_POLAR, data), "");
  ASSERT_EQ(data.samples.size(), 3u);
  EXPECT_TRUE(std::isnan(data.samples[1].climb));
  const VarioPicture picture = vario_picture_build(data, 401, 401);
  EXPECT_EQ(picture.dots.size(), 2u);
}

TEST_F(VarioGraph, LevelAndSinkingFlightsKeepZeroInTheRange) {
  std::vector<TrackPoint> level, sinking;
  for (int i = 0; i < 60; ++i) {
    level.push_back(point_at(i * 10.0, 0, kTrackStart + i, 5000));
    sinking.push_back(point_at(i * 10.0, 0, kTrackStart + i, 5000 - 10 * i));
  }
  VarioData data;
  ASSERT_EQ(vario_data_build(level, false, VARIO_VIEW_VARIO, data), "");
  EXPECT_DOUBLE_EQ(data.vario_max.value, 0.05);
  EXPECT_DOUBLE_EQ(data.vario_min.value, -0.05);
  EXPECT_EQ(data.vario_max.time, kTrackStart);
  EXPECT_EQ(data.vario_min.time, kTrackStart);
  const VarioPicture picture = vario_picture_build(data, 601, 401);
  ASSERT_EQ(picture.labels.size(), 2u);
  EXPECT_EQ(picture.labels[0].text, "01:46:40:  0.05 (max)");
  EXPECT_EQ(picture.labels[1].text, "01:46:40:  -0.05 (min)");

  ASSERT_EQ(vario_data_build(sinking, false, VARIO_VIEW_VARIO, data), "");
  EXPECT_EQ(data.vario_max.value, 0);
  EXPECT_EQ(data.vario_max.time, kTrackStart);
  EXPECT_NEAR(data.vario_min.value, -1, 1e-9);
  EXPECT_EQ(data.vario_min.time, kTrackStart + 20);
  // A glide graph of a level flight has no range: a flat line, no ticks.
  ASSERT_EQ(vario_data_build(level, false, VARIO_VIEW_GLIDE, data), "");
  const VarioPicture flat = vario_picture_build(data, 601, 401);
  EXPECT_EQ(flat.sy, 0);
  EXPECT_EQ(flat.green.size(), 2u);
  for (const PlotPoint& p : flat.curve) EXPECT_EQ(p.y, flat.y0);
}

TEST_F(VarioGraph, GeometryOfTheCurve) {
  set_intervals(2, 2, 1);
  VarioData data;
  ASSERT_EQ(vario_data_build(three_points(), false, VARIO_VIEW_VARIO, data), "");
  // 1001 x 501: plot width 900, plot height 450, x0 50; max 5 and min -5.
  const VarioPicture p = vario_picture_build(data, 1001, 501);
  EXPECT_EQ(p.plot_width, 900);
  EXPECT_EQ(p.plot_height, 450);
  EXPECT_EQ(p.x0, 50);
  EXPECT_EQ(p.y0, 250);
  EXPECT_DOUBLE_EQ(p.sy, 45);
  // More columns than seconds: a vertex where the second changes, and the last column.
  ASSERT_FALSE(p.curve.empty());
  EXPECT_EQ(p.curve.front().x, 50);
  EXPECT_EQ(p.curve.front().y, 250);
  EXPECT_EQ(p.curve.back().x, 950);
  // -225 rounds by adding 0.5 and cutting toward zero: -224.
  EXPECT_EQ(p.curve.back().y, 250 + 224);
  EXPECT_EQ(p.curve.size(), 1u + 5u + 1u);  // start, seconds 1..5, the last column
  // Ticks above zero while inside, then below.
  int ticks = 0;
  for (const PlotLine& l : p.green) ticks += l.from.x == p.x0 - 10;
  EXPECT_EQ(ticks, 5 + 5);

  // More seconds than columns: each column takes the largest of its seconds.
  std::vector<TrackPoint> long_flight;
  for (int i = 0; i <= 2000; ++i) {
    // Up 1 m/s in one second out of each 100, else level.
    long_flight.push_back(point_at(0, 0, kTrackStart + i, 0));
  }
  for (int i = 1; i <= 2000; ++i) {
    long_flight[i].altitude_gnss = long_flight[i - 1].altitude_gnss + (i % 100 == 0 ? 400 : 0);
  }
  ASSERT_EQ(vario_data_build(long_flight, false, VARIO_VIEW_VARIO, data), "");
  const VarioPicture squeezed = vario_picture_build(data, 301, 301);
  EXPECT_EQ(squeezed.plot_width, 270);
  EXPECT_EQ(squeezed.curve.size(), 271u);
  int peaks = 0;
  for (const PlotPoint& pt : squeezed.curve) peaks += pt.y < squeezed.y0;
  // Every climbing second shows, however many seconds a column holds.
  EXPECT_GE(peaks, 19);
}

TEST_F(VarioGraph, SmallPicturesDrawNoCurve) {
  set_intervals(2, 2, 1);
  VarioData data;
  ASSERT_EQ(vario_data_build(three_points(), false, VARIO_VIEW_VARIO, data), "");
  for (const auto& [w, h] : {std::pair{200, 500}, std::pair{500, 200}, std::pair{1, 1}}) {
    const VarioPicture p = vario_picture_build(data, w, h);
    EXPECT_EQ(p.plot_width, 0);
    EXPECT_TRUE(p.curve.empty());
    EXPECT_EQ(p.labels.size(), 2u);
    EXPECT_FALSE(p.green.empty());
    const PlotLabel line = vario_view_mouse_readout(data, p, w - 1, 0);
    EXPECT_EQ(line.text.substr(0, 8), "01:46:40");
  }
  EXPECT_EQ(vario_picture_build(data, 201, 201).plot_width, 180);
}

TEST_F(VarioGraph, ReadoutClampsToTheLastSample) {
  set_intervals(2, 2, 1);
  VarioData data;
  ASSERT_EQ(vario_data_build(three_points(), false, VARIO_VIEW_VARIO, data), "");
  const VarioPicture p = vario_picture_build(data, 1001, 501);
  // Left of the axis: the first second; at the y0 line the pointer value is 0.
  EXPECT_EQ(vario_view_mouse_readout(data, p, 10, 250).text, "01:46:40   0.00 m/s  (0.00)");
  EXPECT_EQ(vario_view_mouse_readout(data, p, 50 + 360, 250 - 45).text,
            "01:46:42   5.00 m/s  (1.00)");
  EXPECT_EQ(vario_view_mouse_readout(data, p, 1000, 250).text, "01:46:45   -5.00 m/s  (0.00)");
  // Right of the curve: later times with the last sample's value.
  std::vector<TrackPoint> climb = {point_at(0, 0, kTrackStart, 0),
                                   point_at(0, 0, kTrackStart + 100, 1000)};
  VarioData up;
  ASSERT_EQ(vario_data_build(climb, false, VARIO_VIEW_VARIO, up), "");
  const VarioPicture q = vario_picture_build(up, 1001, 501);
  EXPECT_EQ(vario_view_mouse_readout(up, q, 1000, q.y0).text, "01:48:26   1.00 m/s  (0.00)");
  const PlotLabel box = vario_view_mouse_readout(data, p, 0, 0);
  EXPECT_EQ(box.left, 60);
  EXPECT_EQ(box.top, 475);
  EXPECT_EQ(box.right, 310);
  EXPECT_EQ(box.bottom, 495);
  ASSERT_EQ(vario_data_build(three_points(), false, VARIO_VIEW_GLIDE, data), "");
  const VarioPicture g = vario_picture_build(data, 1001, 501);
  EXPECT_EQ(vario_view_mouse_readout(data, g, 10, g.y0).text, "01:46:40   0.00  (0.00)");
}

TEST_F(VarioGraph, PolarShowsOnlyWhatFitsItsAxes) {
  // Pairs 1 s apart: speed from the step north, climb from the altitude step.
  const double steps[][2] = {
      {5, 1},        // 18 km/h, +1 m/s
      {19.4, -3.9},  // 69.8 km/h
      {19.5, 0},     // 70.2 km/h: too fast
      {10, 4.1},     // climbing too fast
      {10, -4.1},    // sinking too fast
      {0, 4},        // standing, +4 m/s: on the edge
  };
  std::vector<TrackPoint> points = {point_at(0, 0, kTrackStart, 10000)};
  double north = 0;
  int32_t altitude = 10000;
  for (const auto& s : steps) {
    north += s[0];
    altitude += static_cast<int32_t>(std::lround(s[1] * 10));
    points.push_back(point_at(north, 0, points.back().time.seconds + 1, altitude));
  }
  VarioData data;
  ASSERT_EQ(vario_data_build(points, false, VARIO_VIEW_POLAR, data), "");
  const VarioPicture p = vario_picture_build(data, 701, 401);
  EXPECT_EQ(p.plot_width, 630);
  EXPECT_EQ(p.y0, 200);
  EXPECT_DOUBLE_EQ(p.sy, 45);
  ASSERT_EQ(p.dots.size(), 3u);
  EXPECT_EQ(p.dots[0].x, 35 + static_cast<int>(data.samples[0].speed / p.x_scale + 0.5));
  EXPECT_EQ(p.dots[0].y, 200 - 45);
  EXPECT_EQ(p.dots[2].y, 200 - 180);
  // Axes, seven speed ticks and nine climb ticks.
  EXPECT_EQ(p.green.size(), 2u + 7u + 9u);
  EXPECT_EQ(vario_view_mouse_readout(data, p, 35 + 90, 200 - 90).text, "10.00 Km/h,  2.00 m/s");
}

TEST(ViewIntervals, DigitsOnlyAndNotZero) {
  struct Case {
    const char* text;
    bool good;
    int32_t value;
  };
  const Case cases[] = {{"20", true, 20}, {" 7 ", true, 7}, {"", false, 0},   {"0", false, 0},
                        {"x", false, 0},  {"-3", false, 0}, {"1.5", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t value = -1;
    EXPECT_EQ(view_interval_parse(c.text, value), c.good);
    EXPECT_EQ(value, c.good ? c.value : -1);
  }
}

}  // namespace
}  // namespace kestrix
