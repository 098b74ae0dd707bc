#include "formats/igc_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/line_reader.h"
#include "core/text_parse.h"
#include "core/timebase.h"

namespace kestrix {
namespace {

// A byte of the line, or NUL past its end: the line buffer is a C text, and
// every check that meets its end sees a NUL.
char byte_at(std::string_view text, size_t offset) {
  return offset < text.size() ? text[offset] : '\0';
}

// Reads `count` digits at `offset`; false when any of them is not a digit.
bool read_digits(std::string_view text, size_t offset, size_t count, int& value) {
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = byte_at(text, offset + i);
    if (!ascii_is_digit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Five digits, or '-' and four digits.
bool read_altitude(std::string_view text, size_t offset, int& value) {
  if (byte_at(text, offset) == '-') {
    if (!read_digits(text, offset + 1, 4, value)) return false;
    value = -value;
    return true;
  }
  return read_digits(text, offset, 5, value);
}

// Years 90 to 99 are the 1990s: the format dates from then, and the time base
// holds them. Every other two-digit year is 20YY.
int igc_full_year(int two_digit_year) {
  return two_digit_year >= 90 ? 1900 + two_digit_year : 2000 + two_digit_year;
}

void set_error(std::string& error, size_t capacity, std::string_view text) {
  const size_t keep = capacity == 0 ? 0 : std::min(text.size(), capacity - 1);
  error.assign(text.substr(0, keep));
}

struct ReaderState {
  TrackLog points;
  std::string serial;
  std::string manufacturer;
  bool a_seen = false;
  int64_t day_base = 0;  // 0: no HFDTE yet
  int tds_start = 0;
  int tds_finish = 0;
  bool i_seen = false;
  uint32_t last_time_of_day = 0;
  int line_number = 0;
};

enum class LineResult { kContinue, kFailed };

}  // namespace

int igc_parse_a_record(std::string_view text, std::string& serial, std::string& manufacturer) {
  for (size_t i = 0; i < 3; ++i) {
    if (!ascii_is_alnum(byte_at(text, i))) return -1;
  }
  const char fourth = byte_at(text, 3);
  std::string new_serial;
  if (fourth == '\0' || fourth == ' ') {
    new_serial = "000";
  } else {
    for (size_t i = 3; i < 6; ++i) {
      if (!ascii_is_alnum(byte_at(text, i))) return -1;
    }
    new_serial.assign(text.substr(3, 3));
  }
  manufacturer.assign(text.substr(0, 3));
  serial = std::move(new_serial);
  return 0;
}

int igc_parse_date_record(std::string_view text, uint32_t& day_base) {
  size_t offset = 0;
  bool long_form = false;
  if (text.substr(0, 5) == "DATE:") {
    long_form = true;
    offset = 5;
    while (byte_at(text, offset) == ' ') ++offset;
  }
  int day = 0;
  int month = 0;
  int year = 0;
  if (!read_digits(text, offset, 2, day) || !read_digits(text, offset + 2, 2, month) ||
      !read_digits(text, offset + 4, 2, year)) {
    return -1;
  }
  // Sample: "HFDTEDATE:080523,01" (a flight number after the comma) or "HFDTE080523".
  const char after = byte_at(text, offset + 6);
  if (after != '\0' && !(long_form && after == ',')) return -1;
  if (day < 1 || day > 31 || month < 1 || month > 12) return -1;
  // The day is not checked against the month: 31.02. falls into March.
  const int64_t seconds = calendar_to_seconds(igc_full_year(year), month, day, 0, 0, 0);
  if (seconds <= 0 || seconds > kTimeStampLastSecond) return -1;
  day_base = static_cast<uint32_t>(seconds);
  return 0;
}

int igc_parse_i_record(std::string_view text, int& tds_start, int& tds_finish) {
  int declared = 0;
  if (!read_digits(text, 0, 2, declared)) return -1;
  // Sample from an instrument: "I00", an I record that declares no extension.
  if (declared == 0 && byte_at(text, 2) == '\0') return 0;
  size_t offset = 2;
  int groups = 0;
  int found_start = 0;
  int found_finish = 0;
  // Sample: "I023638FXA3940SIU": groups of start column, finish column, code.
  for (;;) {
    int start = 0;
    int finish = 0;
    if (!read_digits(text, offset, 2, start) || !read_digits(text, offset + 2, 2, finish)) {
      return -1;
    }
    if (start < 36 || finish < start) return -1;
    for (size_t i = 4; i < 7; ++i) {
      if (byte_at(text, offset + i) == '\0') return -1;
    }
    if (text.substr(offset + 4, 3) == "TDS") {
      found_start = start;
      found_finish = finish;
    }
    ++groups;
    offset += 7;
    const char next = byte_at(text, offset);
    if (next == '\0') break;
    if (!ascii_is_digit(next)) return -1;
  }
  if (found_start != 0) {
    tds_start = found_start;
    tds_finish = found_finish;
  }
  return groups;
}

int igc_parse_b_record(std::string_view text, TrackPoint& point, int tds_start, int tds_finish) {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  if (!read_digits(text, 0, 2, hours)) return -1;
  if (hours > 23) return -2;
  if (!read_digits(text, 2, 2, minutes)) return -3;
  if (minutes > 59) return -4;
  if (!read_digits(text, 4, 2, seconds)) return -5;
  if (seconds > 59) return -6;

  int lat_degrees = 0;
  int lat_minutes = 0;
  if (!read_digits(text, 6, 2, lat_degrees)) return -7;
  if (lat_degrees > 89) return -8;
  if (!read_digits(text, 8, 5, lat_minutes)) return -9;
  if (lat_minutes > 60000) return -10;
  const char lat_hemisphere = byte_at(text, 13);
  if (lat_hemisphere != 'N' && lat_hemisphere != 'S') return -11;

  int lon_degrees = 0;
  int lon_minutes = 0;
  if (!read_digits(text, 14, 3, lon_degrees)) return -12;
  if (lon_degrees > 179) return -13;
  if (!read_digits(text, 17, 5, lon_minutes)) return -14;
  if (lon_minutes > 60000) return -15;
  const char lon_hemisphere = byte_at(text, 22);
  if (lon_hemisphere != 'E' && lon_hemisphere != 'W') return -16;

  if (byte_at(text, 23) == '\0') return -17;  // fix validity, not used
  int pressure = 0;
  int gnss = 0;
  if (!read_altitude(text, 24, pressure) || !read_altitude(text, 29, gnss)) return -18;

  int milliseconds = 0;
  if (tds_start > 0) {
    // Columns count the record letter; offsets here start after it.
    int weight = 100;
    for (int column = tds_start; column <= tds_finish; ++column) {
      const char c = byte_at(text, static_cast<size_t>(column - 2));
      if (!ascii_is_digit(c)) return -1;
      milliseconds += (c - '0') * weight;
      weight /= 10;
    }
  }

  int64_t lat = int64_t{lat_degrees} * 60000 + lat_minutes;
  int64_t lon = int64_t{lon_degrees} * 60000 + lon_minutes;
  if (lat_hemisphere == 'S') lat = -lat;
  if (lon_hemisphere == 'W') lon = -lon;
  // 179 degrees 60.000 minutes east is +180 degrees, the meridian of -180.
  const auto latitude = semicircles_from_arcmin_thousandths(static_cast<double>(lat), true);
  const auto longitude = semicircles_from_arcmin_thousandths(static_cast<double>(lon), false);
  if (!latitude || !longitude) return -10;

  point.time.seconds = static_cast<uint32_t>(hours * 3600 + minutes * 60 + seconds);
  point.time.milliseconds = static_cast<uint16_t>(milliseconds);
  point.position.latitude = *latitude;
  point.position.longitude = *longitude;
  point.altitude_pressure = pressure;
  point.altitude_gnss = gnss * 10;
  point.depth = 0;
  return 0;
}

namespace {

// Acts on one complete line; returns the failure text through `error`.
LineResult igc_read_line(ReaderState& state, std::string_view line, std::string& error) {
  ++state.line_number;
  const char first = byte_at(line, 0);
  const auto format_error = [&] {
    error = "Format error on line " + std::to_string(state.line_number);
    return LineResult::kFailed;
  };
  if (first == 'A') {
    if (state.a_seen) {
      error = "Multiple A-records";
      return LineResult::kFailed;
    }
    if (igc_parse_a_record(line.substr(1), state.serial, state.manufacturer) < 0) {
      return format_error();
    }
    state.a_seen = true;
    return LineResult::kContinue;
  }
  if (!state.a_seen) {
    error = "Missing A-record";
    return LineResult::kFailed;
  }
  switch (first) {
    case 'H': {
      if (line.substr(0, 5) != "HFDTE") return LineResult::kContinue;
      if (state.day_base != 0) {
        error = "Multiple HFDTE-records";
        return LineResult::kFailed;
      }
      uint32_t day_base = 0;
      if (igc_parse_date_record(line.substr(5), day_base) < 0) return format_error();
      state.day_base = day_base;
      return LineResult::kContinue;
    }
    case 'I': {
      if (state.i_seen) {
        error = "Multiple I-records";
        return LineResult::kFailed;
      }
      if (igc_parse_i_record(line.substr(1), state.tds_start, state.tds_finish) < 0) {
        return format_error();
      }
      state.i_seen = true;
      return LineResult::kContinue;
    }
    case 'B': {
      if (state.day_base == 0) return format_error();
      if (state.tds_start > 0 && line.size() < static_cast<size_t>(state.tds_finish)) {
        return format_error();
      }
      TrackPoint point;
      if (igc_parse_b_record(line.substr(1), point, state.tds_start, state.tds_finish) < 0) {
        return format_error();
      }
      const uint32_t time_of_day = point.time.seconds;
      if (state.points.empty()) {
        point.flags = TRACK_POINT_SEGMENT_START;
      } else {
        if (time_of_day == state.last_time_of_day) return LineResult::kContinue;
        // The clock going back by an hour or more is a UTC midnight; less is
        // a glitch of the instrument's clock and keeps its earlier time.
        if (state.last_time_of_day >= time_of_day + 3600) state.day_base += 86400;
        point.flags = 0;
        point.time.milliseconds = 0;
      }
      const int64_t time = state.day_base + time_of_day;
      if (time > kTimeStampLastSecond) return format_error();
      point.time.seconds = static_cast<uint32_t>(time);
      if (state.points.size() == state.points.capacity()) {
        state.points.reserve(state.points.capacity() * 2);
      }
      state.points.push_back(point);
      state.last_time_of_day = time_of_day;
      return LineResult::kContinue;
    }
    default:
      return LineResult::kContinue;
  }
}

}  // namespace

TrackRead igc_parse_track(std::string_view text) {
  TrackRead read;
  try {
    ReaderState state;
    state.points.reserve(kIgcReaderInitialCapacity);
    LineReader reader(text, CrRule::kEndsLine);
    std::string_view line;
    while (reader.next(line)) {
      // The reader keeps the first bytes of a line, as a C text: an embedded
      // NUL ends it.
      line = line.substr(0, kIgcLineLength);
      line = line.substr(0, std::min(line.size(), line.find('\0')));
      std::string failure;
      if (igc_read_line(state, line, failure) == LineResult::kFailed) {
        return TrackRead::fail(std::move(failure), reader.line_number());
      }
    }
    if (!state.a_seen) return TrackRead::fail("No A-record found");
    if (state.points.empty()) return TrackRead::fail("No positions found");
    read.records = std::move(state.points);
    read.recorder_serial = std::move(state.serial);
    read.recorder_maker = std::move(state.manufacturer);
  } catch (const std::bad_alloc&) {
    return TrackRead::fail("Memory allocation error");
  }
  return read;
}

int igc_read_buffer(const char* text, size_t length, TrackLog& points, std::string& serial,
                    std::string& manufacturer, std::string& error, size_t error_capacity) {
  points.clear();
  serial.clear();
  manufacturer.clear();
  TrackRead read = igc_parse_track(std::string_view(text, length));
  if (read.failed()) {
    set_error(error, error_capacity, read.error);
    return 0;
  }
  serial = std::move(read.recorder_serial);
  manufacturer = std::move(read.recorder_maker);
  points = std::move(read.records);
  error.clear();
  return static_cast<int>(points.size());
}

}  // namespace kestrix
