// Speed of the contest-distance optimiser and of the OLC statistics on long
// flights.
//
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//     -DKESTRIX_BENCHMARKS=ON -DKESTRIX_TESTS=OFF -DKESTRIX_UI=OFF
//   cmake --build build/release -j4 --target kestrix_optimiser_bench
//   build/release/bench/kestrix_optimiser_bench
//
// Before timing, the program checks that the pruned, threaded searches of
// both optimisers give exactly the plain nested searches' chains (ties
// included) on three synthetic flights reduced to 2000 points; set KESTRIX_BENCH_SKIP_CHECK=1 to
// skip that (it takes a few seconds).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/olc.h"
#include "analysis/optimiser.h"
#include "core/file_dialogs.h"
#include "core/settings.h"
#include "formats/igc_reader.h"
#include "formats/kml_trip.h"
#include "support/plain_triangles.h"

namespace kestrix {
namespace {

TrackPoint fix(double lat_deg, double lon_deg, uint32_t seconds) {
  TrackPoint p;
  p.position.latitude = *degrees_to_semicircles(lat_deg, true);
  p.position.longitude = *degrees_to_semicircles(lon_deg, false);
  p.time.seconds = seconds;
  p.altitude_gnss = 15000;
  return p;
}

// Ten hours at one fix a second: five laps of a 40 km triangle that end
// where they began, with a little wander. Every pair of points then passes
// the closing test, so both loop searches meet their worst case.
std::vector<TrackPoint> closed_flight(int fixes = 36000) {
  const double corners[4][2] = {{0, 0}, {14000, 2000}, {6000, 13000}, {0, 0}};
  std::vector<TrackPoint> track;
  track.reserve(static_cast<size_t>(fixes));
  const double metres_per_degree = 111132.0;
  for (int i = 0; i < fixes; ++i) {
    const double lap = 5.0 * i / (fixes - 1);
    const double within = (lap - std::floor(lap)) * 3;
    const int leg = std::min(2, static_cast<int>(within));
    const double f = within - leg;
    const double north =
        corners[leg][0] + f * (corners[leg + 1][0] - corners[leg][0]) + 150 * std::sin(i * 0.013);
    const double east =
        corners[leg][1] + f * (corners[leg + 1][1] - corners[leg][1]) + 150 * std::cos(i * 0.007);
    track.push_back(fix(46.5 + north / metres_per_degree,
                        10.0 + east / (metres_per_degree * std::cos(46.5 * kPi / 180)),
                        1000000000u + static_cast<uint32_t>(i)));
  }
  return track;
}

// Ten hours at one fix a second round one circle of 30 km across, back to
// the start: every pair closes, and the best triangle is barely better than
// most, so the upper bounds prune least.
std::vector<TrackPoint> circle_flight(int fixes = 36000) {
  std::vector<TrackPoint> track;
  track.reserve(static_cast<size_t>(fixes));
  const double metres_per_degree = 111132.0;
  for (int i = 0; i < fixes; ++i) {
    const double angle = 2 * kPi * i / (fixes - 1);
    const double north = 15000 * std::sin(angle), east = 15000 * (1 - std::cos(angle));
    track.push_back(fix(46.5 + north / metres_per_degree,
                        10.0 + east / (metres_per_degree * std::cos(46.5 * kPi / 180)),
                        1000000000u + static_cast<uint32_t>(i)));
  }
  return track;
}

// Ten hours at one fix a second circling in thermals within 400 m of the
// take-off: every pair of points lies within the loop gap, and so many
// triangles come close to the best that the bounds prune little.
std::vector<TrackPoint> local_soaring_flight(int fixes = 36000) {
  std::vector<TrackPoint> track;
  track.reserve(static_cast<size_t>(fixes));
  const double metres_per_degree = 111132.0;
  for (int i = 0; i < fixes; ++i) {
    // 30 s circles of 40 m radius whose centre drifts slowly round the field.
    const double drift = 2 * kPi * i / 5400.0;
    const double turn = 2 * kPi * i / 30.0;
    const double north = 300 * std::sin(drift) + 40 * std::sin(turn) + 50 * std::sin(i * 0.0011);
    const double east = 300 * std::cos(drift * 1.3) + 40 * std::cos(turn);
    track.push_back(fix(46.5 + north / metres_per_degree,
                        10.0 + east / (metres_per_degree * std::cos(46.5 * kPi / 180)),
                        1000000000u + static_cast<uint32_t>(i)));
  }
  return track;
}

// The B records of an IGC file: time, latitude, longitude, GNSS altitude.
std::vector<TrackPoint> read_igc_fixes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<TrackPoint> track;
  std::string line;
  auto number = [](const std::string& s, size_t at, size_t len) {
    return std::atoi(s.substr(at, len).c_str());
  };
  while (std::getline(in, line)) {
    if (line.size() < 35 || line[0] != 'B') continue;
    const int seconds = number(line, 1, 2) * 3600 + number(line, 3, 2) * 60 + number(line, 5, 2);
    double lat = number(line, 7, 2) + number(line, 9, 5) / 60000.0;
    double lon = number(line, 15, 3) + number(line, 18, 5) / 60000.0;
    if (line[14] == 'S') lat = -lat;
    if (line[23] == 'W') lon = -lon;
    TrackPoint p = fix(lat, lon, 1000000000u + static_cast<uint32_t>(seconds));
    p.altitude_gnss = number(line, 30, 5) * 10;
    track.push_back(p);
  }
  return track;
}

void run_optimiser(benchmark::State& state, std::vector<TrackPoint> track) {
  settings_reset_to_defaults();
  if (track.size() < 5) {
    state.SkipWithError("no track");
    return;
  }
  FlightAnalysis analysis;
  analysis.points = track.data();
  analysis.point_count = static_cast<int32_t>(track.size());
  OptimiserMetrics metrics;
  metrics.threads = static_cast<int>(state.range(0));  // 0: one per processor, at most 8
  for (auto _ : state) {
    analysis.halt_requested = 0;
    if (optimiser_run(analysis, {}, &analysis.halt_requested, metrics) != 0) {
      state.SkipWithError("optimiser_run failed");
      return;
    }
    benchmark::ClobberMemory();
  }
  state.counters["fixes"] = static_cast<double>(track.size());
  state.counters["free5_km"] = analysis.free5_distance / 1000;
  state.counters["out_return_km"] = analysis.out_return_score / 1000;
  state.counters["triangle_km"] = analysis.triangle_score / 1000;
  state.counters["fai_km"] = analysis.fai_triangle_score / 1000;
}

void BM_ClosedFlight36000(benchmark::State& state) {
  run_optimiser(state, closed_flight());
}
BENCHMARK(BM_ClosedFlight36000)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CircleFlight36000(benchmark::State& state) {
  run_optimiser(state, circle_flight());
}
BENCHMARK(BM_CircleFlight36000)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LocalSoaring36000(benchmark::State& state) {
  run_optimiser(state, local_soaring_flight());
}
BENCHMARK(BM_LocalSoaring36000)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RealFlight(benchmark::State& state, const char* file) {
  run_optimiser(state, read_igc_fixes(std::string(KESTRIX_FIXTURES_DIR) + "/igc/" + file));
}
BENCHMARK_CAPTURE(BM_RealFlight, fixes_17817, "trifai-xcontest-189.65.igc")
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RealFlight, fixes_7630, "9crx3101.igc")
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RealFlight, fixes_6932, "2006-06-10-XXX-3XI-01.IGC")
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RealFlight, fixes_6752, "2016-11-08-xcs-aaa-02.igc")
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RealFlight, fixes_5912, "2017_08_31_00_14_21_88GGB291.IGC")
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RealFlight, fixes_5673, "freeflight-xcontest-66.46.igc")
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- The OLC statistics ----

