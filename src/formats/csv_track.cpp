#include "formats/csv_track.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "core/encoding.h"
#include "core/geodesy.h"
#include "core/line_reader.h"
#include "core/number_format.h"
#include "core/settings.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/xml.h"

namespace kestrix {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

int64_t time_ms(const TrackPoint& p) {
  return int64_t{p.time.seconds} * 1000 + p.time.milliseconds;
}

double leg_metres(const TrackPoint& a, const TrackPoint& b) {
  double metres = 0;
  if (track_point_distance(a, b, metres) != 0) return 0;
  return metres;
}

GeoRad radians_of(const TrackPoint& p) {
  GeoRad r;
  semicircles_to_radians(p.position, r);
  return r;
}

// The plane position about `central_meridian`, with the longitude taken on
// the central meridian's side of the 180 degree meridian.
void project(const TrackPoint& p, double central_meridian, double& x, double& y) {
  GeoRad r = radians_of(p);
  if (r.longitude - central_meridian > kPi) r.longitude -= kTwoPi;
  if (r.longitude - central_meridian < -kPi) r.longitude += kTwoPi;
  geo_tm_forward(r, central_meridian, x, y);
}

std::string two(int value) {
  return format_int(value, 2, true);
}

}  // namespace

CsvColumns csv_columns_from_settings() {
  CsvColumns c;
  c.abs_time = CsvAbsTime != 0;
  c.rel_time = CsvRelTime != 0;
  c.rel_dist = CsvRelDist != 0;
  c.acc_dist = CsvAccDist != 0;
  c.bearing_seconds = CsvBearing;
  c.gradians = Csv400deg != 0;
  c.speed_seconds = CsvSpeed;
  c.vario_seconds = CsvVario;
  return c;
}

// ---- The look-back ----

CsvLookBack::CsvLookBack(std::span<const TrackPoint> points)
    : points_(points), time_(points.size(), 0), metres_(points.size(), 0) {
  for (size_t i = 1; i < points.size(); ++i) {
    const int64_t step = time_ms(points[i]) - time_ms(points[i - 1]);
    if (step > 0) {
      time_[i] = time_[i - 1] + step;
      metres_[i] = metres_[i - 1] + leg_metres(points[i - 1], points[i]);
    } else {
      time_[i] = time_[i - 1];
      metres_[i] = metres_[i - 1];
    }
  }
}

CsvLookBack::Back CsvLookBack::back(size_t index, uint32_t seconds) const {
  Back b;
  const int64_t target = time_[index] - int64_t{seconds} * 1000;
  if (target <= 0) {
    // The walk reaches the first point first.
    b.metres = metres_[index];
    return b;
  }
  // The first point whose summed time lies beyond the target ends the step
  // that holds it; the step goes forward in time, so it is not empty.
  const auto first_beyond =
      std::upper_bound(time_.begin(), time_.begin() + static_cast<ptrdiff_t>(index) + 1, target);
  b.later = static_cast<size_t>(first_beyond - time_.begin());
  b.earlier = b.later - 1;
  const double step = static_cast<double>(time_[b.later] - time_[b.earlier]);
  b.part = static_cast<double>(time_[b.later] - target) / step;
  b.metres = metres_[index] - metres_[b.later] + (metres_[b.later] - metres_[b.earlier]) * b.part;
  return b;
}

void csv_bearing_last_seconds(const CsvLookBack& track, size_t index, uint32_t seconds,
                              bool gradians, int32_t& bearing) {
  if (seconds == 0) return;
  const auto points = track.points();
  const CsvLookBack::Back b = track.back(index, seconds);
  const double central_meridian = radians_of(points[index]).longitude;
  double xi = 0, yi = 0, xe = 0, ye = 0, xl = 0, yl = 0;
  project(points[index], central_meridian, xi, yi);
  project(points[b.earlier], central_meridian, xe, ye);
  project(points[b.later], central_meridian, xl, yl);
  const double dx = xi - (xl + (xe - xl) * b.part);
  const double dy = yi - (yl + (ye - yl) * b.part);
  const double r = std::sqrt(dx * dx + dy * dy);
  if (!(r >= 10)) return;
  // Rounding can take the ratio a hair beyond 1, where asin has no value.
  const double a = std::asin(std::clamp(dy / r, -1.0, 1.0));
  int32_t value;
  int32_t full;
  if (gradians) {
    const int32_t t = static_cast<int32_t>(std::trunc(a * 63.6619772));
    value = dx >= 0 ? 100 - t : 300 + t;
    full = 400;
  } else {
    const int32_t t = static_cast<int32_t>(std::trunc(a * 57.2957795));
    value = dx >= 0 ? 90 - t : 270 + t;
    full = 360;
  }
  bearing = value >= 0 && value < full ? value : 0;
}

