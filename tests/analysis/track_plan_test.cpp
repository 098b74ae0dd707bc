// The plan of the selected points drawn into a 1-bit picture: golden
// pictures at tiny sizes, the sizes that leave no room to draw, and the
// projection about the middle meridian.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/track_builder.h"
#include "analysis/track_plan.h"

namespace kestrix {
namespace {

TrackPlan plan_of(std::vector<double> x, std::vector<double> y) {
  TrackPlan plan;
  plan.x = std::move(x);
  plan.y = std::move(y);
  plan.min_x = *std::min_element(plan.x.begin(), plan.x.end());
  plan.max_x = *std::max_element(plan.x.begin(), plan.x.end());
  plan.min_y = *std::min_element(plan.y.begin(), plan.y.end());
  plan.max_y = *std::max_element(plan.y.begin(), plan.y.end());
  return plan;
}

// The picture top row first, '#' black, '.' white; the padding bits of
// every row must stay white.
std::vector<std::string> draw(const TrackPlan& plan, int width, int height) {
  const size_t row_bytes = track_view_row_bytes(width);
  std::vector<uint8_t> buffer(row_bytes * static_cast<size_t>(height), 0x55);
  track_view_draw(plan, buffer.data(), width, height);
  std::vector<std::string> rows;
  for (int row = height - 1; row >= 0; --row) {
    std::string text;
    for (size_t bit = 0; bit < row_bytes * 8; ++bit) {
      const bool white = buffer[static_cast<size_t>(row) * row_bytes + bit / 8] & (0x80 >> bit % 8);
      if (bit < static_cast<size_t>(width)) {
        text += white ? '.' : '#';
      } else {
        EXPECT_TRUE(white) << "padding bit " << bit << " of row " << row;
      }
    }
    rows.push_back(text);
  }
  return rows;
}

using Picture = std::vector<std::string>;

TEST(TrackViewDraw, GoldenPicturesAtTinySizes) {
  struct Case {
    const char* what;
    TrackPlan plan;
    int width, height;
    Picture expected;
  };
  const Case cases[] = {
      {"vertical, scaled by the height",
       plan_of({0, 0}, {0, 10}),
       9,
       5,
       {"....#....", "....#....", "....#....", "....#....", "....#...."}},
      {"horizontal, scaled by the width",
       plan_of({0, 10}, {0, 0}),
       9,
       5,
       {".........", ".........", "#########", ".........", "........."}},
      {"diagonal, the proportions kept",
       plan_of({0, 10}, {0, 10}),
       9,
       5,
       {"......#..", ".....#...", "....#....", "...#.....", "..#......"}},
      {"shallow slope along the longer axis",
       plan_of({0, 8}, {0, 3}),
       9,
       4,
       {".......##", ".....##..", "..###....", "##......."}},
      {"steep slope along the longer axis",
       plan_of({0, 3}, {0, 8}),
       4,
       9,
       {"...#", "...#", "..#.", "..#.", ".#..", ".#..", ".#..", "#...", "#..."}},
      {"there and back, then down",
       plan_of({0, 4, 0, 0}, {4, 4, 4, 0}),
       5,
       5,
       {"#####", "#....", "#....", "#....", "#...."}},
      {"one spot in the middle", plan_of({7, 7, 7}, {3, 3, 3}), 5, 3, {".....", "..#..", "....."}},
      {"a row wider than 16 pixels", plan_of({0, 1}, {0, 0}), 17, 1, {"................."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(draw(c.plan, c.width, c.height), c.expected);
  }
}

TEST(TrackViewDraw, PicturesTooSmallToDrawStayWhite) {
  const TrackPlan plans[] = {plan_of({0, 10}, {0, 10}), plan_of({0, 0}, {0, 10}),
                             plan_of({5, 5}, {5, 5})};
  for (const TrackPlan& plan : plans) {
    EXPECT_EQ(draw(plan, 1, 1), Picture({"."}));
    EXPECT_EQ(draw(plan, 1, 4), Picture({".", ".", ".", "."}));
    EXPECT_EQ(draw(plan, 4, 1), Picture({"...."}));
  }
  // Two by two is enough.
  EXPECT_EQ(draw(plan_of({0, 10}, {0, 10}), 2, 2), Picture({".#", "#."}));
  // No size at all writes nothing.
  uint8_t untouched = 0x12;
  track_view_draw(plan_of({0, 1}, {0, 1}), &untouched, 0, 5);
  track_view_draw(plan_of({0, 1}, {0, 1}), &untouched, 5, 0);
  EXPECT_EQ(untouched, 0x12);
}

TEST(TrackPlanBuild, ProjectsAboutTheMiddleMeridianInAWidenedBox) {
  using testing::point_at;
  // Two points on one meridian: both on the plane's central line.
  const std::vector<TrackPoint> north = {point_at(0, 0, 1), point_at(1000, 0, 2)};
  const TrackPlan line = track_plan_build(north);
  EXPECT_NEAR(line.x[0], 0, 1e-6);
  EXPECT_NEAR(line.x[1], 0, 1e-6);
  EXPECT_NEAR(line.y[1] - line.y[0], 1000, 2);
  EXPECT_EQ(line.min_x, line.max_x);
  EXPECT_NEAR(line.max_y - line.min_y, (line.y[1] - line.y[0]) * 1.1, 1e-6);
  const Picture picture = draw(line, 7, 11);
  for (const std::string& row : picture) EXPECT_EQ(row, "...#...");
  // East and west of the middle are mirror images; the box is 5 % wider on
  // each side.
  const std::vector<TrackPoint> across = {point_at(0, -3000, 1), point_at(0, 3000, 2),
                                          point_at(2000, 0, 3)};
  const TrackPlan plan = track_plan_build(across);
  EXPECT_NEAR(plan.x[0], -plan.x[1], 1e-3);
  EXPECT_NEAR(plan.max_x - plan.min_x, (plan.x[1] - plan.x[0]) * 1.1, 1e-6);
  EXPECT_NEAR(plan.max_y - plan.min_y, (plan.y[2] - plan.y[0]) * 1.1, 1e-6);
  EXPECT_TRUE(track_plan_build({}).x.empty());
}

}  // namespace
}  // namespace kestrix
