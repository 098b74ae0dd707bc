#include "formats/igc_writer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

#include "core/encoding.h"
#include "core/geodesy.h"
#include "core/program_state.h"
#include "formats/igc_security.h"

namespace kestrix {
namespace {

struct Angle {
  int degrees = 0;
  int minutes = 0;
  int thousandths = 0;
  bool negative = false;
};

// Degrees, minutes and thousandths of a minute of one coordinate. The pole
// and the 180th meridian are written as 89/179 degrees and 60.000 minutes,
// the form the reader takes back (it refuses 90 and 180 degrees).
Angle split_angle(int32_t arcmin_thousandths, int limit_degrees) {
  Angle angle;
  int64_t value = arcmin_thousandths;
  angle.negative = value < 0;
  value = value < 0 ? -value : value;
  const int64_t limit = int64_t{limit_degrees} * 60000;
  if (value >= limit) {
    angle.degrees = limit_degrees - 1;
    angle.minutes = 60;
    return angle;
  }
  angle.degrees = static_cast<int>(value / 60000);
  angle.minutes = static_cast<int>(value % 60000 / 1000);
  angle.thousandths = static_cast<int>(value % 1000);
  return angle;
}

void position_angles(const GeoSemi& position, Angle& latitude, Angle& longitude) {
  GeoPairI32 arcmin;
  semicircles_to_arcmin_thousandths(position, arcmin);
  latitude = split_angle(arcmin.latitude, 90);
  longitude = split_angle(arcmin.longitude, 180);
}

int clamp_altitude(int64_t metres) {
  return static_cast<int>(std::clamp<int64_t>(metres, -9999, 99999));
}

// Decimetres to whole metres, half a metre away from zero.
int64_t gnss_metres(int32_t decimetres) {
  const int64_t dm = decimetres;
  return dm >= 0 ? (dm + 5) / 10 : (dm - 5) / 10;
}

// Depth in metres as the ENL column: feet, rounded, 0 to 999.
int enl_value(float depth) {
  const double feet = static_cast<double>(depth) * 3.28084 + 0.5;
  if (!(feet > 0)) return 0;
  if (feet >= 999) return 999;
  return static_cast<int>(feet);
}

class IgcTextBuilder {
 public:
  explicit IgcTextBuilder(std::string& text) : text_(text) {}

  bool append(std::string_view piece) { return igc_text_append(text_, piece, &crc_) == 0; }

  template <class... Args>
  bool line(const char* format, Args... args) {
    char buffer[kIgcWriterLineLength + 1];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
    return append(std::string_view(buffer, n));
  }

  bool header(std::string_view label, std::string_view value) {
    return append(label) && append(igc_line_text(value)) && append("\r\n");
  }

  uint32_t crc() const { return crc_; }

