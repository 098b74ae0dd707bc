#include "formats/track_conversion.h"

#include "analysis/flight_analysis.h"
#include "analysis/optimiser.h"
#include "core/program_state.h"
#include "formats/igc_reader.h"
#include "formats/igc_writer.h"
#include "formats/kml_trip.h"

namespace kestrix {

KmlQuietTrackReader& kml_quiet_track_reader() {
  static KmlQuietTrackReader reader;
  return reader;
}

int convert_kml_text_to_igc(std::string& kml, SystemTime converted_at, std::string& igc) {
  TrackLog points;
  const KmlQuietTrackReader& read = kml_quiet_track_reader();
  if (!read || read(kml, points) <= 0 || points.empty()) return -1;
  IgcHeader header;
  header.serial = "";
  header.download_time = converted_at;
  header.g_allowed = false;
  int g_written = 0;
  const int length = igc_write_buffer(points, SIGNATURE_NONE, header, igc, g_written);
  if (length <= 0) return -2;
  igc.resize(static_cast<size_t>(length));
  return 0;
}

int convert_igc_text_to_kml(WindowHandle owner, std::string_view igc, SystemTime converted_at,
                            const std::function<void()>& analysing, std::string& trip) {
  TrackRead read = igc_parse_track(igc);
  if (read.failed() || read.records.empty()) return -1;
  TrackLog points = std::move(read.records);
  FlightAnalysis analysis;
  analysis.owner_window = owner;
  analysis.points = points.data();
  analysis.point_count = static_cast<int32_t>(points.size());
  track_statistics_compute(analysis);
  analysis.signed_ = 0;
  analysis.write_pilot_ids = 0;
  analysis.comp_id = -1;
  analysis.civl_id = -1;
  analysis.times_utc = 0;
  analysis.has_pressure_altitude = 1;
  TimeStamp stamp;
  analysis.download_time =
      systemtime_to_timestamp(converted_at, stamp) == 0 ? static_cast<int32_t>(stamp.seconds) : -1;
  if (analysing) analysing();
  // Below 5 fixes the optimiser gives zero distances without a search.
  if (optimiser_run(analysis, OptimiserStatus{}, &analysis.halt_requested) != 0) return -2;
  if (kml_trip_folder_text(analysis, nullptr, nullptr, trip) != 0) return -2;
  return 0;
}

}  // namespace kestrix
