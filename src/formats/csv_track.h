// Track logs as comma-separated text for spreadsheets.
//
// The writer's file starts with its header and gives one point per line,
// optionally followed by computed columns chosen in the settings:
//
//   Date/time,Latitude,Longitude,H-GPS,H-Baro,AbsTime,RelTime,RelDist,AccDist,Bearing,Speed,Vario
//   2023-05-08T11:01:00.000Z,45.857200,6.185050,1234,1230,8/5/2023  11:01:00,0:00:00,0.000,...
//
// The reader takes any CSV file with a header line that names its time,
// latitude and longitude columns, separated by ',' or ';'.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_dialogs.h"
#include "core/messages.h"
#include "core/records.h"
#include "formats/format_read.h"

namespace kestrix {

inline constexpr const char* kCsvReadCaption = "Read CSV track log file";
inline constexpr const char* kCsvWriteCaption = "Save CSV track log file";

// The optional columns of the writer (the settings CsvAbsTime .. CsvVario).
struct CsvColumns {
  bool abs_time = false;
  bool rel_time = false;
  bool rel_dist = false;
  bool acc_dist = false;
  uint32_t bearing_seconds = 0;  // 0: no Bearing column
  bool gradians = false;         // bearings 0..399 instead of 0..359
  uint32_t speed_seconds = 0;    // 0: no Speed column
  uint32_t vario_seconds = 0;    // 0: no Vario column
};
// The columns as the settings choose them now.
CsvColumns csv_columns_from_settings();

// The look-back over a track: its leg lengths and time steps are measured
// once, so that a column over the last N seconds costs a search, not a walk
// with a geodesic per leg.
//
// Walking back from a point, the time steps between neighbours are summed
// (steps that do not go forward in time are passed over, with their legs);
// when the sum reaches N inside a step, the place N seconds back lies within
// that step in proportion; when the first point comes first, it is the first
// point.
class CsvLookBack {
 public:
  explicit CsvLookBack(std::span<const TrackPoint> points);

  struct Back {
    size_t earlier = 0;  // the step runs from point `earlier` ...
    size_t later = 0;    // ... to point `later` (earlier == later: the first point)
    double part = 0;     // how far back from `later` towards `earlier` (0..1)
    double metres = 0;   // the length walked back, the last leg pro rata
  };
  // The place `seconds` before point `index` (index > 0, seconds > 0).
  Back back(size_t index, uint32_t seconds) const;
  std::span<const TrackPoint> points() const { return points_; }

 private:
  std::span<const TrackPoint> points_;
  std::vector<int64_t> time_;   // the summed forward steps up to each point
  std::vector<double> metres_;  // the summed legs of those steps
};

// The computed columns of point `index` (> 0) over the last `seconds`.
// The bearing keeps its value when the track moved less than 10 m.
void csv_bearing_last_seconds(const CsvLookBack& track, size_t index, uint32_t seconds,
                              bool gradians, int32_t& bearing);
void csv_speed_last_seconds(const CsvLookBack& track, size_t index, uint32_t seconds,
                            double& speed_kmh);
void csv_climb_last_seconds(const CsvLookBack& track, size_t index, uint32_t seconds, bool pressure,
                            double& climb_ms);

// The whole file of a track with the given columns.
std::string csv_track_text(std::span<const TrackPoint> points, const CsvColumns& columns);

// Writes the track with the columns of the settings into `file`; 0, or -1
// after "Memory allocation error" or "File write error" (caption
// kCsvWriteCaption).
int csv_write_track(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points);

// ---- Reading ----

// At most this many fields of a line are split; the rest of the line is ignored.
inline constexpr size_t kCsvMaxFields = 20;
// At most this many characters of the header line are looked at.
inline constexpr size_t kCsvHeaderMaxCharacters = 200;

// Splits a line at `separator` after collapsing its blanks. A field that
// begins with '"' runs to the next '"' (the quotes are dropped, and so is any
// text between the closing quote and the next separator). An empty field
// keeps its place as an empty text. Returns the number of fields (0 for an
// empty line), or -1 for a '"' inside an unquoted field or a missing closing
// quote. A separator at the end adds no field.
int csv_split_fields(std::string_view line, char separator, std::vector<std::string>& fields);

// The columns of a header (-1 when there is none).
struct CsvHeaderColumns {
  int time = -1;
  int latitude = -1;
  int longitude = -1;
  int gnss_height = -1;
  int pressure_height = -1;
};
// 0 when the header names time, latitude and longitude columns (and they and
// the GNSS height column all differ), else -1.
int csv_parse_header(std::string_view header, char separator, CsvHeaderColumns& columns);

// The pure reader: the points (times in whole seconds, GNSS heights in
// decimetres cut towards zero, pressure heights in whole metres), or the
// failure with its line (the header is line 1). `pressure_altitude` of the
// result is set when the header has a pressure height column.
TrackRead csv_parse_track(std::string_view text);

// "Open log": the reader with its box (kCsvReadCaption); the number of
// points, or 0. The signature state and the UTC flag become 0; the pressure
// flag is the header's.
int csv_read_track(WindowHandle owner, std::string_view text, TrackLog& points,
                   int32_t& signature_state, int32_t& times_utc, int32_t& has_pressure_altitude);

// ---- Dialog 169 "Set additional csv parameters" ----

// What the dialog shows and returns: the four check boxes, "400 degrees" and
// the three edits' texts.
struct CsvParameterForm {
  bool abs_time = false;
  bool rel_time = false;
  bool rel_dist = false;
  bool acc_dist = false;
  bool gradians = false;
  std::string bearing;  // "" when the setting is 0
  std::string speed;
  std::string vario;
};
inline constexpr const char* kCsvParametersTitle = "Set additional csv parameters";
inline constexpr const char* kCsvParametersCheckCaption = "Check csv parameters";
// The form filled from the settings.
CsvParameterForm csv_parameters_form();
// OK: checks the edits (a non-empty edit must hold an unsigned number; an
// empty one is 0) and stores everything in the settings. 0, or -1 after
// "Bad bearing input", "Bad speed input" or "Bad vario input" (nothing stored).
int csv_parameters_apply(WindowHandle owner, const CsvParameterForm& form);

}  // namespace kestrix