void csv_speed_last_seconds(const CsvLookBack& track, size_t index, uint32_t seconds,
                            double& speed_kmh) {
  if (seconds == 0) {
    speed_kmh = 0;
    return;
  }
  speed_kmh = track.back(index, seconds).metres * 3.6 / seconds;
}

void csv_climb_last_seconds(const CsvLookBack& track, size_t index, uint32_t seconds, bool pressure,
                            double& climb_ms) {
  if (seconds == 0) {
    climb_ms = 0;
    return;
  }
  const auto points = track.points();
  auto altitude = [pressure](const TrackPoint& p) {
    return pressure ? static_cast<double>(p.altitude_pressure) : p.altitude_gnss * 0.1;
  };
  const CsvLookBack::Back b = track.back(index, seconds);
  const double later = altitude(points[b.later]);
  const double then = later + (altitude(points[b.earlier]) - later) * b.part;
  climb_ms = (altitude(points[index]) - then) / seconds;
}

// ---- Writing ----

std::string csv_track_text(std::span<const TrackPoint> points, const CsvColumns& columns) {
  std::string text;
  text.reserve(20000);
  text += "Date/time,Latitude,Longitude,H-GPS,H-Baro";
  if (columns.abs_time) text += ",AbsTime";
  if (columns.rel_time) text += ",RelTime";
  if (columns.rel_dist) text += ",RelDist";
  if (columns.acc_dist) text += ",AccDist";
  if (columns.bearing_seconds) text += ",Bearing";
  if (columns.speed_seconds) text += ",Speed";
  if (columns.vario_seconds) text += ",Vario";
  text += "\r\n";
  if (points.empty()) return text;

  const bool pressure = std::any_of(points.begin(), points.end(),
                                    [](const TrackPoint& p) { return p.altitude_pressure != 0; });
  const bool look_back = columns.bearing_seconds || columns.speed_seconds || columns.vario_seconds;
  const CsvLookBack track(look_back ? points : std::span<const TrackPoint>());
  const GeoRad first = radians_of(points[0]);
  double accumulated = 0;
  int32_t bearing = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const TrackPoint& p = points[i];
    SystemTime t;
    timestamp_to_systemtime(p.time, t);
    text += std::to_string(t.year) + "-" + two(t.month) + "-" + two(t.day) + "T" + two(t.hour) +
            ":" + two(t.minute) + ":" + two(t.second) + "." + format_int(t.milliseconds, 3, true) +
            "Z";
    text += "," + format_fixed(semicircles_to_degrees(p.position.latitude), 6) + "," +
            format_fixed(semicircles_to_degrees(p.position.longitude), 6);
    // Whole metres half away from zero; a height just below zero keeps its
    // sign ("-0").
    const int64_t dm = p.altitude_gnss;
    const int64_t metres = ((dm < 0 ? -dm : dm) + 5) / 10;
    text += (dm < 0 ? ",-" : ",") + std::to_string(metres);
    text += "," + std::to_string(p.altitude_pressure);

    if (columns.abs_time) {
      text += "," + std::to_string(t.day) + "/" + std::to_string(t.month) + "/" +
              std::to_string(t.year) + "  " + two(t.hour) + ":" + two(t.minute) + ":" +
              two(t.second);
    }
    if (columns.rel_time) {
      const int64_t elapsed = int64_t{p.time.seconds} - points[0].time.seconds;
      const int64_t magnitude = elapsed < 0 ? -elapsed : elapsed;
      text += std::string(elapsed < 0 ? ",-" : ",") + std::to_string(magnitude / 3600) + ":" +
              two(static_cast<int>(magnitude / 60 % 60)) + ":" +
              two(static_cast<int>(magnitude % 60));
    }
    if (columns.rel_dist) {
      double metres_from_start = 0;
      if (i > 0 && geo_distance_vincenty(first, radians_of(p), metres_from_start) != 0) {
        metres_from_start = 0;
      }
      text += "," + format_fixed(metres_from_start / 1000, 3);
    }
    if (columns.acc_dist) {
      if (i > 0) accumulated += leg_metres(points[i - 1], p);
      text += "," + format_fixed(accumulated / 1000, 3);
    }
    double speed = 0, climb = 0;
    if (i > 0) {
      csv_bearing_last_seconds(track, i, columns.bearing_seconds, columns.gradians, bearing);
      csv_speed_last_seconds(track, i, columns.speed_seconds, speed);
      csv_climb_last_seconds(track, i, columns.vario_seconds, pressure, climb);
    }
    if (columns.bearing_seconds) text += "," + std::to_string(bearing);
    if (columns.speed_seconds) text += "," + format_fixed(speed, 1);
    if (columns.vario_seconds) text += "," + format_fixed(climb, 1);
    text += "\r\n";
  }
  return text;
}

