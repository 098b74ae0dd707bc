#include "commands/flight_statistics_commands.h"

#include <cmath>

#include "analysis/filters.h"
#include "commands/logbook_commands.h"
#include "core/number_format.h"
#include "core/program_state.h"
#include "core/settings.h"
#include "core/timebase.h"

namespace kestrix {

FlightAnalysis StatisticsAnalysis;

namespace {

std::string padded(int64_t value, int width, char pad) {
  return format_int(value, width, pad == '0');
}

std::string fixed(double value, int decimals) {
  return format_fixed(value, decimals);
}

// Add 0.5 and truncate; a negative value rounds half away from zero.
int64_t rounded(double value) {
  if (!std::isfinite(value)) return 0;
  if (value >= 0) return static_cast<int64_t>(std::min(value + 0.5, 9.0e18));
  return std::llround(std::max(value, -9.0e18));
}

std::string clock_text(uint32_t seconds) {
  SystemTime st;
  timestamp_to_systemtime(TimeStamp{seconds, 0}, st);
  return padded(st.hour, 2, '0') + ":" + padded(st.minute, 2, '0') + ":" +
         padded(st.second, 2, '0');
}

}  // namespace

int flight_statistics_select_points(WindowHandle owner, std::span<const TrackPoint> selected,
                                    std::vector<TrackPoint>& points) {
  points.clear();
  if (selected.empty()) {
    msg_error(owner, "No position(s) selected", kStatisticsInitCaption);
    return -1;
  }
  if (selected.size() < static_cast<size_t>(kStatisticsMinPoints)) {
    msg_error(owner, "Too few positions selected", kStatisticsInitCaption);
    return -1;
  }
  points.assign(selected.begin(), selected.end());
  int32_t count = static_cast<int32_t>(points.size());
  const int32_t removed = track_vario_filter(points.data(), count);
  points.resize(static_cast<size_t>(count));
  if (removed > 0) {
    msg_info(owner, std::to_string(removed) + " positions have been removed due to vario filtering",
             kStatisticsInitCaption);
  }
  // The optimiser and the statistics need the same minimum after the vario
  // filter as before it.
  if (count < kStatisticsMinPoints) {
    msg_error(owner, "Too few positions selected", kStatisticsInitCaption);
    points.clear();
    return -1;
  }
  if (LogFilter != 0) {
    const int32_t kept = track_speed_filter(points.data(), count);
    if (kept != count) {
      points.resize(static_cast<size_t>(kept));
      if (kept >= kStatisticsMinPoints) {
        msg_info(owner, "Position(s) have been removed during track speed analysis",
                 kStatisticsInitCaption);
      } else {
        msg_error(owner, "Too few positions left after track speed analysis",
                  kStatisticsInitCaption);
        points.clear();
        return -1;
      }
    }
  }
  return 0;
}

void flight_statistics_set_facts(FlightAnalysis& analysis) {
  analysis.signed_ = (TrackSignatureState == SIGNATURE_FROM_INSTRUMENT ||
                      TrackSignatureState == SIGNATURE_VALIDATED_ONLINE)
                         ? 1
                         : 0;
  analysis.download_time =
      analysis.signed_ ? static_cast<int32_t>(timestamp_now().seconds & 0x7FFFFFFF) : -1;
  analysis.times_utc = TrackTimesUtc;
  analysis.write_pilot_ids = 0;
  analysis.has_pressure_altitude = TrackHasPressureAltitude;
}

FlightStatisticsTexts flight_statistics_texts(const FlightAnalysis& a) {
  FlightStatisticsTexts t;
  SystemTime st;
  timestamp_to_systemtime(TimeStamp{a.first_time, 0}, st);
  t.date = padded(st.year, 4, ' ') + "-" + padded(st.month, 2, '0') + "-" + padded(st.day, 2, '0');
  t.start = clock_text(a.first_time);
  t.finish = clock_text(a.last_time);
  t.duration = std::to_string(a.duration / 3600) + " : " + padded((a.duration / 60) % 60, 2, '0') +
               " : " + padded(a.duration % 60, 2, '0');
  t.max_height = std::to_string(a.max_altitude) + " m";
  t.min_height = std::to_string(a.min_altitude) + " m";
  t.mean_speed = std::to_string(rounded(a.best_mean_speed)) + " km/h";
  t.top_speed = std::to_string(rounded(a.top_speed)) + " km/h";
  t.distance = fixed(a.total_distance / 1000, 1) + " km";
  return t;
}

std::array<std::string, 7> flight_statistics_result_texts(const FlightAnalysis& a) {
  return {fixed(a.free2_distance * 0.001, 2),    fixed(a.free3_distance * 0.001, 2),
          fixed(a.free4_distance * 0.001, 2),    fixed(a.free5_distance * 0.001, 2),
          fixed(a.out_return_score * 0.001, 2),  fixed(a.triangle_score * 0.001, 2),
          fixed(a.fai_triangle_score * 0.001, 2)};
}

int flight_statistics_save(WindowHandle owner, FlightAnalysis& analysis,
                           const std::string& description) {
  if (analysis.optimised.load() != 1) {
    msg_error(owner, "Statistics not yet finished", "Save track log");
    return -1;
  }
  const int result =
      kml_write_logbook(owner, analysis, description.c_str(), InstrumentIdentity.c_str());
  // Counted as saved only when a file was really written, so that the next
  // download still asks about a track that was not.
  if (result == 0) TrackSaved = 1;
  return result;
}

}  // namespace kestrix
