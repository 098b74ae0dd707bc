#include "formats/ozi_track.h"

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "core/line_reader.h"
#include "core/messages.h"
#include "core/number_format.h"
#include "core/text_parse.h"

namespace kestrix {
namespace {

constexpr double kOleDayOfEpoch = 32873;  // 1989-12-31 in the OLE calendar
constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};

size_t count_blanks(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] == ' ') ++n;
  return n;
}

// The lines of the text with their leading blanks skipped (a CR ends a line).
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  LineReader reader(text, CrRule::kEndsLine);
  std::string_view line;
  while (reader.next(line)) lines.push_back(line.substr(count_blanks(line)));
  return lines;
}

TrackRead bad_line(size_t line) {
  return TrackRead::fail("Bad line " + std::to_string(line), static_cast<int>(line));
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

TrackRead ozi_parse_track(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.empty()) {
    return TrackRead::fail("Missing format line (1)");
  }
  if (lines[0].rfind("OziExplorer Track Point File", 0) != 0) {
    return TrackRead::fail("Bad format line (1)");
  }
  if (lines.size() < 2) {
    return TrackRead::fail("Missing map datum line (2)");
  }
  if (lines[1] != "WGS 84") {
    return TrackRead::fail("Bad map datum line (2)");
  }
  for (size_t n = 3; n <= 5; ++n) {
    if (lines.size() < n || lines[n - 1].empty()) {
      return bad_line(n);
    }
  }
  // Line 6 holds a point count that the format calls informational: writers
  // put 0 there, or more than the file holds. The points are the lines that
  // are really there.
  int32_t count = 0;
  if (lines.size() < 6 || lines[5].empty() || parse_unsigned_int(lines[5], count) != 0) {
    return bad_line(6);
  }
  // A last line without its line end that does not read is a file cut short.
  const bool cut_short = !text.empty() && text.back() != '\n' && text.back() != '\r';
  TrackLog track(lines.size() - 6);
  for (size_t n = 6; n < lines.size(); ++n) {
    if (lines[n].empty() || !read_point(lines[n], track[n - 6])) {
      if (n + 1 == lines.size() && cut_short) return TrackRead::fail("Missing line(s)");
      return bad_line(n + 1);
    }
  }
  return track_read_of(std::move(track));
}

int ozi_read_track(WindowHandle owner, std::string_view text, TrackLog& points,
                   int32_t& signature_state, int32_t& times_utc) {
  return track_read_show(owner, kOziReadCaption, ozi_parse_track(text), points, signature_state,
                         times_utc);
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
