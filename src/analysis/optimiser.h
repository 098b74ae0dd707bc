// The contest-distance optimiser: for one analysed flight, the best free
// distance over 2, 3, 4 and 5 points, out-and-return, flat triangle and FAI
// triangle.
//
// The track is reduced to at most 2000 points and projected onto a transverse
// Mercator plane; every pair of reduced points gets a whole-metre distance; a
// coarse search over those integers picks the best chain of each discipline
// (ties go to the later candidate); a refinement then tries the two points
// before and after each chosen point on the full track with ellipsoid
// distances.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/flight_analysis.h"
#include "core/geodesy.h"
#include "core/messages.h"
#include "core/records.h"

namespace kestrix {

inline constexpr int32_t kOptimiserMaxPoints = 2000;

// Plane distances beyond this are projection artefacts (no two points of the
// Earth are further apart); they are held at it so that the integer sums of
// the searches cannot overflow.
inline constexpr int32_t kPlaneDistanceLimit = 40000000;

struct PlanePoint {
  double x = 0;
  double y = 0;
};

// The work area of one run.
struct OptimiserWork {
  // The plane distances as a full N x N matrix, so that every search walks
  // memory in order whichever end of a leg it holds fixed.
  std::vector<int32_t> distance_square;
  // Triangular, N(N+1)/2 entries, entry (i, j), i <= j, at row_start[i] + j:
  // the least distance from a point at or before i to one at or after j.
  // Only the winning triangles need the pair itself (optimiser_closing_pair).
  std::vector<int32_t> closing_table;
  std::vector<PlanePoint> plane_points;
  std::vector<int32_t> row_start;
  std::vector<int32_t> forward_max;
  std::vector<int32_t> forward_arg;
  std::vector<int32_t> backward_max;
  std::vector<int32_t> backward_arg;
  std::vector<int32_t> full_index;
  int32_t reduced_count = 0;
  double central_meridian = 0;

