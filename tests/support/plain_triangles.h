// The plain nested triangle search over an optimiser's reduced points, for
// the tests and the benchmark to hold the pruned, threaded search against.
#pragma once

#include <cstdint>

#include "analysis/optimiser.h"

namespace kestrix::testing {

// The plain triangle searches keep the winners' chains as A, A, B, C, C;
// this puts each winner's closing pair at its ends.
inline void add_closing_pairs(const OptimiserWork& work, TriangleCoarse& result) {
  for (CoarseChain* chain : {&result.flat, &result.fai}) {
    if (!chain->found) continue;
    const int32_t pair = optimiser_closing_pair(work, chain->chain[1], chain->chain[3]);
    chain->chain[0] = pair / 65536;
    chain->chain[4] = pair % 65536;
  }
}

// The plain triangle search over the reduced points, written straight from
// the rules: every A < B < C whose closing e and perimeter p `closes`; each
// best starts at `start` and a later candidate wins a tie; FAI legs at least
// (7 x p) / 25.
template <class Closes>
TriangleCoarse plain_triangles(const OptimiserWork& w, Closes closes, int64_t start) {
  TriangleCoarse result;
  int64_t flat_best = start, fai_best = start;
  const int32_t n = w.reduced_count;
  for (int32_t a = 0; a <= n - 3; ++a) {
    for (int32_t c = a + 2; c <= n - 1; ++c) {
      const int64_t e = w.closing_table[w.table_index(a, c)];
      for (int32_t b = a + 1; b <= c - 1; ++b) {
        const int64_t ab = w.d(a, b), bc = w.d(b, c), ac = w.d(a, c);
        const int64_t p = ab + bc + ac;
        if (!closes(e, p)) continue;
        // The closing pair is added once the winners are known.
        const CoarseChain chain{true, p - e, {a, a, b, c, c}};
        if (p - e >= flat_best) {
          flat_best = p - e;
          result.flat = chain;
        }
        const int64_t least = 7 * p / 25;
        if (p - e >= fai_best && ab >= least && bc >= least && ac >= least) {
          fai_best = p - e;
          result.fai = chain;
        }
      }
    }
  }
  add_closing_pairs(w, result);
  return result;
}

}  // namespace kestrix::testing