int csv_write_track(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points) {
  std::string text;
  try {
    text = csv_track_text(points, csv_columns_from_settings());
  } catch (const std::bad_alloc&) {
    msg_error(owner, "Memory allocation error", kCsvWriteCaption);
    return -1;
  }
  if (!file.write(text)) {
    msg_error(owner, "File write error", kCsvWriteCaption);
    return -1;
  }
  return 0;
}

// ---- Reading ----

int csv_split_fields(std::string_view line, char separator, std::vector<std::string>& fields) {
  fields.clear();
  std::string text(line);
  collapse_blanks(text);
  if (text.empty()) return 0;
  size_t pos = 0;
  while (pos < text.size() && fields.size() < kCsvMaxFields) {
    if (text[pos] == '"') {
      const size_t close = text.find('"', pos + 1);
      if (close == std::string::npos) return -1;
      fields.emplace_back(text, pos + 1, close - pos - 1);
      // Whatever stands between the closing quote and the separator goes.
      const size_t next = text.find(separator, close + 1);
      if (next == std::string::npos) break;
      pos = next + 1;
      continue;
    }
    const size_t next = text.find(separator, pos);
    const size_t end = next == std::string::npos ? text.size() : next;
    const std::string_view field = std::string_view(text).substr(pos, end - pos);
    if (field.find('"') != std::string_view::npos) return -1;
    fields.emplace_back(field);
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return static_cast<int>(fields.size());
}

int csv_parse_header(std::string_view header, char separator, CsvHeaderColumns& columns) {
  std::string upper(header);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::vector<std::string> fields;
  if (csv_split_fields(upper, separator, fields) < 0) return -1;
  CsvHeaderColumns found;
  auto has = [](const std::string& field, std::string_view word) {
    return field.find(word) != std::string::npos;
  };
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    const int n = static_cast<int>(i);
    if (found.time < 0 && (has(f, "TIME") || has(f, "DATE"))) found.time = n;
    if (found.latitude < 0 && has(f, "LATITUDE")) found.latitude = n;
    if (found.longitude < 0 && has(f, "LONGITUDE")) found.longitude = n;
    if (found.gnss_height < 0 && (has(f, "H-GPS") || has(f, "ALTITUDE") || has(f, "HEIGHT"))) {
      found.gnss_height = n;
    }
    if (found.pressure_height < 0 && has(f, "H-BARO")) found.pressure_height = n;
  }
  if (found.time < 0 || found.latitude < 0 || found.longitude < 0) return -1;
  const int named[] = {found.time, found.latitude, found.longitude, found.gnss_height};
  for (size_t a = 0; a < 4; ++a) {
    for (size_t b = a + 1; b < 4; ++b) {
      if (named[a] >= 0 && named[a] == named[b]) return -1;
    }
  }
  columns = found;
  return 0;
}

namespace {

TrackRead line_error(const char* text, int line) {
  std::string message = format_percent_template(text, line);
  message = std::string(utf8_truncate(message, 79));
  return TrackRead::fail(std::move(message), line);
}

// The field of a column, or none when the line has no such field or it is empty.
const std::string* field_of(const std::vector<std::string>& fields, int column) {
  if (column < 0 || static_cast<size_t>(column) >= fields.size()) return nullptr;
  if (fields[static_cast<size_t>(column)].empty()) return nullptr;
  return &fields[static_cast<size_t>(column)];
}

// A height cut towards zero after scaling, within 32 bits.
bool scaled_height(const std::string* field, double scale, int32_t& out) {
  double value = 0;
  if (!field || parse_signed_decimal(*field, value) != 0) return false;
  const double scaled = std::trunc(value * scale);
  if (!(scaled >= std::numeric_limits<int32_t>::min() &&
        scaled <= std::numeric_limits<int32_t>::max())) {
    return false;
  }
  out = static_cast<int32_t>(scaled);
  return true;
}

}  // namespace

