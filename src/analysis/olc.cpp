#include "analysis/olc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <system_error>

#include "analysis/optimiser_refine.h"
#include "core/geodesy.h"
#include "core/number_format.h"
#include "core/text_parse.h"
#include "core/timebase.h"

namespace kestrix {

const char* const kOlcSectionTitles[kOlcSectionCount] = {
    "MAX. DISTANCE (Start point A, end point B)  (Not an OLC parameter)",
    "MAX. DISTANCE (Start point A, turnpoints BCD, end point E)",
    "OUT-AND-RETURN (Start point A, end point C)  (Not an OLC parameter)",
    "FREE TRIANGLE (Triangle ABC. Start point D, end point E)",
    "FAI TRIANGLE (Triangle ABC. Start point D, end point E)",
};

namespace {

std::span<const TrackPoint> points_of(const OlcWork& work) {
  return work.points;
}

void tell_status(const OlcWork& work, const std::string& text) {
  if (work.observer.status) work.observer.status(text);
}

void tell_section(const OlcWork& work, OlcSection section, const std::string& text) {
  if (work.observer.section) work.observer.section(section, text);
}

bool halted(const OlcWork& work) {
  return work.halt_requested.load() != 0;
}

// One row of a section: the letter, the 1-based point number, the time of
// day, the position and the leg to the next row (when it has one).
std::string point_row(const OlcWork& work, char letter, int32_t index,
                      std::optional<double> leg_metres) {
  const TrackPoint& point = work.points[static_cast<size_t>(index)];
  SystemTime t;
  timestamp_to_systemtime(point.time, t);
  GeoPairI32 arcsec;
  semicircles_to_arcsec_hundredths(point.position, arcsec);
  std::string row = format_text("%c  %d  %02d:%02d:%02d  ", letter, static_cast<int>(index + 1),
                                t.hour, t.minute, t.second);
  row += format_lat_lon_dms(arcsec.latitude, 1) + "  " + format_lat_lon_dms(arcsec.longitude, 0);
  if (leg_metres) row += format_text("  %.2f", *leg_metres / 1000.0);
  return row + "\n";
}

std::string kilometres(const char* label, double metres) {
  return format_text("%s%.2f km\n", label, metres / 1000.0);
}

// The triangle sections: rows A, B, C (legs A-B, B-C, C-A), D and E, the
// perimeter, the result, the closing and each leg's share. Returns the
// result in metres.
double show_triangle(const OlcWork& work, const std::array<int32_t, 5>& p, std::string& text) {
  const FullTrack track(points_of(work), work.metrics);
  const double ab = track.leg_or_zero(p[0], p[1]);
  const double bc = track.leg_or_zero(p[1], p[2]);
  const double ca = track.leg_or_zero(p[2], p[0]);
  const double de = track.leg_or_zero(p[3], p[4]);
  const double sum = ab + bc + ca;
  const double result = sum - de;
  text = point_row(work, 'A', p[0], ab) + point_row(work, 'B', p[1], bc) +
         point_row(work, 'C', p[2], ca) + point_row(work, 'D', p[3], std::nullopt) +
         point_row(work, 'E', p[4], std::nullopt);
  text += kilometres("Sum  ", sum);
  text += kilometres("Result  ", result);
  text += kilometres("Check:   DE=", de);
  auto share = [&](double leg) { return sum > 0 ? leg / sum * 100.0 : 0.0; };
  text +=
      format_text("A-B  %.2f %%\nB-C  %.2f %%\nC-A  %.2f %%\n", share(ab), share(bc), share(ca));
  return result;
}

// A coarse triangle chain (D, A, B, C, E of reduced points) as full-track
// points A, B, C, D, E.
std::array<int32_t, 5> triangle_points(const OptimiserWork& tables,
                                       const std::array<int32_t, 5>& chain) {
  const auto full = [&](int32_t reduced) {
    return tables.full_index[static_cast<size_t>(reduced)];
  };
  return {full(chain[1]), full(chain[2]), full(chain[3]), full(chain[0]), full(chain[4])};
}

// Refines a triangle given as A, B, C, D, E.
std::array<int32_t, 5> refine_triangle(const OlcWork& work, const std::array<int32_t, 5>& points,
                                       bool fai) {
  const FullTrack track(points_of(work), work.metrics);
  // The refinement walks the chain in track order: D, A, B, C, E.
  const std::array<int32_t, 5> mapped = {points[3], points[0], points[1], points[2], points[4]};
  const Refined best = refine(
      mapped, 5, track.count(),
      [&](const std::array<int32_t, 5>& p) -> std::optional<double> {
        const double closing = track.leg_or_zero(p[0], p[4]);
        const double ab = track.leg_or_zero(p[1], p[2]);
        const double bc = track.leg_or_zero(p[2], p[3]);
        const double ca = track.leg_or_zero(p[3], p[1]);
        const double sum = ab + bc + ca;
        // The gap at most a fifth of the three legs; for FAI each leg at
        // least 28 % of them (25 x leg >= 7 x sum, so that exactly 28 %
        // counts).
        if (closing * 5 > sum) return std::nullopt;
        if (fai && (ab * 25 < sum * 7 || bc * 25 < sum * 7 || ca * 25 < sum * 7)) {
          return std::nullopt;
        }
        return sum - closing;
      },
      kTriangleChain, kStrictChain);
  // Nothing accepted: the coarse best stays, not a stale shown one.
  if (!best.found || !(best.score > 0)) return points;
  const std::array<int32_t, 5>& p = best.points;
  return {p[1], p[2], p[3], p[0], p[4]};
}

}  // namespace

void olc_reduce_and_project(OlcWork& work) {
  work.metrics = optimiser_complete_metrics(work.metrics);
  optimiser_reduce_and_project(points_of(work), work.tables, work.metrics);
}

int olc_alloc_tables(OlcWork& work) {
  return optimiser_alloc_matrices(work.tables, work.metrics);
}

int64_t olc_matrix_progress_total(int32_t reduced_count) {
  const int64_t n = reduced_count;
  return n * (n + 1) / 2 / 100000;
}

int64_t olc_triangle_progress_total(int32_t reduced_count) {
  const int64_t n = reduced_count;
  return (n - 1) * n * (n - 2) / 6000000;
}

bool olc_build_distance_matrix(OlcWork& work) {
  tell_status(work, "Computing distance matrix");
  const int64_t n = work.tables.reduced_count;
  work.progress = 0;
  work.progress_unit = 100000;
  work.progress_total = olc_matrix_progress_total(work.tables.reduced_count);
  const bool built = optimiser_build_distance_matrix(work.tables, [&](int32_t row) {
    if (halted(work)) return false;
    const int64_t i = row;
    work.progress = i * n - i * (i - 1) / 2;  // the pairs of the rows before
    return true;
  });
  if (!built) {
    tell_status(work, "Computation halted");
    return false;
  }
  work.progress = n * (n + 1) / 2;
  return true;
}

void olc_build_closing_tables(OlcWork& work) {
  optimiser_build_closing_tables(work.tables);
}

std::array<int32_t, 5> olc_refine_max_distance(const OlcWork& work, const CoarseChain& coarse) {
  return refine_free_chain(FullTrack(points_of(work), work.metrics), work.tables, coarse, 2);
}

std::array<int32_t, 5> olc_refine_free_distance(const OlcWork& work, const CoarseChain& coarse) {
  return refine_free_chain(FullTrack(points_of(work), work.metrics), work.tables, coarse, 5);
}

bool olc_search_max_distance(OlcWork& work) {
  tell_status(work, "Max. distance search");
  work.progress_total = 0;
  const CoarseChain straight = optimise_2points_coarse(work.tables);
  if (straight.found) {
    const std::array<int32_t, 5> p = olc_refine_max_distance(work, straight);
    work.max_distance_points = {p[0], p[1]};
    tell_section(work, OLC_SECTION_MAX_DISTANCE, olc_show_max_distance(work));
  }
  const CoarseChain free = optimise_5points_coarse(work.tables, false, &work.halt_requested);
  if (free.aborted) {
    tell_status(work, "Max. distance search aborted");
    return false;
  }
  if (free.found) {
    work.free_distance_points = olc_refine_free_distance(work, free);
    tell_section(work, OLC_SECTION_FREE_DISTANCE, olc_show_free_distance(work));
  }
  return true;
}

std::array<int32_t, 3> olc_refine_out_and_return(const OlcWork& work,
                                                 const std::array<int32_t, 3>& mapped) {
  const FullTrack track(points_of(work), work.metrics);
  const std::array<int32_t, 5> chain = {mapped[0], mapped[1], mapped[2], 0, 0};
  const Refined best = refine(
      chain, 3, track.count(), [&](const std::array<int32_t, 5>& p) -> std::optional<double> {
        const double closing = track.leg_or_zero(p[0], p[2]);
        if (closing > kOlcOutReturnGap) return std::nullopt;
        return track.leg_or_zero(p[0], p[1]) + track.leg_or_zero(p[1], p[2]);
      });
  if (!best.found || !(best.score > 0)) return mapped;
  return {best.points[0], best.points[1], best.points[2]};
}

CoarseChain olc_out_and_return_coarse(const OptimiserWork& t,
                                      const std::atomic<int32_t>* abort_flag) {
  const int32_t n = t.reduced_count;
  CoarseChain best;
  for (int32_t s = 0; s <= n - 3; ++s) {
    if (abort_flag != nullptr && abort_flag->load() != 0) {
      best.aborted = true;
      return best;
    }
    const int32_t* row_s = &t.distance_square[static_cast<size_t>(s) * n];
    int32_t farthest = std::numeric_limits<int32_t>::min();  // greatest d(s, t), s < t < f
    for (int32_t f = s + 2; f <= n - 1; ++f) {
      farthest = std::max(farthest, row_s[f - 1]);
      if (row_s[f] >= kOlcOutReturnGap) continue;
      // d(t, f) is at most d(t, s) + d(s, f), plus one for the roundings, so
      // no turn point of this finish can reach the best when this is below.
      const int64_t bound = 2 * int64_t{farthest} + row_s[f] + 1;
      if (bound < best.score) continue;
      const int32_t* row_f = &t.distance_square[static_cast<size_t>(f) * n];
      for (int32_t turn = s + 1; turn < f; ++turn) {
        const int64_t score = int64_t{row_s[turn]} + row_f[turn];
        if (score >= best.score) best = {true, score, {s, turn, f}};
      }
    }
  }
  return best;
}

bool olc_search_out_and_return(OlcWork& work) {
  tell_status(work, "Out-and-return search");
  const CoarseChain coarse = olc_out_and_return_coarse(work.tables, &work.halt_requested);
  if (coarse.aborted) {
    tell_status(work, "Out-and-return search aborted");
    return false;
  }
  if (coarse.found && coarse.score > 0) {
    const std::array<int32_t, 5> mapped = map_chain(work.tables, coarse, 3);
    work.out_return_points = olc_refine_out_and_return(work, {mapped[0], mapped[1], mapped[2]});
    tell_section(work, OLC_SECTION_OUT_AND_RETURN, olc_show_out_and_return(work));
  }
  return true;
}

TriangleRules olc_triangle_rules() {
  TriangleRules rules;
  // No fixed gap: the closing must be below a fifth of the perimeter.
  rules.gap = std::numeric_limits<int32_t>::max();
  rules.relative_closing = true;
  return rules;
}

std::array<int32_t, 5> olc_refine_free_triangle(const OlcWork& work,
                                                const std::array<int32_t, 5>& points) {
  return refine_triangle(work, points, false);
}

std::array<int32_t, 5> olc_refine_fai_triangle(const OlcWork& work,
                                               const std::array<int32_t, 5>& points) {
  return refine_triangle(work, points, true);
}

bool olc_search_triangles(OlcWork& work) {
  tell_status(work, "Triangle search");
  OptimiserWork& t = work.tables;
  work.progress = 0;
  work.progress_unit = 1000000;
  work.progress_total = olc_triangle_progress_total(t.reduced_count);

  TriangleRules rules = olc_triangle_rules();
  rules.candidates_done = &work.progress;
  // Better intermediate triangles are shown as they are found.
  rules.improved = [&](bool fai, int32_t, const std::array<int32_t, 5>& chain) {
    const int32_t pair = optimiser_closing_pair(t, chain[1], chain[3]);
    const std::array<int32_t, 5> full =
        triangle_points(t, {pair / 65536, chain[1], chain[2], chain[3], pair % 65536});
    if (fai) {
      work.fai_triangle_points = full;
      tell_section(work, OLC_SECTION_FAI_TRIANGLE, olc_show_fai_triangle(work));
    } else {
      work.free_triangle_points = full;
      tell_section(work, OLC_SECTION_FREE_TRIANGLE, olc_show_free_triangle(work));
    }
  };
  const TriangleCoarse coarse = optimise_triangles_coarse(
      t, rules, &work.halt_requested, work.metrics.threads, work.metrics.thread_starts);
  if (coarse.aborted) {
    tell_status(work, "Triangle search aborted");
    return false;
  }
  if (coarse.flat.found && coarse.flat.score > 0) {
    work.free_triangle_points =
        olc_refine_free_triangle(work, triangle_points(t, coarse.flat.chain));
    tell_section(work, OLC_SECTION_FREE_TRIANGLE, olc_show_free_triangle(work));
  }
  if (coarse.fai.found && coarse.fai.score > 0) {
    work.fai_triangle_points = olc_refine_fai_triangle(work, triangle_points(t, coarse.fai.chain));
    tell_section(work, OLC_SECTION_FAI_TRIANGLE, olc_show_fai_triangle(work));
  }
  return true;
}

std::string olc_show_max_distance(OlcWork& work) {
  const FullTrack track(points_of(work), work.metrics);
  const auto& p = work.max_distance_points;
  const double ab = track.leg_or_zero(p[0], p[1]);
  return point_row(work, 'A', p[0], ab) + point_row(work, 'B', p[1], std::nullopt) +
         kilometres("A-B  ", ab);
}

std::string olc_show_free_distance(OlcWork& work) {
  const FullTrack track(points_of(work), work.metrics);
  const auto& p = work.free_distance_points;
  std::string text;
  double sum = 0;
  for (int k = 0; k < 5; ++k) {
    std::optional<double> leg;
    if (k < 4) {
      leg = track.leg_or_zero(p[k], p[k + 1]);
      sum += *leg;
    }
    text += point_row(work, static_cast<char>('A' + k), p[k], leg);
  }
  text += kilometres("Sum  ", sum);
  work.free_distance_score = sum / 1000.0 * kOlcFreeDistanceFactor;
  return text;
}

std::string olc_show_out_and_return(OlcWork& work) {
  const FullTrack track(points_of(work), work.metrics);
  const auto& p = work.out_return_points;
  const double ab = track.leg_or_zero(p[0], p[1]);
  const double bc = track.leg_or_zero(p[1], p[2]);
  const double ac = track.leg_or_zero(p[0], p[2]);
  return point_row(work, 'A', p[0], ab) + point_row(work, 'B', p[1], bc) +
         point_row(work, 'C', p[2], std::nullopt) + kilometres("Sum  ", ab + bc) +
         kilometres("Check:  AC=", ac);
}

std::string olc_show_free_triangle(OlcWork& work) {
  std::string text;
  const double result = show_triangle(work, work.free_triangle_points, text);
  work.free_triangle_score = result / 1000.0 * kOlcFreeTriangleFactor;
  return text;
}

std::string olc_show_fai_triangle(OlcWork& work) {
  std::string text;
  const double result = show_triangle(work, work.fai_triangle_points, text);
  work.fai_triangle_score = result / 1000.0 * kOlcFaiTriangleFactor;
  return text;
}

OlcDiscipline olc_best_discipline(double free_distance, double free_triangle, double fai_triangle) {
  OlcDiscipline best = OLC_FAI_TRIANGLE;
  double score = fai_triangle;
  if (free_distance > free_triangle && free_distance > fai_triangle) {
    best = OLC_FREE_DISTANCE;
    score = free_distance;
  } else if (free_triangle > fai_triangle) {
    best = OLC_FREE_TRIANGLE;
    score = free_triangle;
  }
  // A flight that scores nothing has nothing to claim.
  return score > 0 ? best : OLC_NONE;
}

std::string olc_choose_best(OlcWork& work) {
  work.best = olc_best_discipline(work.free_distance_score, work.free_triangle_score,
                                  work.fai_triangle_score);
  auto triangle_claim = [](const std::array<int32_t, 5>& p) {
    return std::array<int32_t, 5>{p[3], p[0], p[1], p[2], p[4]};
  };
  switch (work.best) {
    case OLC_FREE_DISTANCE:
      work.claim_points = work.free_distance_points;
      return format_text("Best result is free distance with %.2f points", work.free_distance_score);
    case OLC_FREE_TRIANGLE:
      work.claim_points = triangle_claim(work.free_triangle_points);
      return format_text("Best result is free triangle with %.2f points", work.free_triangle_score);
    case OLC_FAI_TRIANGLE:
      work.claim_points = triangle_claim(work.fai_triangle_points);
      return format_text("Best result is FAI triangle with %.2f points", work.fai_triangle_score);
    case OLC_NONE:
      break;
  }
  work.claim_points.fill(0);
  return {};
}

std::string olc_progress_text(const OlcWork& work) {
  const int64_t total = work.progress_total.load();
  if (total <= 0) return " ";
  const int64_t unit = std::max<int64_t>(work.progress_unit.load(), 1);
  const double done = static_cast<double>(work.progress.load() / unit);
  const int64_t percent = static_cast<int64_t>(done / static_cast<double>(total) * 100.0 + 0.5);
  if (percent >= 100) return "Done:";
  return format_text("%d %%", static_cast<int>(percent));
}

void olc_optimiser_thread(OlcWork& work) {
  bool completed = olc_build_distance_matrix(work);
  if (completed) {
    olc_build_closing_tables(work);
    completed = olc_search_max_distance(work) && olc_search_out_and_return(work) &&
                olc_search_triangles(work);
  }
  if (completed) {
    tell_status(work, "Optimization completed");
    work.progress_total = 0;
    const std::string text = olc_choose_best(work);
    if (work.best != OLC_NONE) {
      if (work.observer.final_result) work.observer.final_result(text);
      work.result_ready = 1;
    }
  }
  {
    std::unique_lock<std::mutex> lock(work.wait_lock);
    while (!halted(work)) work.wait_event.wait_for(lock, std::chrono::milliseconds(200));
  }
  work.tables = OptimiserWork{};
  work.finished = 1;
}

int olc_start_worker(OlcWork& work) {
  work.halt_requested = 0;
  work.result_ready = 0;
  work.finished = 0;
  try {
    work.thread = std::thread([&work] { olc_optimiser_thread(work); });
  } catch (const std::system_error&) {
    return -1;
  }
  return 0;
}

void olc_request_halt(OlcWork& work) {
  {
    const std::lock_guard<std::mutex> lock(work.wait_lock);
    work.halt_requested = 1;
  }
  work.wait_event.notify_all();
}

void olc_stop_worker(OlcWork& work) {
  olc_request_halt(work);
  if (work.thread.joinable()) work.thread.join();
}

}  // namespace kestrix