  int32_t d(int32_t i, int32_t j) const {
    return distance_square[static_cast<size_t>(i) * reduced_count + j];
  }
  int32_t table_index(int32_t i, int32_t j) const { return row_start[i] + j; }
};

// What a run measures with. The defaults are the transverse Mercator plane
// and Vincenty's ellipsoid distance; tests put exact metrics in their place.
struct OptimiserMetrics {
  // Plane position of a point about the central meridian (radians).
  std::function<void(const GeoRad& position, double central_meridian, double& x, double& y)>
      project;
  // Ellipsoid distance: 0 with the metres, -1 when the computation fails.
  std::function<int(const GeoRad& a, const GeoRad& b, double& metres)> distance;
  // Worker threads of the triangle search (0: one per processor, at most 8).
  int threads = 0;
  // Test hook: the table (1 the distances, 2 the closings) whose allocation
  // fails; 0 for none.
  int fail_table = 0;
  // Test hook: how many threads of the triangle search can start; -1 for
  // as many as asked.
  int thread_starts = -1;
};

// Receives the phase texts of a run ("the status window"); may be empty.
using OptimiserStatus = std::function<void(const std::string& text)>;

// Runs every search on the caller's thread and writes every contest result of
// `analysis` and `optimised`. Returns 0, or -1 when a table cannot be
// allocated (then no result has been touched). A flight of fewer than 5
// points gets all-zero results. `abort_flag` (may be null) is polled by the
// triangle search; when it is set both triangles stay zero and the run still
// completes.
int optimiser_run(FlightAnalysis& analysis, const OptimiserStatus& status,
                  const std::atomic<int32_t>* abort_flag);
int optimiser_run(FlightAnalysis& analysis, const OptimiserStatus& status,
                  const std::atomic<int32_t>* abort_flag, const OptimiserMetrics& metrics);

// The steps, in the order optimiser_run takes them.
void optimiser_reduce_and_project(const FlightAnalysis& analysis, OptimiserWork& work,
                                  const OptimiserMetrics& metrics);
void optimiser_reduce_and_project(std::span<const TrackPoint> points, OptimiserWork& work,
                                  const OptimiserMetrics& metrics);
int optimiser_alloc_matrices(OptimiserWork& work, const OptimiserMetrics& metrics);
void optimiser_build_distance_matrix(OptimiserWork& work);
// Called before each row of the distance matrix; false stops the build.
using OptimiserRowCheck = std::function<bool(int32_t row)>;
// The same, asking before each row; false when it was stopped.
bool optimiser_build_distance_matrix(OptimiserWork& work, const OptimiserRowCheck& before_row);

// A caller's metrics with the missing members set to the defaults.
OptimiserMetrics optimiser_complete_metrics(const OptimiserMetrics& metrics);

// A coarse result: the chain of reduced indices and its integer score.
struct CoarseChain {
  bool found = false;
  int64_t score = 0;
  std::array<int32_t, 5> chain{};
  bool aborted = false;  // the abort flag stopped the search
};

// The coarse searches over the integer tables.
CoarseChain optimise_2points_coarse(const OptimiserWork& work);
CoarseChain optimise_3points_coarse(const OptimiserWork& work);
CoarseChain optimise_4points_coarse(const OptimiserWork& work, bool fai);
// `abort_flag` (may be null) is polled before each middle turnpoint.
CoarseChain optimise_5points_coarse(const OptimiserWork& work, bool fai,
                                    const std::atomic<int32_t>* abort_flag = nullptr);
CoarseChain optimise_out_and_return_coarse(const OptimiserWork& work, int32_t gap);
struct TriangleCoarse {
  bool aborted = false;
  CoarseChain flat;
  CoarseChain fai;
};
// Builds the closing table, then searches both triangles.
void optimiser_build_closing_tables(OptimiserWork& work);
// The pair behind closing_table entry (i, j), i < j, as start * 65536 + end:
// of equally short pairs the one the table's recurrence keeps.
int32_t optimiser_closing_pair(const OptimiserWork& work, int32_t i, int32_t j);
// A worker thread that cannot be started leaves its rows to the others and
// to the calling thread, which then searches too.
TriangleCoarse optimise_triangles_coarse(const OptimiserWork& work, int32_t gap,
                                         const std::atomic<int32_t>* abort_flag, int threads,
                                         int thread_starts = -1);

// What makes a triangle count, and what the search tells while it runs.
struct TriangleRules {
  // The closing distance must be below this (signed: 0 or less finds nothing).
  int32_t gap = 0;
  // The closing distance must also be below a fifth of the perimeter
  // (5 x closing < perimeter).
  bool relative_closing = false;
  // Called one at a time, from any search thread, with a better candidate
  // (reduced turnpoints A, B, C at chain[1..3]; no closing pair) whose score
  // passes the last one told of its kind by more than a sixteenth of it.
  std::function<void(bool fai, int32_t score, const std::array<int32_t, 5>& chain)> improved;
  // Raised after each first-turnpoint row by the number of candidate
  // triangles of that row (may be null).
  std::atomic<int64_t>* candidates_done = nullptr;
};
TriangleCoarse optimise_triangles_coarse(const OptimiserWork& work, const TriangleRules& rules,
                                         const std::atomic<int32_t>* abort_flag, int threads,
                                         int thread_starts = -1);

// Coarse search, refinement and result fields of each discipline.
void optimise_2points(FlightAnalysis& analysis, const OptimiserWork& work,
                      const OptimiserMetrics& metrics);
void optimise_3points(FlightAnalysis& analysis, const OptimiserWork& work,
                      const OptimiserMetrics& metrics);
void optimise_4points(FlightAnalysis& analysis, const OptimiserWork& work,
                      const OptimiserMetrics& metrics);
void optimise_4points_fai(FlightAnalysis& analysis, const OptimiserWork& work,
                          const OptimiserMetrics& metrics);
void optimise_5points(FlightAnalysis& analysis, const OptimiserWork& work,
                      const OptimiserMetrics& metrics);
void optimise_5points_fai(FlightAnalysis& analysis, const OptimiserWork& work,
                          const OptimiserMetrics& metrics);
void optimise_out_and_return(FlightAnalysis& analysis, const OptimiserWork& work,
                             const OptimiserMetrics& metrics);
void optimise_triangles(FlightAnalysis& analysis, OptimiserWork& work,
                        const OptimiserMetrics& metrics, const std::atomic<int32_t>* abort_flag);

}  // namespace kestrix
