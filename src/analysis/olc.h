// The OLC statistics optimiser: scores a flight by the Online Contest's rules
// (free distance over three turnpoints, free triangle and FAI triangle, each
// converted to points) and shows two figures that are not OLC parameters,
// the greatest straight distance and an out-and-return.
//
// It shares the contest optimiser's reduction to 2000 points, its plane, its
// integer tables and its refinement (analysis/optimiser.h); the rules differ.
// The searches run on a worker thread; everything the worker tells the
// dialog goes through `OlcObserver`, whose calls must never wait for the
// dialog.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "analysis/optimiser.h"
#include "core/records.h"

namespace kestrix {

inline constexpr int32_t kOlcMinPoints = 5;
// Out-and-return: the start and the finish within this many metres.
inline constexpr int32_t kOlcOutReturnGap = 400;
inline constexpr double kOlcFreeDistanceFactor = 1.5;
inline constexpr double kOlcFreeTriangleFactor = 1.75;
inline constexpr double kOlcFaiTriangleFactor = 2.0;

// The result sections of the dialog, in the order it shows them.
enum OlcSection : int {
  OLC_SECTION_MAX_DISTANCE = 0,
  OLC_SECTION_FREE_DISTANCE = 1,
  OLC_SECTION_OUT_AND_RETURN = 2,
  OLC_SECTION_FREE_TRIANGLE = 3,
  OLC_SECTION_FAI_TRIANGLE = 4,
};
inline constexpr int kOlcSectionCount = 5;
extern const char* const kOlcSectionTitles[kOlcSectionCount];

enum OlcDiscipline : int {
  OLC_NONE = 0,
  OLC_FREE_DISTANCE = 1,
  OLC_FREE_TRIANGLE = 2,
  OLC_FAI_TRIANGLE = 3,
};

// What the worker tells the dialog. Each member may be empty; each call is
// made from a search thread and must return at once.
struct OlcObserver {
  std::function<void(const std::string& text)> status;                       // 1111
  std::function<void(OlcSection section, const std::string& text)> section;  // the rows
  std::function<void(const std::string& text)> final_result;                 // 1257
};

// The claim form, as the dialog's controls hold it.
struct OlcForm {
  std::string first_name;       // 1249
  std::string last_name;        // 1250
  std::string birth_date;       // 1251
  std::string glider_type;      // 1255
  std::string call_sign;        // 1256
  std::string start_place;      // 1252
  std::string flight_number;    // 1282
  int class_index = -1;         // 1254, a row of kOlcGliderClasses; -1: none selected
  int region_index = -1;        // 1284, a row of kOlcRegions; -1: none selected
  bool long_file_name = false;  // 1281
  bool add_enl = false;         // 1395
};

// The dialog's work record. The dialog's thread writes `halt_requested`; the
// worker writes the flags, the progress and (until `result_ready`) the
// results, which the dialog's thread reads only after `result_ready`.
struct OlcWork {
  std::vector<TrackPoint> points;
  std::atomic<int32_t> halt_requested{0};
  std::atomic<int32_t> result_ready{0};
  std::atomic<int32_t> finished{0};
  // Progress: items done, items per unit, units expected (0: nothing to show).
  std::atomic<int64_t> progress{0};
  std::atomic<int64_t> progress_unit{1};
  std::atomic<int64_t> progress_total{0};

  bool igc_buffer_mode = false;
  std::string igc_serial;  // IGC-buffer mode: the A record's serial and maker
  std::string igc_maker;
  std::string igc_text;         // IGC-buffer mode: the instrument's text the points came from
  std::string identity;         // selected-positions mode: InstrumentIdentity
  int32_t signature_state = 0;  // TrackSignatureState
  uint32_t download_time = 0;   // TrackDownloadTime, TimeStamp seconds
  std::string igc_file_name;    // built by the claim
  std::string claim_text;

