// The refinement both optimisers share: a coarse chain of reduced points is
// mapped back to the full track and every combination of the two points
// before and after each of its links is tried with ellipsoid distances.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "analysis/optimiser.h"
#include "core/geodesy.h"
#include "core/records.h"

namespace kestrix {

// Full-track legs for the refinement and the stored results.
class FullTrack {
 public:
  FullTrack(std::span<const TrackPoint> points, const OptimiserMetrics& metrics)
      : points_(points), metrics_(metrics) {}

  int32_t count() const { return static_cast<int32_t>(points_.size()); }

  // The ellipsoid distance, or nothing when its computation fails.
  std::optional<double> leg(int32_t i, int32_t j) const {
    GeoRad a, b;
    semicircles_to_radians(points_[static_cast<size_t>(i)].position, a);
    semicircles_to_radians(points_[static_cast<size_t>(j)].position, b);
    double metres = 0;
    if (metrics_.distance(a, b, metres) != 0) return std::nullopt;
    return metres;
  }
  // A failed computation counts as 0 m.
  double leg_or_zero(int32_t i, int32_t j) const { return leg(i, j).value_or(0.0); }

 private:
  std::span<const TrackPoint> points_;
  const OptimiserMetrics& metrics_;
};

struct Refined {
  bool found = false;
  double score = 0;
  std::array<int32_t, 5> points{};
};

// Which links of a chain may repeat the index of the link before them; all
// others must be strictly later.
using SharedLinks = std::array<bool, 5>;
inline constexpr SharedLinks kStrictChain{};
// A triangle's closing start may be its first turnpoint and its closing end
// its third, as the closing table allows.
inline constexpr SharedLinks kTriangleChain{false, true, false, false, true};

// Tries every full-track index from two before to two after each mapped
// point of the chain, the start outermost and each range ascending. A
// combination counts when its indices keep the chain's order (`shared`) and
// leave each link room for the links after it (`room`: the links that need
// no index of their own after the one before them); the best starts at 0
// and a later combination wins a tie. `score` returns nothing for a
// combination that does not count.
template <class Score>
Refined refine(const std::array<int32_t, 5>& mapped, int links, int32_t count, Score score,
               const SharedLinks& shared, const SharedLinks& room_shared) {
  // The highest index each link can take with the later links after it.
  std::array<int32_t, 5> highest{};
  int32_t room = count - 1;
  for (int k = links - 1; k >= 0; --k) {
    highest[k] = room;
    if (!room_shared[k]) --room;
  }
  Refined best;
  std::array<int32_t, 5> current{};
  auto walk = [&](auto& self, int k) -> void {
    if (k == links) {
      const std::optional<double> value = score(current);
      if (value && *value >= best.score) {
        best.found = true;
        best.score = *value;
        best.points = current;
      }
      return;
    }
    for (int offset = -2; offset <= 2; ++offset) {
      const int32_t index = mapped[k] + offset;
      if (index < 0 || index > highest[k]) continue;
      if (k > 0 && (shared[k] ? index < current[k - 1] : index <= current[k - 1])) continue;
      current[k] = index;
      self(self, k + 1);
    }
  };
  walk(walk, 0);
  return best;
}

template <class Score>
Refined refine(const std::array<int32_t, 5>& mapped, int links, int32_t count, Score score,
               const SharedLinks& shared = kStrictChain) {
  return refine(mapped, links, count, score, shared, shared);
}

// The coarse chain's reduced indices as full-track indices.
inline std::array<int32_t, 5> map_chain(const OptimiserWork& work, const CoarseChain& coarse,
                                        int links) {
  std::array<int32_t, 5> mapped{};
  for (int k = 0; k < links; ++k) mapped[k] = work.full_index[coarse.chain[k]];
  return mapped;
}

// The sum of the legs of a free-distance chain, each failure 0 m.
inline double free_legs(const FullTrack& track, const std::array<int32_t, 5>& p, int links) {
  double sum = 0;
  for (int k = 0; k + 1 < links; ++k) sum += track.leg_or_zero(p[k], p[k + 1]);
  return sum;
}

// The refinement of a free-distance chain without further rules: the best
// combination, or the mapped coarse chain when none counts.
inline std::array<int32_t, 5> refine_free_chain(const FullTrack& track, const OptimiserWork& work,
                                                const CoarseChain& coarse, int links) {
  const std::array<int32_t, 5> mapped = map_chain(work, coarse, links);
  const Refined best = refine(mapped, links, track.count(),
                              [&](const std::array<int32_t, 5>& p) -> std::optional<double> {
                                return free_legs(track, p, links);
                              });
  return best.found ? best.points : mapped;
}

}  // namespace kestrix