// The whole OLC statistics as the dialog runs them: reduction, tables, the
// worker's searches up to "Optimization completed", and the worker's end.
void run_olc(benchmark::State& state, const std::vector<TrackPoint>& track) {
  settings_reset_to_defaults();
  double free_distance = 0, free_triangle = 0, fai_triangle = 0;
  for (auto _ : state) {
    OlcWork work;
    work.points = track;
    work.metrics.threads = static_cast<int>(state.range(0));
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    std::string last;
    work.observer.status = [&](const std::string& text) {
      const std::lock_guard<std::mutex> hold(lock);
      last = text;
      ended = text == "Optimization completed" || text.find("abort") != std::string::npos;
      changed.notify_all();
    };
    olc_reduce_and_project(work);
    if (olc_alloc_tables(work) != 0 || olc_start_worker(work) != 0) {
      state.SkipWithError("OLC statistics could not start");
      return;
    }
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return ended; });
    }
    olc_stop_worker(work);
    if (last != "Optimization completed") {
      state.SkipWithError("OLC statistics did not complete");
      return;
    }
    free_distance = work.free_distance_score;
    free_triangle = work.free_triangle_score;
    fai_triangle = work.fai_triangle_score;
  }
  state.counters["fixes"] = static_cast<double>(track.size());
  state.counters["free_distance_points"] = free_distance;
  state.counters["free_triangle_points"] = free_triangle;
  state.counters["fai_triangle_points"] = fai_triangle;
}