  OptimiserWork tables;
  std::array<int32_t, 2> max_distance_points{};
  std::array<int32_t, 5> free_distance_points{};  // start, 3 turnpoints, finish
  // A, B, C, closing start D, closing end E.
  std::array<int32_t, 5> free_triangle_points{};
  std::array<int32_t, 5> fai_triangle_points{};
  std::array<int32_t, 3> out_return_points{};  // start, turn point, finish
  double free_distance_score = 0;
  double free_triangle_score = 0;
  double fai_triangle_score = 0;
  OlcDiscipline best = OLC_NONE;
  std::array<int32_t, 5> claim_points{};  // start, three turnpoints, finish
  OlcForm form;

  OlcObserver observer;
  OptimiserMetrics metrics;  // tests put exact metrics here
  std::thread thread;

  // The worker's pause after its searches, until the halt.
  std::mutex wait_lock;
  std::condition_variable wait_event;
};

// The steps of the opening, after the points are in `work.points`:
// reduce and project (as the contest optimiser does), then the tables.
void olc_reduce_and_project(OlcWork& work);
int olc_alloc_tables(OlcWork& work);  // 0 / -1

// Starts the worker. 0, or -1 when the thread cannot be started.
int olc_start_worker(OlcWork& work);
// Sets the halt request and wakes the worker's pause.
void olc_request_halt(OlcWork& work);
// Halts and waits for the worker to end (it never waits for the dialog).
void olc_stop_worker(OlcWork& work);

// The worker: every search in order, then the pause until the halt.
void olc_optimiser_thread(OlcWork& work);

// The phases, as the worker runs them; each false when halted (its text
// shown). They need the distance matrix and (triangles) the closing tables.
bool olc_build_distance_matrix(OlcWork& work);
void olc_build_closing_tables(OlcWork& work);  // the contest optimiser's, no halt
bool olc_search_max_distance(OlcWork& work);
bool olc_search_out_and_return(OlcWork& work);
bool olc_search_triangles(OlcWork& work);

// The coarse searches behind them: the out-and-return over the reduced
// points (start and finish under 400 m apart, score the two legs, ties to
// the later), polling `abort_flag` before each start; and the triangle rules
// for optimise_triangles_coarse.
CoarseChain olc_out_and_return_coarse(const OptimiserWork& tables,
                                      const std::atomic<int32_t>* abort_flag);
TriangleRules olc_triangle_rules();

// The refinements on the full track; each returns the chosen full-track
// points (the mapped coarse chain when no combination counts).
std::array<int32_t, 5> olc_refine_max_distance(const OlcWork& work, const CoarseChain& coarse);
std::array<int32_t, 5> olc_refine_free_distance(const OlcWork& work, const CoarseChain& coarse);
std::array<int32_t, 3> olc_refine_out_and_return(const OlcWork& work,
                                                 const std::array<int32_t, 3>& mapped);
// `points` in the order A, B, C, D, E.
std::array<int32_t, 5> olc_refine_free_triangle(const OlcWork& work,
                                                const std::array<int32_t, 5>& points);
std::array<int32_t, 5> olc_refine_fai_triangle(const OlcWork& work,
                                               const std::array<int32_t, 5>& points);

// The sections' texts; the free distance and the triangles also set their
// score from what they show.
std::string olc_show_max_distance(OlcWork& work);
std::string olc_show_free_distance(OlcWork& work);
std::string olc_show_out_and_return(OlcWork& work);
std::string olc_show_free_triangle(OlcWork& work);
std::string olc_show_fai_triangle(OlcWork& work);

// The best discipline of the three scores (ties to the FAI triangle, then
// to the free triangle); OLC_NONE when the best scores nothing.
OlcDiscipline olc_best_discipline(double free_distance, double free_triangle, double fai_triangle);
// Sets `best` and `claim_points`; the "Final result" text, empty for none.
std::string olc_choose_best(OlcWork& work);

// The progress control's text (500 ms timer): " " without a total, "Done:"
// from 100 %, else "%d %%".
std::string olc_progress_text(const OlcWork& work);

// Expected units of the two phases with progress.
int64_t olc_matrix_progress_total(int32_t reduced_count);
int64_t olc_triangle_progress_total(int32_t reduced_count);

}  // namespace kestrix