 private:
  std::string& text_;
  uint32_t crc_ = kIgcCrcStart;
};

bool write_task(IgcTextBuilder& out, const TaskDeclaration& task) {
  SystemTime declared;
  SystemTime flight;
  timestamp_to_systemtime(TimeStamp{task.declaration_time, 0}, declared);
  timestamp_to_systemtime(TimeStamp{task.flight_date, 0}, flight);
  char head[kIgcWriterLineLength + 1];
  const int n = std::snprintf(head, sizeof head, "C%02d%02d%02d%02d%02d%02d%02d%02d%02d%04d%02d",
                              declared.day, declared.month, declared.year % 100, declared.hour,
                              declared.minute, declared.second, flight.day, flight.month,
                              flight.year % 100, task.task_number, task.turnpoint_count());
  if (n < 0 || static_cast<size_t>(n) + 2 > kIgcWriterLineLength) return false;
  // A long task text is cut so that the line still fits; the reader keeps
  // no more than 80 bytes of a line.
  const std::string text = igc_line_text(task.text);
  const std::string_view kept = utf8_truncate(text, kIgcWriterLineLength - 2 - n);
  if (!out.append(std::string_view(head, n)) || !out.append(kept) || !out.append("\r\n")) {
    return false;
  }
  for (const Waypoint& point : task.points) {
    Angle latitude;
    Angle longitude;
    position_angles(point.position, latitude, longitude);
    char coordinates[kIgcWriterLineLength + 1];
    const int m = std::snprintf(coordinates, sizeof coordinates, "C%02d%02d%03d%c%03d%02d%03d%c",
                                latitude.degrees, latitude.minutes, latitude.thousandths,
                                latitude.negative ? 'S' : 'N', longitude.degrees, longitude.minutes,
                                longitude.thousandths, longitude.negative ? 'W' : 'E');
    if (m < 0) return false;
    const std::string name = igc_line_text(point.name);
    if (!out.append(std::string_view(coordinates, m)) ||
        !out.append(utf8_truncate(name, kIgcWriterLineLength - 2 - m)) || !out.append("\r\n")) {
      return false;
    }
  }
  return true;
}

bool write_fix(IgcTextBuilder& out, const TrackPoint& point, bool enl) {
  SystemTime time;
  timestamp_to_systemtime(point.time, time);
  Angle latitude;
  Angle longitude;
  position_angles(point.position, latitude, longitude);
  const int pressure = clamp_altitude(point.altitude_pressure);
  const int gnss = clamp_altitude(gnss_metres(point.altitude_gnss));
  const char lat_hemisphere = latitude.negative ? 'S' : 'N';
  const char lon_hemisphere = longitude.negative ? 'W' : 'E';
  if (enl) {
    return out.line("B%02d%02d%02d%02d%02d%03d%c%03d%02d%03d%cA%05d%05d%03d\r\n", time.hour,
                    time.minute, time.second, latitude.degrees, latitude.minutes,
                    latitude.thousandths, lat_hemisphere, longitude.degrees, longitude.minutes,
                    longitude.thousandths, lon_hemisphere, pressure, gnss, enl_value(point.depth));
  }
  return out.line("B%02d%02d%02d%02d%02d%03d%c%03d%02d%03d%cA%05d%05d\r\n", time.hour, time.minute,
                  time.second, latitude.degrees, latitude.minutes, latitude.thousandths,
                  lat_hemisphere, longitude.degrees, longitude.minutes, longitude.thousandths,
                  lon_hemisphere, pressure, gnss);
}

}  // namespace

std::string igc_line_text(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return clean;
}

int igc_text_append(std::string& buffer, std::string_view text, uint32_t* crc) {
  try {
    if (buffer.size() + text.size() + 1 > buffer.capacity()) {
      size_t capacity = std::max(buffer.capacity(), kIgcWriterInitialCapacity);
      while (buffer.size() + text.size() + 1 > capacity) capacity *= 2;
      buffer.reserve(capacity);
    }
    buffer.append(text);
  } catch (const std::exception&) {
    std::string().swap(buffer);
    return -1;
  }
  if (crc != nullptr) igc_crc32_add_text(text, *crc);
  return 0;
}

bool igc_track_has_times(std::span<const TrackPoint> positions) {
  return std::any_of(positions.begin(), positions.end(),
                     [](const TrackPoint& p) { return p.time.seconds != 0; });
}

int igc_write_buffer(std::span<const TrackPoint> positions, int32_t signature_state,
                     const IgcHeader& header, std::string& text, int& g_written) {
  const bool enl = header.enl;
  const SystemTime& download_time = header.download_time;
  g_written = signature_state == SIGNATURE_FROM_INSTRUMENT ? 1 : 0;
  text.clear();
  if (positions.empty()) return 0;
  try {
    text.reserve(kIgcWriterInitialCapacity);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  IgcTextBuilder out(text);
  SystemTime first;
  timestamp_to_systemtime(positions.front().time, first);
  bool ok = out.append("AXKS") && out.append(igc_line_text(header.serial)) && out.append(" ") &&
            out.append(igc_line_text(header.a_record_text)) && out.append("\r\n") &&
            out.line("HFDTEDATE:%02d%02d%02d,01\r\n", first.day, first.month, first.year % 100) &&
            out.header("HFPLTPILOT: ", header.pilot) &&
            out.header("HFGTYGLIDERTYPE: ", header.glider_type) &&
            out.header("HFGIDGLIDERID: ", header.glider_id) &&
            out.append("HFDTM100GPSDATUM: WGS-84\r\n") &&
            out.header("HFCIDCOMPETITIONID: ", header.competition_id) &&
            out.header("HFCCLCOMPETITIONCLASS: ", header.competition_class) &&
            out.header("HFSITSITE: ", header.site);
  if (ok && enl) ok = out.append("I013638ENL\r\n");
  if (ok && header.task && CurrentTask && !CurrentTask->points.empty()) {
    ok = write_task(out, *CurrentTask);
  }
  for (size_t i = 0; ok && i < positions.size(); ++i) ok = write_fix(out, positions[i], enl);
  ok = ok &&
       out.line("LXKS Kestrix version %d.%02d\r\n", ProgramVersion / 100, ProgramVersion % 100) &&
       out.line("LXKS Downloaded %d-%02d-%02d  %02d:%02d:%02d\r\n", download_time.year,
                download_time.month, download_time.day, download_time.hour, download_time.minute,
                download_time.second);
  if (ok && header.g_allowed && g_written) {
    const std::string g = "G" + igc_g_record_digits(out.crc(), igc_security_key()) + "\r\n";
    ok = igc_text_append(text, g, nullptr) == 0;
  }
  if (!ok || text.size() > static_cast<size_t>(INT_MAX)) {
    std::string().swap(text);
    return -1;
  }
  return static_cast<int>(text.size());
}

}  // namespace kestrix