// Both thread counts, wall time in milliseconds.
void on_both_thread_counts(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_Olc(benchmark::State& state, std::vector<TrackPoint> (*flight)(int)) {
  run_olc(state, flight(36000));
}
BENCHMARK_CAPTURE(BM_Olc, ClosedFlight36000, &closed_flight)->Apply(on_both_thread_counts);
BENCHMARK_CAPTURE(BM_Olc, CircleFlight36000, &circle_flight)->Apply(on_both_thread_counts);
BENCHMARK_CAPTURE(BM_Olc, LocalSoaring36000, &local_soaring_flight)->Apply(on_both_thread_counts);

// ---- A whole command-line conversion ----

// An IGC file of `fixes` B records at 1 s: a cross-country flight of legs
// and thermals, 40 km out and back.
std::string igc_text(int fixes) {
  std::string text = "AXXX001\r\nHFDTE150621\r\n";
  const double metres_per_degree = 111132.0;
  char line[64];
  for (int i = 0; i < fixes; ++i) {
    const double along = 40000 * std::sin(kPi * i / fixes);
    const double north = along + 60 * std::sin(i * 0.2),
                 east = 8000 * std::sin(i * 0.0004) + 60 * std::cos(i * 0.2);
    const double lat = 46.5 + north / metres_per_degree;
    const double lon = 10.0 + east / (metres_per_degree * std::cos(46.5 * kPi / 180));
    const int seconds = 9 * 3600 + i;
    const int lat_thousandths = static_cast<int>(std::lround(lat * 60000));
    const int lon_thousandths = static_cast<int>(std::lround(lon * 60000));
    const int altitude = 1500 + static_cast<int>(500 * std::sin(i * 0.001));
    std::snprintf(line, sizeof line, "B%02d%02d%02d%02d%05dN%03d%05dEA%05d%05d\r\n",
                  seconds / 3600 % 24, seconds / 60 % 60, seconds % 60, lat_thousandths / 60000,
                  lat_thousandths % 60000, lon_thousandths / 60000, lon_thousandths % 60000,
                  altitude, altitude);
    text += line;
  }
  return text;
}

// IGC2KML on a 40,000-fix flight: read the IGC text, analyse it (statistics
// and optimiser) and write the KML file.
void BM_Igc2Kml40000(benchmark::State& state) {
  settings_reset_to_defaults();
  const std::string text = igc_text(40000);
  char folder_template[] = "/tmp/kestrix-bench-XXXXXX";
  const char* folder = mkdtemp(folder_template);
  if (folder == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(folder) + "/flight.kml";
  for (auto _ : state) {
    TrackLog points;
    int32_t signature = 0, times_utc = 0;
    if (igc_read_track(nullptr, text.data(), text.size(), points, signature, times_utc) <= 0 ||
        points.size() != 40000) {
      state.SkipWithError("IGC text not read");
      break;
    }
    OutputFile file;
    if (!file.begin(path, false) ||
        kml_write_track(nullptr, &file, points.data(), static_cast<int32_t>(points.size()), 0,
                        times_utc, 1, nullptr) != 0) {
      state.SkipWithError("KML not written");
      break;
    }
    file.abandon();
  }
  rmdir(folder);
}
BENCHMARK(BM_Igc2Kml40000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The check against the plain searches ----

bool same(const CoarseChain& a, const CoarseChain& b, int links, const char* what) {
  bool equal = a.found == b.found && (!a.found || a.score == b.score);
  for (int k = 0; equal && a.found && k < links; ++k) equal = a.chain[k] == b.chain[k];
  if (!equal) {
    std::fprintf(stderr, "%s differs: fast %lld (%d %d %d %d %d), plain %lld (%d %d %d %d %d)\n",
                 what, static_cast<long long>(a.score), a.chain[0], a.chain[1], a.chain[2],
                 a.chain[3], a.chain[4], static_cast<long long>(b.score), b.chain[0], b.chain[1],
                 b.chain[2], b.chain[3], b.chain[4]);
  }
  return equal;
}

// The tables of a track reduced to 2000 points, as both optimisers build them.
bool build_tables(const std::vector<TrackPoint>& track, OptimiserWork& w) {
  settings_reset_to_defaults();
  const OptimiserMetrics metrics;
  optimiser_reduce_and_project(track, w, metrics);
  if (optimiser_alloc_matrices(w, metrics) != 0) return false;
  optimiser_build_distance_matrix(w);
  optimiser_build_closing_tables(w);
  return true;
}

bool check_against_plain(std::vector<TrackPoint> track, const char* name) {
  OptimiserWork w;
  if (!build_tables(track, w)) return false;
  const int32_t n = w.reduced_count, gap = static_cast<int32_t>(LoopFlightGap);
  auto d = [&](int32_t i, int32_t j) { return w.d(i, j); };

  CoarseChain out_return;
  out_return.score = -999999999;
  for (int32_t s = 0; s <= n - 3; ++s) {
    for (int32_t f = s + 2; f <= n - 1; ++f) {
      if (!(d(s, f) < gap)) continue;
      for (int32_t t = s + 1; t <= f - 1; ++t) {
        const int64_t score = 2 * int64_t{d(s, t)} - d(s, f);
        if (score >= out_return.score) out_return = {true, score, {s, t, f}};
      }
    }
  }
  const TriangleCoarse plain = testing::plain_triangles(
      w, [gap](int64_t e, int64_t) { return e < gap; }, -1);
  const TriangleCoarse fast = optimise_triangles_coarse(w, gap, nullptr, 0);
  bool ok = same(optimise_out_and_return_coarse(w, gap), out_return, 3, "out-and-return");
  ok = same(fast.flat, plain.flat, 5, "flat triangle") && ok;
  ok = same(fast.fai, plain.fai, 5, "FAI triangle") && ok;
  std::fprintf(stderr, "plain-search check, %s, %d reduced points: %s\n", name, n,
               ok ? "same" : "DIFFERENT");
  return ok;
}

// The OLC rules: start and finish under 400 m apart scoring both legs; the
// triangles' gap below a fifth of the perimeter.
bool check_olc_against_plain(std::vector<TrackPoint> track, const char* name) {
  OptimiserWork w;
  if (!build_tables(track, w)) return false;
  const int32_t n = w.reduced_count;
  auto d = [&](int32_t i, int32_t j) { return w.d(i, j); };

  CoarseChain out_return;
  for (int32_t s = 0; s <= n - 3; ++s) {
    for (int32_t f = s + 2; f <= n - 1; ++f) {
      if (!(d(s, f) < kOlcOutReturnGap)) continue;
      for (int32_t t = s + 1; t <= f - 1; ++t) {
        const int64_t score = int64_t{d(s, t)} + d(t, f);
        if (score >= out_return.score) out_return = {true, score, {s, t, f}};
      }
    }
  }
  const TriangleCoarse plain = testing::plain_triangles(
      w, [](int64_t e, int64_t p) { return 5 * e < p; }, 0);
  const TriangleCoarse fast = optimise_triangles_coarse(w, olc_triangle_rules(), nullptr, 0);
  bool ok = same(olc_out_and_return_coarse(w, nullptr), out_return, 3, "OLC out-and-return");
  ok = same(fast.flat, plain.flat, 5, "OLC free triangle") && ok;
  ok = same(fast.fai, plain.fai, 5, "OLC FAI triangle") && ok;
  std::fprintf(stderr, "plain-search check (OLC), %s, %d reduced points: %s\n", name, n,
               ok ? "same" : "DIFFERENT");
  return ok;
}

}  // namespace
}  // namespace kestrix

int main(int argc, char** argv) {
  const char* skip = std::getenv("KESTRIX_BENCH_SKIP_CHECK");
  if (!(skip && *skip == '1')) {
    const bool closed = kestrix::check_against_plain(kestrix::closed_flight(), "closed laps");
    const bool circle = kestrix::check_against_plain(kestrix::circle_flight(), "circle");
    const bool local = kestrix::check_against_plain(kestrix::local_soaring_flight(), "local");
    if (!closed || !circle || !local) return 1;
    const bool olc_closed =
        kestrix::check_olc_against_plain(kestrix::closed_flight(), "closed laps");
    const bool olc_circle = kestrix::check_olc_against_plain(kestrix::circle_flight(), "circle");
    const bool olc_local =
        kestrix::check_olc_against_plain(kestrix::local_soaring_flight(), "local");
    if (!olc_closed || !olc_circle || !olc_local) return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
