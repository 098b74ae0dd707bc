#include "formats/ozi_track.h"

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/number_format.h"
#include "core/text_parse.h"

namespace kestrix {
namespace {

constexpr const char* kCaption = "Decoding track log file";
constexpr double kOleDayOfEpoch = 32873;  // 1989-12-31 in the OLE calendar
constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};

size_t count_blanks(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] == ' ') ++n;
  return n;
}

// Splits the text into its lines: LF ends a line, a CR is dropped, leading
// blanks are skipped. A last line without a line end is kept.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line;
    for (char c : text.substr(pos, end - pos)) {
      if (c != '\r') line.push_back(c);
    }
    line.erase(0, count_blanks(line));
    lines.push_back(std::move(line));
    pos = end + 1;
  }
  return lines;
}

void message(WindowHandle owner, const std::string& text) {
  msg_error(owner, text, kCaption);
}

void bad_line(WindowHandle owner, size_t line) {
  message(owner, "Bad line " + std::to_string(line));
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (true) {
    const size_t comma = line.find(',', pos);
    fields.push_back(line.substr(pos, comma == std::string_view::npos ? line.npos : comma - pos));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return fields;
}

bool read_point(std::string_view line, TrackPoint& point) {
  const auto fields = split_fields(line);
  if (fields.size() < 5) return false;
  double latitude, longitude, feet, date;
  if (parse_signed_decimal(fields[0], latitude) != 0 || !(latitude > -90 && latitude < 90)) {
    return false;
  }
  if (parse_signed_decimal(fields[1], longitude) != 0 || !(longitude > -180 && longitude < 180)) {
    return false;
  }
  if (parse_signed_decimal(fields[3], feet) != 0 || !(feet >= -2000 && feet <= 30000)) {
    return false;
  }
  if (parse_unsigned_decimal(fields[4], date) != 0 || !(date >= kOleDayOfEpoch)) return false;
  const double seconds = std::floor((date - kOleDayOfEpoch) * 86400 + 0.5);
  if (!(seconds <= double(kTimeStampLastSecond))) return false;
  // Negative altitudes round half away from zero like positive ones.
  point.altitude_gnss = static_cast<int32_t>(std::lround(feet * 3.048));
  point.time.seconds = static_cast<uint32_t>(seconds);
  point.position.latitude = *degrees_to_semicircles(latitude, true);
  point.position.longitude = *degrees_to_semicircles(longitude, false);
  return true;
}

std::string two_digits(int value) {
  return format_int(value, 2, true);
}

}  // namespace

std::optional<std::string_view> ozi_next_line(std::string_view text, int& leading_blanks) {
  const size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return std::nullopt;
  std::string_view next = text.substr(lf + 1);
  leading_blanks = static_cast<int>(count_blanks(next));
  return next;
}

std::optional<std::string_view> ozi_next_field(std::string_view text, int& leading_blanks,
                                               char separator) {
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view next = text.substr(at + 1);
  leading_blanks = static_cast<int>(count_blanks(next));
  return next;
}

int ozi_read_track(WindowHandle owner, std::string_view text, TrackLog& points,
                   int32_t& signature_state, int32_t& times_utc) {
  const std::vector<std::string> lines = split_lines(text);
  if (lines.empty()) {
    message(owner, "Missing format line (1)");
    return 0;
  }
  if (lines[0].rfind("OziExplorer Track Point File", 0) != 0) {
    message(owner, "Bad format line (1)");
    return 0;
  }
  if (lines.size() < 2) {
    message(owner, "Missing map datum line (2)");
    return 0;
  }
  if (lines[1] != "WGS 84") {
    message(owner, "Bad map datum line (2)");
    return 0;
  }
  for (size_t n = 3; n <= 5; ++n) {
    if (lines.size() < n || lines[n - 1].empty()) {
      bad_line(owner, n);
      return 0;
    }
  }
  int32_t count = 0;
  if (lines.size() < 6 || lines[5].empty() || parse_unsigned_int(lines[5], count) != 0 ||
      count <= 0) {
    bad_line(owner, 6);
    return 0;
  }
  // The count comes from the file: it is checked against the lines that are
  // really there before anything is allocated.
  if (lines.size() - 6 < static_cast<size_t>(count)) {
    // Report a bad line before the missing ones, as the reader would meet it first.
    for (size_t n = 6; n < lines.size(); ++n) {
      TrackPoint probe;
      if (lines[n].empty() || !read_point(lines[n], probe)) {
        bad_line(owner, n + 1);
        return 0;
      }
    }
    message(owner, "Missing line(s)");
    return 0;
  }
  TrackLog track(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const std::string& line = lines[6 + i];
    if (line.empty() || !read_point(line, track[i])) {
      bad_line(owner, 7 + static_cast<size_t>(i));
      return 0;
    }
  }
  track[0].flags = TRACK_POINT_SEGMENT_START;
  signature_state = 0;
  times_utc = 0;
  points = std::move(track);
  return static_cast<int>(points.size());
}

std::string ozi_track_text(std::span<const TrackPoint> points, TimeStamp written_at) {
  SystemTime now;
  timestamp_to_systemtime(written_at, now);
  std::string text =
      "OziExplorer Track Point File Version 2.1\r\nWGS 84\r\nAltitude is in Feet\r\n"
      "Reserved 3\r\n0,2,255,";
  text += two_digits(now.day) + "." + two_digits(now.month) + "." + two_digits(now.year % 100) +
          " " + two_digits(now.hour) + ":" + two_digits(now.minute) + ":" + two_digits(now.second);
  text += "                  ,0,0,2,8421376\r\n";
  text += std::to_string(points.size()) + "\r\n";
  for (const TrackPoint& p : points) {
    SystemTime t;
    timestamp_to_systemtime(p.time, t);
    const long feet = std::lround(p.altitude_gnss * 0.328084);
    text += "  " + format_fixed(semicircles_to_degrees(p.position.latitude), 6) + ",  " +
            format_fixed(semicircles_to_degrees(p.position.longitude), 6) + "," +
            ((p.flags & TRACK_POINT_SEGMENT_START) ? "1" : "0") + ",";
    text += format_int(feet, 7) + "," + format_fixed(p.time.seconds / 86400.0 + kOleDayOfEpoch, 7) +
            ", ";
    text += two_digits(t.day) + "-" + kMonths[(t.month + 11) % 12] + "-" +
            two_digits(t.year % 100) + ", " + two_digits(t.hour) + ":" + two_digits(t.minute) +
            ":" + two_digits(t.second) + "\r\n";
  }
  return text;
}

int ozi_write_track(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points) {
  if (!file.write(ozi_track_text(points, timestamp_now()))) {
    msg_system_error(owner, "File write error", errno);
    return -1;
  }
  return 0;
}

}  // namespace kestrix
