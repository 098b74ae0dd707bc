/*
 * Searches a recorded flight for its best-scoring courses: free distance over two to five points,
 * out-and-return, and flat and FAI triangles. optimiser_run thins the track to a bounded number of
 * points, projects them onto a plane and fills an OptimiserWork with whole-metre distances that
 * the disciplines share. Each discipline runs a coarse search over those integers, maps the
 * winning chain back to the full track, refines it there and writes the outcome into
 * FlightAnalysis. The order matters: reduce and project, allocate, build the distance matrix, then
 * search; the triangle search also needs the closing table filled first. Only the coarse triangle
 * search spreads its work over threads.
 */
#include "analysis/optimiser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "analysis/filters.h"
#include "analysis/optimiser_refine.h"
#include "core/program_state.h"
#include "core/settings.h"

namespace kestrix {

namespace {

// The function-local static is built once, on first use, and the language makes that
// initialisation thread-safe, so callers may hold the reference for the life of the program.
const OptimiserMetrics& default_metrics() {
  static const OptimiserMetrics metrics{
      [](const GeoRad& position, double central_meridian, double& x, double& y) {
        geo_tm_forward(position, central_meridian, x, y);
      },
      [](const GeoRad& a, const GeoRad& b, double& metres) {
        return geo_distance_vincenty(a, b, metres);
      },
      0, 0};
  return metrics;
}

// Fills the missing members of a caller's metrics with the defaults.
}  // namespace

OptimiserMetrics optimiser_complete_metrics(const OptimiserMetrics& metrics) {
  OptimiserMetrics full = metrics;
  // Projection and distance are filled in independently, so a caller may replace one and keep the
  // default for the other. The remaining settings are copied as given.
  if (!full.project) full.project = default_metrics().project;
  if (!full.distance) full.distance = default_metrics().distance;
  return full;
}

namespace {

OptimiserMetrics complete(const OptimiserMetrics& metrics) {
  return optimiser_complete_metrics(metrics);
}

// Wraps an angle into (-pi, pi].
double wrap_pi(double angle) {
  // std::remainder lands in [-pi, pi], so only the lower end needs moving: -350 degrees becomes
  // 10, and -180 becomes 180.
  angle = std::remainder(angle, 2 * kPi);
  if (angle <= -kPi) angle += 2 * kPi;
  return angle;
}

std::span<const TrackPoint> analysis_points(const FlightAnalysis& analysis) {
  if (analysis.points == nullptr) return {};
  // A negative count is raised to 0 before the cast; cast directly to size_t it would become an
  // enormous length.
  return {analysis.points, static_cast<size_t>(std::max(analysis.point_count, 0))};
}

bool loops_switched_off() {
  // CommandLine may be null, so it is tested before its switch is read.
  return LoopFlightGap == 0 || (CommandLine && CommandLine->no_loop_opt);
}

// The coarse gap test is signed: a gap of 2^31 m or more finds nothing.
int32_t signed_gap() {
  return static_cast<int32_t>(LoopFlightGap);
}

// Refines a free-distance chain and stores its points, legs and distance.
// `must_reach` lists the legs (by their first link) that must compute and be
// at least 10 km; when no combination passes, the result stays zero.
template <size_t Links>
void refine_free(const FullTrack& track, const OptimiserWork& work, const CoarseChain& coarse,
                 std::initializer_list<int> must_reach, std::array<int32_t, Links>& points_out,
                 double* legs_out, double& distance_out) {
  // The outputs are cleared before anything can return, so a search that finds nothing leaves
  // zeros and not the values of an earlier run.
  points_out.fill(0);
  if (legs_out != nullptr) std::fill(legs_out, legs_out + (Links - 1), 0.0);
  distance_out = 0;
  if (!coarse.found) return;
  constexpr int links = static_cast<int>(Links);
  // The coarse chain indexes the thinned points; from here on the indexes count in the full track,
  // which is what FullTrack expects.
  const std::array<int32_t, 5> mapped = map_chain(work, coarse, links);
  const Refined best = refine(mapped, links, track.count(),
                              [&](const std::array<int32_t, 5>& p) -> std::optional<double> {
                                for (int k : must_reach) {
                                  const std::optional<double> leg = track.leg(p[k], p[k + 1]);
                                  // The coarse search tests this rule on rounded plane metres,
                                  // where 9999.5 m already counts as 10000. The rule is therefore
                                  // tested again here on the track's own distances, and for every
                                  // combination the refinement tries.
                                  if (!leg || *leg < 10000.0) return std::nullopt;
                                }
                                return free_legs(track, p, links);
                              });
  std::array<int32_t, 5> chosen = mapped;
  // Without a leg rule the mapped coarse chain is a usable answer even when the refinement finds
  // nothing. With one, that chain has not been shown to meet the 10 km rule, so nothing is stored.
  if (best.found) {
    chosen = best.points;
  } else if (must_reach.size() != 0) {
    return;  // the 10 km rule refused every combination
  }
  for (int k = 0; k < links; ++k) points_out[k] = chosen[k];
  for (int k = 0; k + 1 < links; ++k) {
    // The legs are measured again on the chosen points and the total is summed from them, so the
    // stored distance equals the sum of the stored legs.
    const double leg = track.leg_or_zero(chosen[k], chosen[k + 1]);
    if (legs_out != nullptr) legs_out[k] = leg;
    distance_out += leg;
  }
}

// Lexicographic comparison of triangle candidates: higher score first, then
// the later (A, C, B) as the plain search order would leave it.
struct TriangleCandidate {
  bool found = false;
  int32_t score = -1;
  int32_t a = 0, c = 0, b = 0;
  // This is a strict order: a candidate never beats its equal, and an unfound one beats nothing.
  // Equal scores are settled by the indexes alone, so merging the workers' results gives the same
  // winner whichever thread found it. With equal scores, A = 5 beats A = 3 whatever C and B are.
  bool beats(const TriangleCandidate& other) const {
    if (!other.found) return found;
    if (!found) return false;
    if (score != other.score) return score > other.score;
    if (a != other.a) return a > other.a;
    if (c != other.c) return c > other.c;
    return b > other.b;
  }
};

// Raises the target to value unless it is already as high. A failed exchange reloads `seen`, so
// the loop ends once another thread has stored something at least as large. Relaxed order is
// enough because the floors only prune: a stale, lower floor costs extra searching but cannot lose
// a winner.
void raise_to(std::atomic<int32_t>& target, int32_t value) {
  int32_t seen = target.load(std::memory_order_relaxed);
  while (value > seen && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

int worker_count(int requested) {
  if (requested > 0) return requested;
  const unsigned hardware = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown, which becomes one worker. The
  // ceiling of 8 applies to this automatic choice only; an explicit request is passed through.
  return static_cast<int>(std::clamp(hardware, 1u, 8u));
}

}  // namespace

void optimiser_reduce_and_project(const FlightAnalysis& analysis, OptimiserWork& work,
                                  const OptimiserMetrics& given) {
  optimiser_reduce_and_project(analysis_points(analysis), work, given);
}

void optimiser_reduce_and_project(std::span<const TrackPoint> points, OptimiserWork& work,
                                  const OptimiserMetrics& given) {
  const OptimiserMetrics metrics = complete(given);
  const int32_t count = static_cast<int32_t>(points.size());
  const int32_t reduced = std::min(count, kOptimiserMaxPoints);
  work.reduced_count = reduced;
  work.full_index.assign(static_cast<size_t>(reduced), 0);
  work.plane_points.assign(static_cast<size_t>(reduced), PlanePoint{});
  // An empty track stops here with empty arrays; the code below reads points[0].
  if (count == 0) return;

  // The central meridian halves the track's longitude range. A flight across
  // the 180 degree meridian spans nearly the whole circle in plain
  // longitudes; it is taken about its own longitudes instead, measured from
  // its first point.
  double least = std::numeric_limits<double>::infinity(), greatest = -least;
  // The range is taken over all points and not just the kept ones, so the meridian does not depend
  // on the thinning.
  for (int32_t i = 0; i < count; ++i) {
    GeoRad r;
    semicircles_to_radians(points[static_cast<size_t>(i)].position, r);
    least = std::min(least, r.longitude);
    greatest = std::max(greatest, r.longitude);
  }
  GeoRad first;
  semicircles_to_radians(points[0].position, first);
  // With points at 179 and -179 degrees the plain span is 358 degrees, so the track counts as
  // wrapped. Measured from the first point the longitudes are 0 and 2, their middle is 1, and the
  // stored meridian becomes 180.
  const bool wrapped = greatest - least > kPi;
  double central = (least + greatest) / 2;
  if (wrapped) {
    least = std::numeric_limits<double>::infinity();
    greatest = -least;
    for (int32_t i = 0; i < count; ++i) {
      GeoRad r;
      semicircles_to_radians(points[static_cast<size_t>(i)].position, r);
      const double relative = wrap_pi(r.longitude - first.longitude);
      least = std::min(least, relative);
      greatest = std::max(greatest, relative);
    }
    // `central` stays relative to the first point, because the longitudes handed to the projection
    // below are relative too. The work data gets the absolute meridian.
    central = (least + greatest) / 2;
    work.central_meridian = wrap_pi(first.longitude + central);
  } else {
    work.central_meridian = central;
  }

  // Exactly 2000 points of a longer track, spread evenly, first and last kept.
  int32_t kept = 0;
  // Starting at `count` makes the first step cross the threshold, so point 0 is kept. With 4000
  // points the value runs 5999 (keep, leaving 1999), 3998 (skip), 5997 (keep, leaving 1997). Over
  // the whole track the sum is 2000 x count, so the 2000th crossing falls exactly on the last
  // point. Shorter tracks bypass this and keep every point.
  int64_t accumulator = count;
  for (int32_t j = 0; j < count && kept < reduced; ++j) {
    if (count > kOptimiserMaxPoints) {
      accumulator += kOptimiserMaxPoints - 1;
      if (accumulator < count) continue;
      accumulator -= count;
    }
    GeoRad r;
    semicircles_to_radians(points[static_cast<size_t>(j)].position, r);
    // The longitude must be in the same frame as `central`: relative to the first point for a
    // wrapped track, absolute otherwise.
    if (wrapped) r.longitude = wrap_pi(r.longitude - first.longitude);
    PlanePoint& plane = work.plane_points[static_cast<size_t>(kept)];
    metrics.project(r, central, plane.x, plane.y);
    // Remembers which original point each thinned one came from. The indexes rise strictly, so the
    // order of points in a chain survives the way back to the full track.
    work.full_index[static_cast<size_t>(kept)] = j;
    ++kept;
  }
}

// Sizes both tables for the reduced point count, so the reduction must have run before. Returns 0,
// or -1 with both tables released when memory runs out. A fail_table of 1 or 2 forces that failure
// at the first or second table.
int optimiser_alloc_matrices(OptimiserWork& work, const OptimiserMetrics& metrics) {
  const size_t n = static_cast<size_t>(work.reduced_count);
  try {
    if (metrics.fail_table == 1) throw std::bad_alloc();
    work.distance_square.assign(n * n, 0);
    if (metrics.fail_table == 2) throw std::bad_alloc();
    // Half a square including its diagonal: 2000 points need 2,001,000 entries, against 4,000,000
    // for the full distance table.
    work.closing_table.assign(n * (n + 1) / 2, 0);
  } catch (const std::bad_alloc&) {
    work.distance_square = {};
    work.closing_table = {};
    return -1;
  }
  work.row_start.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // The offset is chosen so that adding the column j gives the place of entry (i, j) directly.
    // For n = 5 and i = 2 it is 10 - 3 = 7, and adding j = 2 gives 9, just after the five entries
    // of row 0 and the four of row 1.
    work.row_start[i] = static_cast<int32_t>(i * n - i * (i + 1) / 2);
  }
  return 0;
}

void optimiser_build_distance_matrix(OptimiserWork& work) {
  optimiser_build_distance_matrix(work, {});
}

// Fills the symmetric distance table and, in the same pass, each point's farthest later point
// (forward) and farthest earlier point (backward). The table must already be allocated. The
// callback runs before each row; when it returns false the build stops with the remaining rows
// unfilled, and the result must not be searched.
bool optimiser_build_distance_matrix(OptimiserWork& work, const OptimiserRowCheck& before_row) {
  const int32_t n = work.reduced_count;
  work.forward_max.assign(static_cast<size_t>(n), 0);
  work.backward_max.assign(static_cast<size_t>(n), 0);
  work.forward_arg.resize(static_cast<size_t>(n));
  work.backward_arg.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    // Neighbours are the defaults, so a point whose distances are all 0 still names a valid index.
    // The last point has no later one and the first no earlier one; they name themselves.
    work.forward_arg[i] = std::min(i + 1, n - 1);
    work.backward_arg[i] = std::max(i - 1, 0);
  }
  for (int32_t i = 0; i < n; ++i) {
    if (before_row && !before_row(i)) return false;
    const PlanePoint& p = work.plane_points[i];
    for (int32_t j = i; j < n; ++j) {
      int32_t d = 0;
      if (j != i) {
        const double dx = work.plane_points[j].x - p.x;
        const double dy = work.plane_points[j].y - p.y;
        // Adding 0.5 makes the truncating cast below round to the nearest metre: 1234.6 becomes
        // 1235.
        const double metres = std::sqrt(dx * dx + dy * dy) + 0.5;
        // A non-finite plane position counts as no distance, as a failed
        // ellipsoid distance does.
        if (!(metres >= 0)) {
          d = 0;
        } else if (metres >= kPlaneDistanceLimit) {
          // Clamping comes before the cast because converting a double outside the int32_t range
          // is undefined.
          d = kPlaneDistanceLimit;
        } else {
          d = static_cast<int32_t>(metres);
        }
      }
      work.distance_square[static_cast<size_t>(i) * n + j] = d;
      // Both halves are written so that a search can read distances to earlier and later points
      // from one contiguous row.
      work.distance_square[static_cast<size_t>(j) * n + i] = d;
      // The comparison is strict, so of several equally distant points the one with the lowest
      // index is kept, here and for the backward maximum.
      if (d > work.forward_max[i]) {
        work.forward_max[i] = d;
        work.forward_arg[i] = j;
      }
      if (d > work.backward_max[j]) {
        work.backward_max[j] = d;
        work.backward_arg[j] = i;
      }
    }
  }
  return true;
}

CoarseChain optimise_2points_coarse(const OptimiserWork& work) {
  CoarseChain best;
  for (int32_t i = 0; i <= work.reduced_count - 2; ++i) {
    // Using >= lets a later start replace an equal one; the other coarse searches settle their
    // ties the same way.
    if (work.forward_max[i] >= best.score) {
      best = {true, work.forward_max[i], {i, work.forward_arg[i]}};
    }
  }
  return best;
}

// Once the middle point is fixed the two legs do not affect each other, so the best chain through
// m is simply its farthest earlier point, m, and its farthest later point. One pass over m is
// enough.
CoarseChain optimise_3points_coarse(const OptimiserWork& work) {
  CoarseChain best;
  for (int32_t m = 1; m <= work.reduced_count - 2; ++m) {
    const int64_t score = static_cast<int64_t>(work.backward_max[m]) + work.forward_max[m];
    if (score >= best.score) best = {true, score, {work.backward_arg[m], m, work.forward_arg[m]}};
  }
  return best;
}

// Fixes the second point i and picks the third point j that maximises d(i, j) plus the farthest
// distance onward from j. The start then follows from i alone, so the search is quadratic although
// four points are chosen. The loop bounds leave at least one point before i and one after j.
CoarseChain optimise_4points_coarse(const OptimiserWork& work, bool fai) {
  CoarseChain best;
  const int32_t n = work.reduced_count;
  for (int32_t i = 1; i <= n - 3; ++i) {
    const int32_t* row = &work.distance_square[static_cast<size_t>(i) * n];
    // The best finish part for this i, the later j on a tie: the same winner
    // the nested search keeps, found without touching the best for every j.
    int64_t part = -1;
    int32_t part_j = -1;
    for (int32_t j = i + 1; j <= n - 2; ++j) {
      // Under the FAI rule a middle leg shorter than 10000 whole metres is left out. The outer
      // legs are not restricted.
      if (fai && row[j] <= 9999) continue;
      const int64_t value = static_cast<int64_t>(row[j]) + work.forward_max[j];
      if (value >= part) {
        part = value;
        part_j = j;
      }
    }
    // This can happen under the FAI rule when no later point is 10 km away from i.
    if (part_j < 0) continue;
    const int64_t score = work.backward_max[i] + part;
    if (score >= best.score) {
      best = {true, score, {work.backward_arg[i], i, part_j, work.forward_arg[part_j]}};
    }
  }
  return best;
}

// Works outward from the middle point m. The best second point on the left and the best fourth
// point on the right are found separately, since they share only m, and each already carries its
// farthest outer end. This keeps the search quadratic instead of trying every pair (i, j). Under
// the FAI rule both legs touching m must reach 10000 metres, and a middle that lacks either side
// is skipped.
CoarseChain optimise_5points_coarse(const OptimiserWork& work, bool fai,
                                    const std::atomic<int32_t>* abort_flag) {
  CoarseChain best;
  const int32_t n = work.reduced_count;
  for (int32_t m = 2; m <= n - 3; ++m) {
    // The flag is read once per middle point. The returned chain is marked aborted and its
    // contents cover only part of the track.
    if (abort_flag != nullptr && abort_flag->load() != 0) {
      best.aborted = true;
      return best;
    }
    const int32_t* row = &work.distance_square[static_cast<size_t>(m) * n];
    int64_t left = 0, right = 0;
    int32_t left_i = -1, right_j = -1;
    for (int32_t i = 1; i <= m - 1; ++i) {
      if (fai && row[i] <= 9999) continue;
      const int64_t value = static_cast<int64_t>(row[i]) + work.backward_max[i];
      if (value >= left) {
        left = value;
        left_i = i;
      }
    }
    for (int32_t j = m + 1; j <= n - 2; ++j) {
      if (fai && row[j] <= 9999) continue;
      const int64_t value = static_cast<int64_t>(row[j]) + work.forward_max[j];
      if (value >= right) {
        right = value;
        right_j = j;
      }
    }
    if (left_i < 0 || right_j < 0) continue;
    if (left + right >= best.score) {
      best = {true,
              left + right,
              {work.backward_arg[left_i], left_i, m, right_j, work.forward_arg[right_j]}};
    }
  }
  return best;
}

CoarseChain optimise_out_and_return_coarse(const OptimiserWork& work, int32_t gap) {
  // For a start s and finish f the best turn point is the farthest point from
  // s between them, the later one on a tie; it grows with f, so each start
  // row is one pass instead of a pass per finish.
  CoarseChain best;
  // A score can be negative, when the way back to the start is more than twice the leg, so the
  // starting value must lie below any real score.
  best.score = -999999999;
  const int32_t n = work.reduced_count;
  for (int32_t s = 0; s <= n - 3; ++s) {
    const int32_t* row = &work.distance_square[static_cast<size_t>(s) * n];
    int32_t farthest = std::numeric_limits<int32_t>::min();
    int32_t turn = s + 1;
    for (int32_t f = s + 2; f <= n - 1; ++f) {
      // Moving the finish to f makes point f - 1 available as a turn point. This runs before the
      // gap test, so a finish that is refused still adds its turn point for later finishes.
      if (row[f - 1] >= farthest) {
        farthest = row[f - 1];
        turn = f - 1;
      }
      if (row[f] >= gap) continue;
      // The leg counts twice, out and back, less the distance left open: a 50000 m leg with 1000 m
      // open scores 99000.
      const int64_t score = 2 * static_cast<int64_t>(farthest) - row[f];
      if (score >= best.score) best = {true, score, {s, turn, f}};
    }
  }
  return best;
}

namespace {

// The closing recurrence over rows 0 to `last_row` and the columns from
// `first_column` on: row 0 keeps a running least d(0, j) from the last
// column down, each further row i a running least of d(i, j) and then of the
// entry above, each replaced only when strictly smaller. `store` receives
// every entry (i, j) with its least distance and pair.
template <class Store>
void closing_recurrence(const OptimiserWork& work, int32_t last_row, int32_t first_column,
                        std::vector<int32_t>& above_least, std::vector<int32_t>& above_pair,
                        Store store) {
  const int32_t n = work.reduced_count;
  for (int32_t i = 0; i <= last_row; ++i) {
    int32_t least = 999999999, pair = 0;
    // Going down the columns, `least` covers everything from j to the last point, and
    // `above_least` still holds the previous row's result for this column. Together, entry (i, j)
    // becomes the least distance between any start at or before i and any finish at or after j.
    // Columns at or below i are not refreshed, but no later row reads them.
    for (int32_t j = n - 1; j >= std::max(first_column, i + 1); --j) {
      const int32_t d = work.d(i, j);
      if (d < least) {
        least = d;
        // Packs both indexes into one integer: start 3 and finish 1500 give 198108, which splits
        // again by division and remainder. This needs j below 65536 and i below 32768, which the
        // limit on reduced points ensures.
        pair = i * 65536 + j;
      }
      const size_t column = static_cast<size_t>(j - first_column);
      if (i > 0 && above_least[column] < least) {
        least = above_least[column];
        pair = above_pair[column];
      }
      above_least[column] = least;
      above_pair[column] = pair;
      store(i, j, least);
    }
  }
}

}  // namespace

// Afterwards entry (A, C) holds the smallest closing distance a triangle with first turnpoint A
// and last turnpoint C can have. The distance matrix must be complete.
void optimiser_build_closing_tables(OptimiserWork& work) {
  const int32_t n = work.reduced_count;
  if (n < 2) return;
  // The pairs live only for one row: the table keeps the distances.
  std::vector<int32_t> least(static_cast<size_t>(n)), pair(static_cast<size_t>(n));
  closing_recurrence(work, n - 2, 1, least, pair, [&](int32_t i, int32_t j, int32_t value) {
    work.closing_table[work.table_index(i, j)] = value;
  });
}

// Repeats the recurrence to recover which start and finish gave the table's entry, so the table
// need not store pairs. It is too costly for the inner search and is called just for the winning
// triangles. Expects i < j.
int32_t optimiser_closing_pair(const OptimiserWork& work, int32_t i, int32_t j) {
  // Entry (i, j) depends on the rows up to i and the columns from j on only.
  const size_t columns = static_cast<size_t>(std::max(work.reduced_count - j, 0));
  std::vector<int32_t> least(columns), pair(columns);
  closing_recurrence(work, i, j, least, pair, [](int32_t, int32_t, int32_t) {});
  // Slot 0 is column j, and after the last pass it holds the result of row i.
  return columns == 0 ? 0 : pair[0];
}

TriangleCoarse optimise_triangles_coarse(const OptimiserWork& work, int32_t gap,
                                         const std::atomic<int32_t>* abort_flag, int threads,
                                         int thread_starts) {
  TriangleRules rules;
  rules.gap = gap;
  return optimise_triangles_coarse(work, rules, abort_flag, threads, thread_starts);
}

// Tries triangles A < B < C and scores each as its perimeter less the least closing distance,
// which depends on A and C alone. For a pair (A, C) it looks for the best B twice, freely and
// under the FAI 28 % rule, unless an upper bound shows the pair cannot win. Start and finish are
// worked out at the end for the winners. Expects the distance matrix and closing table to be
// filled.
TriangleCoarse optimise_triangles_coarse(const OptimiserWork& work, const TriangleRules& rules,
                                         const std::atomic<int32_t>* abort_flag, int threads,
                                         int thread_starts) {
  const int32_t n = work.reduced_count;
  const int32_t gap = rules.gap;
  TriangleCoarse result;
  // A closing distance is never negative, so a gap of zero or less could admit no triangle.
  if (n < 3 || gap <= 0) return result;

  // Better candidates are told one at a time, each only when it passes the
  // last one told of its kind by more than a sixteenth.
  std::mutex report_lock;
  std::atomic<int32_t> flat_reported{0}, fai_reported{0};
  auto report = [&](bool fai, const TriangleCandidate& candidate) {
    if (!rules.improved) return;
    std::atomic<int32_t>& reported = fai ? fai_reported : flat_reported;
    // This first test avoids the lock for the many small gains. It is repeated under the lock
    // because another worker may have reported in between. After 16000 has been told, the next
    // must exceed 17000.
    if (candidate.score - reported.load() <= (reported.load() >> 4)) return;
    const std::lock_guard<std::mutex> lock(report_lock);
    const int32_t last = reported.load();
    if (candidate.score - last <= (last >> 4)) return;
    reported = candidate.score;
    // The first and last places stay 0 because the closing pair has not been determined yet. Note
    // the order: the chain runs A, B, C, while the candidate stores A, C, B.
    rules.improved(fai, candidate.score, {0, candidate.a, candidate.b, candidate.c, 0});
  };

  // Rows of first turnpoints are handed out in order to the workers. Each
  // keeps its own best of both triangles; the best score any worker has
  // reached is shared, and a pair (A, C) whose bound falls strictly below it
  // cannot hold the winner, ties included, so it is skipped.
  std::atomic<int32_t> next_row{0};
  std::atomic<bool> aborted{false};
  // The pair (A, C) itself is one of the possible closings, so closing is at most side_c and no
  // bound falls below 0. A floor of -1 therefore lets everything through until a first score
  // exists.
  std::atomic<int32_t> flat_floor{-1}, fai_floor{-1};
  // There are n - 2 rows of first turnpoints, so more workers than that would have nothing to do.
  const int workers = std::max(1, std::min(worker_count(threads), n - 2));
  // Each worker writes only its own slot, so no lock is needed; the slots are read after the
  // threads have been joined.
  std::vector<TriangleCandidate> flat_best(static_cast<size_t>(workers));
  std::vector<TriangleCandidate> fai_best(static_cast<size_t>(workers));

  auto search = [&](int worker) {
    TriangleCandidate& flat = flat_best[static_cast<size_t>(worker)];
    TriangleCandidate& fai = fai_best[static_cast<size_t>(worker)];
    for (;;) {
      // Atomicity alone ensures that each row goes to exactly one worker; no other data is
      // published through this counter, so relaxed order is enough.
      const int32_t a = next_row.fetch_add(1, std::memory_order_relaxed);
      if (a > n - 3) break;
      if (aborted.load(std::memory_order_relaxed)) break;
      if (abort_flag != nullptr && abort_flag->load() != 0) {
        aborted = true;
        break;
      }
      const int32_t* row_a = &work.distance_square[static_cast<size_t>(a) * n];
      // For C = A + 2 the only possible B is A + 1. Each further C adds one more B, so the maximum
      // is extended by a single comparison.
      int32_t farthest_from_a = row_a[a + 1];  // greatest d(A, B) for A < B < C
      for (int32_t c = a + 2; c <= n - 1; ++c) {
        if (c > a + 2) farthest_from_a = std::max(farthest_from_a, row_a[c - 1]);
        const int32_t closing = work.closing_table[work.table_index(a, c)];
        if (closing >= gap) continue;
        const int32_t side_c = row_a[c];
        // d(A, B) + d(B, C) is at most the greatest d(A, B) before C plus the
        // greatest distance of any earlier point to C.
        const int32_t flat_bound = side_c - closing + farthest_from_a + work.backward_max[c];
        // The FAI side A-C must be 28 % of the perimeter, so the perimeter is
        // at most (25 x side + 24) / 7.
        const int32_t fai_bound =
            std::min(flat_bound, static_cast<int32_t>((25 * int64_t{side_c} + 24) / 7) - closing);
        // A bound equal to the floor is still searched, because an equal score may win by its
        // later indexes.
        const bool try_flat = flat_bound >= flat_floor.load(std::memory_order_relaxed);
        const bool try_fai = fai_bound >= fai_floor.load(std::memory_order_relaxed);
        if (!try_flat && !try_fai) continue;
        const int32_t* row_c = &work.distance_square[static_cast<size_t>(c) * n];

        if (try_flat) {
          int32_t most = std::numeric_limits<int32_t>::min();
          // Finds just the greatest sum. Which B gave it is looked up afterwards, and only when
          // the score can matter.
          for (int32_t b = a + 1; b < c; ++b) most = std::max(most, row_a[b] + row_c[b]);
          const int32_t score = most + side_c - closing;
          // With relative closing the open distance must stay below a fifth of the perimeter:
          // 50000 m allows less than 10000 m.
          const bool closes = !rules.relative_closing || 5 * closing < most + side_c;
          if (closes && (!flat.found || score >= flat.score)) {
            // `most` came from this same range, so the downward scan is sure to meet it, and it
            // stops at the latest such B, as the tie order wants.
            int32_t b = c - 1;
            while (row_a[b] + row_c[b] != most) --b;
            const TriangleCandidate candidate{true, score, a, c, b};
            if (candidate.beats(flat)) {
              flat = candidate;
              report(false, candidate);
            }
            raise_to(flat_floor, score);
          }
        }
        if (try_fai) {
          // Each leg at least (7 x P) / 25, P the perimeter, in integers:
          // 25 x leg >= 7 x P - 24.
          const int32_t limit = 7 * side_c - 24;
          // The same inequality for side A-C, solved for the other two sides. The 24 admits the
          // whole metre just below 28 %: with a perimeter of 10003 a side of 2800 passes, since
          // 70000 >= 70021 - 24, but with 10004 it fails, since 70028 - 24 is 70004.
          const int32_t side_c_limit = 18 * side_c + 24;
          int32_t most = -1;
          for (int32_t b = a + 1; b < c; ++b) {
            const int32_t ab = row_a[b], bc = row_c[b];
            const int32_t sum = ab + bc;
            // The plain & evaluates all three tests without branching, and a B that fails yields
            // -1, which can never displace a qualifying sum.
            const bool qualifies = (18 * ab - 7 * bc >= limit) & (18 * bc - 7 * ab >= limit) &
                                   (7 * sum <= side_c_limit);
            most = std::max(most, qualifies ? sum : -1);
          }
          // A negative `most` means that no B between A and C meets the 28 % rule.
          if (most >= 0 && (!rules.relative_closing || 5 * closing < most + side_c)) {
            const int32_t score = most + side_c - closing;
            if (!fai.found || score >= fai.score) {
              int32_t b = c - 1;
              for (;; --b) {
                const int32_t ab = row_a[b], bc = row_c[b];
                // The leg tests are repeated here because a B that breaks the rule may have the
                // same sum as the winner.
                if (ab + bc == most && 18 * ab - 7 * bc >= limit && 18 * bc - 7 * ab >= limit &&
                    7 * (ab + bc) <= side_c_limit) {
                  break;
                }
              }
              const TriangleCandidate candidate{true, score, a, c, b};
              if (candidate.beats(fai)) {
                fai = candidate;
                report(true, candidate);
              }
              raise_to(fai_floor, score);
            }
          }
        }
      }
      if (rules.candidates_done != nullptr) {
        // Every triangle of this row is decided, searched or bounded out.
        const int64_t rest = n - 2 - a;
        *rules.candidates_done += rest * (rest + 1) / 2;
      }
    }
  };

  if (workers == 1) {
    search(0);
  } else {
    // The rows are shared out as they are taken, so the threads that did
    // start and this one finish the search whatever number could start.
    std::vector<std::thread> pool;
    int started = 0;
    try {
      // Reserving first means that adding a thread later does not have to reallocate the vector,
      // so a failure there comes from starting the thread.
      pool.reserve(static_cast<size_t>(workers));
      for (; started < workers; ++started) {
        // Simulates a system that refuses a further thread: a thread_starts of 2 lets two threads
        // start and then fails.
        if (started == thread_starts) {
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        pool.emplace_back(search, started);
      }
    } catch (const std::exception&) {
      // `started` is the slot the missing thread would have used, so this thread shares no slot
      // with a running worker.
      search(started);
    }
    // Required before the slots are read, and before the vector is destroyed, since destroying a
    // joinable std::thread ends the program.
    for (std::thread& t : pool) t.join();
  }

  // A partly searched set of rows may lack the true winner, so none of the candidates found so far
  // is passed on.
  if (aborted) {
    result.aborted = true;
    return result;
  }
  TriangleCandidate flat, fai;
  for (int w = 0; w < workers; ++w) {
    if (flat_best[static_cast<size_t>(w)].beats(flat)) flat = flat_best[static_cast<size_t>(w)];
    if (fai_best[static_cast<size_t>(w)].beats(fai)) fai = fai_best[static_cast<size_t>(w)];
  }
  auto chain_of = [&](const TriangleCandidate& t) {
    CoarseChain chain;
    chain.found = true;
    chain.score = t.score;
    const int32_t pair = optimiser_closing_pair(work, t.a, t.c);
    // The order is start, A, B, C, finish; store_triangle relies on these positions.
    chain.chain = {pair / 65536, t.a, t.b, t.c, pair % 65536};
    return chain;
  };
  if (flat.found) result.flat = chain_of(flat);
  if (fai.found) result.fai = chain_of(fai);
  return result;
}

void optimise_2points(FlightAnalysis& analysis, const OptimiserWork& work,
                      const OptimiserMetrics& metrics) {
  const FullTrack track(analysis_points(analysis), metrics);
  // The two-point result has a single leg equal to its distance, so there is no separate leg array
  // to fill.
  refine_free(track, work, optimise_2points_coarse(work), {}, analysis.free2_points, nullptr,
              analysis.free2_distance);
}

void optimise_3points(FlightAnalysis& analysis, const OptimiserWork& work,
                      const OptimiserMetrics& metrics) {
  const FullTrack track(analysis_points(analysis), metrics);
  refine_free(track, work, optimise_3points_coarse(work), {}, analysis.free3_points,
              analysis.free3_legs.data(), analysis.free3_distance);
}

void optimise_4points(FlightAnalysis& analysis, const OptimiserWork& work,
                      const OptimiserMetrics& metrics) {
  const FullTrack track(analysis_points(analysis), metrics);
  refine_free(track, work, optimise_4points_coarse(work, false), {}, analysis.free4_points,
              analysis.free4_legs.data(), analysis.free4_distance);
}

void optimise_4points_fai(FlightAnalysis& analysis, const OptimiserWork& work,
                          const OptimiserMetrics& metrics) {
  const FullTrack track(analysis_points(analysis), metrics);
  // Leg 1 joins the second and third points, the same leg the coarse search restricts. The result
  // goes into the same fields as the plain four-point search, so whichever runs last determines
  // them.
  refine_free(track, work, optimise_4points_coarse(work, true), {1}, analysis.free4_points,
              analysis.free4_legs.data(), analysis.free4_distance);
}

void optimise_5points(FlightAnalysis& analysis, const OptimiserWork& work,
                      const OptimiserMetrics& metrics) {
  const FullTrack track(analysis_points(analysis), metrics);
  refine_free(track, work, optimise_5points_coarse(work, false), {}, analysis.free5_points,
              analysis.free5_legs.data(), analysis.free5_distance);
}

void optimise_5points_fai(FlightAnalysis& analysis, const OptimiserWork& work,
                          const OptimiserMetrics& metrics) {
  const FullTrack track(analysis_points(analysis), metrics);
  // Legs 1 and 2 are the two that meet at the middle point; the outer legs may be of any length.
  refine_free(track, work, optimise_5points_coarse(work, true), {1, 2}, analysis.free5_points,
              analysis.free5_legs.data(), analysis.free5_distance);
}

void optimise_out_and_return(FlightAnalysis& analysis, const OptimiserWork& work,
                             const OptimiserMetrics& metrics) {
  analysis.out_return_points.fill(0);
  analysis.out_return_leg = analysis.out_return_closing = analysis.out_return_score = 0;
  if (loops_switched_off()) return;
  const CoarseChain coarse = optimise_out_and_return_coarse(work, signed_gap());
  // A negative score means that the open distance outweighs both legs; the cleared results then
  // stand.
  if (!coarse.found || coarse.score < 0) return;

  const FullTrack track(analysis_points(analysis), metrics);
  const double gap = LoopFlightGap;
  const std::array<int32_t, 5> mapped = map_chain(work, coarse, 3);
  const Refined best = refine(mapped, 3, track.count(),
                              [&](const std::array<int32_t, 5>& p) -> std::optional<double> {
                                const double closing = track.leg_or_zero(p[0], p[2]);
                                // The test is written as a negation so that a closing distance
                                // that is not a number is refused as well. A closing exactly equal
                                // to the gap passes here, whereas the triangles need it strictly
                                // smaller.
                                if (!(closing <= gap)) return std::nullopt;
                                return 2 * track.leg_or_zero(p[0], p[1]) - closing;
                              });
  // When refinement yields no positive score, the mapped coarse chain is used instead.
  const std::array<int32_t, 5> chosen = best.found && best.score > 0 ? best.points : mapped;
  for (int k = 0; k < 3; ++k) analysis.out_return_points[k] = chosen[k];
  analysis.out_return_leg = track.leg_or_zero(chosen[0], chosen[1]);
  analysis.out_return_closing = track.leg_or_zero(chosen[0], chosen[2]);
  analysis.out_return_score = 2 * analysis.out_return_leg - analysis.out_return_closing;
}

namespace {

// Refines one triangle and stores its points, legs, closing and score.
void store_triangle(const FullTrack& track, const OptimiserWork& work, const CoarseChain& coarse,
                    bool fai, std::array<int32_t, 5>& points, std::array<double, 3>& legs,
                    double& closing_out, double& score_out) {
  const double gap = LoopFlightGap;
  const std::array<int32_t, 5> mapped = map_chain(work, coarse, 5);
  const Refined best = refine(
      mapped, 5, track.count(),
      [&](const std::array<int32_t, 5>& p) -> std::optional<double> {
        const double closing = track.leg_or_zero(p[0], p[4]);
        // Start and finish sit at the two ends of the chain, outside the three turnpoints, so the
        // closing distance is taken between places 0 and 4.
        if (!(closing < gap)) return std::nullopt;
        const double ab = track.leg_or_zero(p[1], p[2]);
        const double ac = track.leg_or_zero(p[1], p[3]);
        const double bc = track.leg_or_zero(p[2], p[3]);
        const double sum = ab + ac + bc;
        // At least 28 % of the perimeter, written as 25 x leg >= 7 x sum so
        // that a leg of exactly 28 % counts, as it does in the coarse search.
        if (fai && (ab * 25 < sum * 7 || ac * 25 < sum * 7 || bc * 25 < sum * 7)) {
          return std::nullopt;
        }
        return sum - closing;
      },
      kTriangleChain);
  const std::array<int32_t, 5> chosen = best.found && best.score > 0 ? best.points : mapped;
  points = chosen;
  // The legs are stored in flying order, A-B, B-C and C-A, unlike the order in which the scoring
  // above names them.
  legs[0] = track.leg_or_zero(chosen[1], chosen[2]);
  legs[1] = track.leg_or_zero(chosen[2], chosen[3]);
  legs[2] = track.leg_or_zero(chosen[3], chosen[1]);
  closing_out = track.leg_or_zero(chosen[0], chosen[4]);
  score_out = legs[0] + legs[1] + legs[2] - closing_out;
}

}  // namespace

void optimise_triangles(FlightAnalysis& analysis, OptimiserWork& work,
                        const OptimiserMetrics& metrics, const std::atomic<int32_t>* abort_flag) {
  // Both triangles are cleared first, so loops being switched off, an abort or a missing candidate
  // each leave zeros behind.
  analysis.triangle_points.fill(0);
  analysis.triangle_legs.fill(0);
  analysis.triangle_closing = analysis.triangle_score = 0;
  analysis.fai_triangle_points.fill(0);
  analysis.fai_triangle_legs.fill(0);
  analysis.fai_triangle_closing = analysis.fai_triangle_score = 0;
  if (loops_switched_off()) return;

  // The coarse search reads its closing distances from this table, so it must be filled before
  // that call. This is why the work data is not const here.
  optimiser_build_closing_tables(work);
  const TriangleCoarse coarse = optimise_triangles_coarse(work, signed_gap(), abort_flag,
                                                          metrics.threads, metrics.thread_starts);
  if (coarse.aborted) return;
  const FullTrack track(analysis_points(analysis), metrics);
  // The two kinds are stored independently; a flight can have a flat triangle without any that
  // meets the 28 % rule.
  if (coarse.flat.found) {
    store_triangle(track, work, coarse.flat, false, analysis.triangle_points,
                   analysis.triangle_legs, analysis.triangle_closing, analysis.triangle_score);
  }
  if (coarse.fai.found) {
    store_triangle(track, work, coarse.fai, true, analysis.fai_triangle_points,
                   analysis.fai_triangle_legs, analysis.fai_triangle_closing,
                   analysis.fai_triangle_score);
  }
}

namespace {

// Used for tracks too short to search, where none of the discipline functions would run and clear
// their own fields.
void clear_contest_results(FlightAnalysis& a) {
  a.free2_points.fill(0);
  a.free2_distance = 0;
  a.free3_points.fill(0);
  a.free3_legs.fill(0);
  a.free3_distance = 0;
  a.free4_points.fill(0);
  a.free4_legs.fill(0);
  a.free4_distance = 0;
  a.free5_points.fill(0);
  a.free5_legs.fill(0);
  a.free5_distance = 0;
  a.out_return_points.fill(0);
  a.out_return_leg = a.out_return_closing = a.out_return_score = 0;
  a.triangle_points.fill(0);
  a.triangle_legs.fill(0);
  a.triangle_closing = a.triangle_score = 0;
  a.fai_triangle_points.fill(0);
  a.fai_triangle_legs.fill(0);
  a.fai_triangle_closing = a.fai_triangle_score = 0;
}

}  // namespace

int optimiser_run(FlightAnalysis& analysis, const OptimiserStatus& status,
                  const std::atomic<int32_t>* abort_flag) {
  return optimiser_run(analysis, status, abort_flag, default_metrics());
}

// Runs the disciplines one after another over shared work data. Returns 0 when done and -1 when
// the tables could not be allocated, in which case neither the results nor the optimised mark have
// been touched. The abort flag is handed on to the triangle search only.
int optimiser_run(FlightAnalysis& analysis, const OptimiserStatus& status,
                  const std::atomic<int32_t>* abort_flag, const OptimiserMetrics& given) {
  const auto started = std::chrono::steady_clock::now();
  // Below 5 points there is no course of any discipline to look for.
  if (analysis.points == nullptr || analysis.point_count < 5) {
    clear_contest_results(analysis);
    // A track that is too short is still marked as optimised: its result is known to be empty.
    analysis.optimised = 1;
    return 0;
  }
  const OptimiserMetrics metrics = complete(given);
  OptimiserWork work;
  optimiser_reduce_and_project(analysis, work, metrics);
  if (optimiser_alloc_matrices(work, metrics) != 0) return -1;

  auto phase = [&](const char* text) {
    if (status) status(text);
  };
  phase("Computing distance matrix");
  // This must come before every discipline, since their coarse searches read the distances and the
  // farthest-point arrays it fills.
  optimiser_build_distance_matrix(work);
  phase("Computing greatest distance (2 points)");
  optimise_2points(analysis, work, metrics);
  phase("Computing greatest distance (3 points)");
  optimise_3points(analysis, work, metrics);
  phase("Computing greatest distance (4 points)");
  // Both variants write the same four-point fields, so just one of them runs.
  if (UseFaiMaxDistanceRules != 0) {
    optimise_4points_fai(analysis, work, metrics);
  } else {
    optimise_4points(analysis, work, metrics);
  }
  phase("Computing greatest distance (5 points)");
  if (UseFaiMaxDistanceRules != 0) {
    optimise_5points_fai(analysis, work, metrics);
  } else {
    optimise_5points(analysis, work, metrics);
  }
  phase("Computing out-and-return distance");
  optimise_out_and_return(analysis, work, metrics);
  phase("Computing triangle distance");
  optimise_triangles(analysis, work, metrics, abort_flag);

  if (status) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    char text[64];
    // The milliseconds are split into whole seconds and a zero-padded rest: 12045 ms prints as
    // 12.045.
    std::snprintf(text, sizeof text, "Computing completed (%d.%03d secs)",
                  static_cast<int>(elapsed / 1000), static_cast<int>(elapsed % 1000));
    status(text);
  }
  analysis.optimised = 1;
  return 0;
}

}  // namespace kestrix
