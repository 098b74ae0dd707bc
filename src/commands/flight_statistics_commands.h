// The steps of the flight statistics dialog that need no widgets: choosing
// and filtering the points, the facts of the flight, the texts the dialog
// shows, and the Save command's checks. The dialog itself is in
// ui/flight_statistics_dialog.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "analysis/flight_analysis.h"
#include "core/messages.h"
#include "core/records.h"

namespace kestrix {

// The one analysed flight of the dialog and its optimiser thread; its
// `points` are the dialog's own copy of the selected points.
extern FlightAnalysis StatisticsAnalysis;

inline constexpr int32_t kStatisticsMinPoints = 10;
inline constexpr size_t kStatisticsDescriptionMaxChars = 8000;
inline constexpr const char* kStatisticsInitCaption = "Initialize track statistics dialog box";

// Copies the selected points into `points` and runs the vario filter and,
// with LogFilter on, the speed filter, telling what they removed. 0, or -1
// when the dialog must not open (the reason shown): no points, fewer than
// 10 before or after the filters.
int flight_statistics_select_points(WindowHandle owner, std::span<const TrackPoint> selected,
                                    std::vector<TrackPoint>& points);

// The facts that come from the current track: signed (signature state 1 or
// 3) with the download time now, else -1; times in UTC, pressure altitudes;
// no pilot IDs.
void flight_statistics_set_facts(FlightAnalysis& analysis);

// What the dialog shows at once.
struct FlightStatisticsTexts {
  std::string date;        // 1202 "%4d-%02d-%02d"
  std::string start;       // 1074 "%02d:%02d:%02d"
  std::string finish;      // 1075
  std::string duration;    // 1060 "%d : %02d : %02d"
  std::string max_height;  // 1061 "%d m"
  std::string min_height;  // 1062
  std::string mean_speed;  // 1063 "%d km/h"
  std::string top_speed;   // 1244
  std::string distance;    // 1072 "%.1f km"
};
FlightStatisticsTexts flight_statistics_texts(const FlightAnalysis& analysis);

// The seven optimiser results in km ("%.2f"), in the order free distance
// over 2, 3, 4 and 5 points, out-and-return, flat triangle, FAI triangle.
std::array<std::string, 7> flight_statistics_result_texts(const FlightAnalysis& analysis);

// "&Save": refused with "Statistics not yet finished" until the optimiser has
// finished; else the logbook is written. TrackSaved becomes 1 only when the
// file was written. Returns kml_write_logbook's result (-1 when refused).
int flight_statistics_save(WindowHandle owner, FlightAnalysis& analysis,
                           const std::string& description);

}  // namespace kestrix