TrackRead csv_parse_track(std::string_view text) {
  LineReader reader(text, CrRule::kStripTrailing);
  std::string_view raw;
  auto next_line = [&](std::string& line) {
    if (!reader.next(raw)) return false;
    line.assign(raw);
    std::erase(line, '\r');
    return true;
  };
  std::string line;
  if (!next_line(line)) return TrackRead{};
  const std::string_view header = utf8_prefix_characters(line, kCsvHeaderMaxCharacters);
  CsvHeaderColumns columns;
  char separator = ',';
  if (csv_parse_header(header, ',', columns) != 0) {
    separator = ';';
    if (csv_parse_header(header, ';', columns) != 0) {
      return TrackRead::fail("Could not determine items from header", 1);
    }
  }

  TrackLog track;
  std::vector<std::string> fields;
  while (next_line(line)) {
    const int n = reader.line_number();
    const int count = csv_split_fields(line, separator, fields);
    if (count < 0) return line_error("Error parsing line %", n);
    // A line with nothing on it holds no point.
    if (count == 0) continue;
    TrackPoint point;
    int zone = 0;
    const std::string* time = field_of(fields, columns.time);
    const auto stamp = time ? parse_iso8601_time(*time, zone) : std::nullopt;
    if (!stamp) return line_error("Error decoding time on line %", n);
    point.time.seconds = stamp->seconds;
    point.time.milliseconds = 0;

    double latitude = 0, longitude = 0;
    const std::string* lat = field_of(fields, columns.latitude);
    if (!lat || parse_signed_decimal(*lat, latitude) != 0) {
      return line_error("Error decoding latitude on line %", n);
    }
    if (!(latitude > -90 && latitude < 90)) return line_error("Latitude out of range on line %", n);
    const std::string* lon = field_of(fields, columns.longitude);
    if (!lon || parse_signed_decimal(*lon, longitude) != 0) {
      return line_error("Error decoding longitude on line %", n);
    }
    if (!(longitude > -180 && longitude < 180)) {
      return line_error("Longitude out of range on line %", n);
    }
    point.position.latitude = *degrees_to_semicircles(latitude, true);
    point.position.longitude = *degrees_to_semicircles(longitude, false);

    if (columns.gnss_height >= 0 &&
        !scaled_height(field_of(fields, columns.gnss_height), 10, point.altitude_gnss)) {
      return line_error("Bad GPS height data on line %", n);
    }
    if (columns.pressure_height >= 0 &&
        !scaled_height(field_of(fields, columns.pressure_height), 1, point.altitude_pressure)) {
      return line_error("Bad pressure height data on line %", n);
    }
    track.push_back(point);
  }
  TrackRead read = track_read_of(std::move(track));
  read.pressure_altitude = columns.pressure_height >= 0;
  return read;
}

int csv_read_track(WindowHandle owner, std::string_view text, TrackLog& points,
                   int32_t& signature_state, int32_t& times_utc, int32_t& has_pressure_altitude) {
  TrackRead read = csv_parse_track(text);
  const bool pressure = read.pressure_altitude;
  const int count =
      track_read_show(owner, kCsvReadCaption, std::move(read), points, signature_state, times_utc);
  if (count > 0) has_pressure_altitude = pressure ? 1 : 0;
  return count;
}

// ---- Dialog 169 ----

CsvParameterForm csv_parameters_form() {
  const CsvColumns c = csv_columns_from_settings();
  auto edit = [](uint32_t value) { return value ? std::to_string(value) : std::string(); };
  return {c.abs_time,
          c.rel_time,
          c.rel_dist,
          c.acc_dist,
          c.gradians,
          edit(c.bearing_seconds),
          edit(c.speed_seconds),
          edit(c.vario_seconds)};
}

int csv_parameters_apply(WindowHandle owner, const CsvParameterForm& form) {
  struct Edit {
    const std::string& text;
    const char* error;
    uint32_t value = 0;
  };
  Edit edits[] = {{form.bearing, "Bad bearing input"},
                  {form.speed, "Bad speed input"},
                  {form.vario, "Bad vario input"}};
  for (Edit& edit : edits) {
    int32_t value = 0;
    if (!edit.text.empty() && parse_unsigned_int(edit.text, value) != 0) {
      msg_error(owner, edit.error, kCsvParametersCheckCaption);
      return -1;
    }
    edit.value = static_cast<uint32_t>(value);
  }
  CsvAbsTime = form.abs_time ? 1 : 0;
  CsvRelTime = form.rel_time ? 1 : 0;
  CsvRelDist = form.rel_dist ? 1 : 0;
  CsvAccDist = form.acc_dist ? 1 : 0;
  Csv400deg = form.gradians ? 1 : 0;
  CsvBearing = edits[0].value;
  CsvSpeed = edits[1].value;
  CsvVario = edits[2].value;
  return 0;
}

}  // namespace kestrix
