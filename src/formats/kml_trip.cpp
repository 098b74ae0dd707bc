#include "formats/kml_trip.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "analysis/optimiser.h"
#include "core/encoding.h"
#include "core/geodesy.h"
#include "core/number_format.h"
#include "core/program_state.h"
#include "core/program_version.h"
#include "core/settings.h"
#include "core/sha1.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "core/xml.h"

namespace kestrix {
namespace {

// Each character plus its position must stay printable; checked below.
constexpr std::string_view kBuiltinSaltText = "Kx4tRa9qLb2mWc7dZ";

constexpr bool salt_text_ok(std::string_view stored) {
  if (stored.size() != kKmlHashSaltLength) return false;
  for (size_t i = 0; i < stored.size(); ++i) {
    const int c = static_cast<unsigned char>(stored[i]) + static_cast<int>(i);
    if (static_cast<unsigned char>(stored[i]) < 0x20 || c > 0x7E) return false;
  }
  return true;
}
static_assert(salt_text_ok(kBuiltinSaltText));

constexpr double kDegreesPerRadian = 57.29577951308;
constexpr size_t kInstrumentMaxChars = 79;
constexpr size_t kTripBufferCapacity = 10000;

// ---- Numbers, never through the locale ----

void put_int(std::string& out, int64_t value, int width = 0, char pad = ' ') {
  out += format_int(value, width, pad == '0');
}

// "%.Nf".
void put_fixed(std::string& out, double value, int decimals) {
  out += format_fixed(value, decimals);
}

// "add 0.5 and truncate" for the positive values the statistics hold; a
// negative value rounds half away from zero.
int64_t round_add_half(double value) {
  if (!std::isfinite(value)) return 0;
  if (value >= 0) return static_cast<int64_t>(std::min(value + 0.5, 9.0e18));
  return std::llround(std::max(value, -9.0e18));
}

SystemTime calendar_of(uint32_t seconds) {
  SystemTime st;
  timestamp_to_systemtime(TimeStamp{seconds, 0}, st);
  return st;
}

// "%d-%02d-%02d"
std::string date_text(const SystemTime& st) {
  std::string s;
  put_int(s, st.year);
  s.push_back('-');
  put_int(s, st.month, 2, '0');
  s.push_back('-');
  put_int(s, st.day, 2, '0');
  return s;
}

// "%02d:%02d:%02d"
std::string clock_text(const SystemTime& st) {
  std::string s;
  put_int(s, st.hour, 2, '0');
  s.push_back(':');
  put_int(s, st.minute, 2, '0');
  s.push_back(':');
  put_int(s, st.second, 2, '0');
  return s;
}

// "%d-%02d-%02dT%02d:%02d:%02d", with 'Z' for UTC.
std::string iso_text(uint32_t seconds, bool utc) {
  const SystemTime st = calendar_of(seconds);
  std::string s = date_text(st);
  s.push_back('T');
  s += clock_text(st);
  if (utc) s.push_back('Z');
  return s;
}

std::string version_text() {
  std::string s;
  put_int(s, ProgramVersion / 100);
  s.push_back('.');
  put_int(s, ProgramVersion % 100, 2, '0');
  return s;
}

// ---- Instrument and description texts ----

// Characters XML does not allow anywhere (the C0 controls other than tab, CR
// and LF) become blanks.
void blank_controls(std::string& text) {
  for (char& c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t' && u != '\r' && u != '\n') c = ' ';
  }
}

// The instrument value as it is written and hashed: valid UTF-8, cut to 79
// characters, whitespace collapsed, and escaped so that a quote or an
// ampersand from the instrument cannot end the attribute.
std::string instrument_value(const char* instrument) {
  std::string text = instrument ? file_text_to_utf8(instrument) : std::string("unknown");
  blank_controls(text);
  text = std::string(utf8_prefix_characters(text, kInstrumentMaxChars));
  xml_collapse_whitespace(text);
  return xml_escape_text(text);
}

// The description inside the CDATA section: '<' and '>' as "&lt" and "&gt"
// (so "]]>" cannot end the section early), characters XML forbids as blanks.
bool description_text(const char* description, std::string& out) {
  out.clear();
  if (description == nullptr) return true;
  const std::string_view text(description);
  if (!utf8_is_valid(text)) return false;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '<') {
      out += "&lt";
    } else if (c == '>') {
      out += "&gt";
    } else if (u < 0x20 && u != '\t' && u != '\r' && u != '\n') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

// ---- The text being built ----

class FolderWriter {
 public:
  explicit FolderWriter(TextBuffer& buffer) : buffer_(buffer) {}

  bool ok() const { return ok_; }
  size_t length() const { return buffer_.length; }

  // Appends the text through the staging line, in pieces of at most 255
  // bytes that never split a character.
  void add(std::string_view text) {
    while (ok_ && !text.empty()) {
      std::string_view piece = utf8_truncate(text, sizeof buffer_.line - 1);
      if (piece.empty()) piece = text.substr(0, std::min(text.size(), sizeof buffer_.line - 1));
      if (text_buffer_append(buffer_, piece) != 0) ok_ = false;
      text.remove_prefix(piece.size());
    }
  }

 private:
  TextBuffer& buffer_;
  bool ok_ = true;
};

// Appends a text that also enters the hash.
void add_hashed(FolderWriter& w, Sha1Context& hash, std::string_view text) {
  sha1_update_string(hash, text);
  w.add(text);
}

const TrackPoint& point_at(const FlightAnalysis& a, int32_t index) {
  static const TrackPoint kNone{};
  if (a.points == nullptr || index < 0 || index >= a.point_count) {
    return a.points != nullptr && a.point_count > 0 ? a.points[0] : kNone;
  }
  return a.points[index];
}

// "%.6f,%.6f,%d": longitude, latitude in degrees, GNSS altitude in metres.
std::string coordinate_text(const TrackPoint& p) {
  GeoRad r;
  semicircles_to_radians(p.position, r);
  std::string s;
  put_fixed(s, r.longitude * kDegreesPerRadian, 6);
  s.push_back(',');
  put_fixed(s, r.latitude * kDegreesPerRadian, 6);
  s.push_back(',');
  put_int(s, altitude_dm_to_whole_metres(p.altitude_gnss));
  return s;
}

// ---- The statistics ----

void write_statistics(FolderWriter& w, const FlightAnalysis& a, const std::string& description) {
  w.add("    <description><![CDATA[");
  w.add(description);
  w.add("\r\n<pre>\r\n");
  w.add("Flight statistics\r\n");
  const SystemTime first = calendar_of(a.first_time);
  const SystemTime last = calendar_of(a.last_time);
  std::string line = "Date                 ";
  put_int(line, first.year, 4);
  line.push_back('-');
  put_int(line, first.month, 2, '0');
  line.push_back('-');
  put_int(line, first.day, 2, '0');
  line += "\r\n";
  w.add(line);
  w.add("Start/finish         " + clock_text(first) + " - " + clock_text(last) + "\r\n");
  line = "Duration             ";
  put_int(line, a.duration / 3600);
  line += " : ";
  put_int(line, (a.duration / 60) % 60, 2, '0');
  line += " : ";
  put_int(line, a.duration % 60, 2, '0');
  line += "\r\n";
  w.add(line);
  line = "Max./min. height     ";
  put_int(line, a.max_altitude);
  line += " / ";
  put_int(line, a.min_altitude);
  line += " m\r\n";
  w.add(line);
  line = "Max. mean/top speed  ";
  put_int(line, round_add_half(a.best_mean_speed));
  line += " km/h / ";
  put_int(line, round_add_half(a.top_speed));
  line += " km/h\r\n";
  w.add(line);
  line = "Max/min climb rate   ";
  put_fixed(line, a.max_climb, 2);
  line += " / ";
  put_fixed(line, a.min_climb, 2);
  line += " m/s over 60s\r\n";
  w.add(line);
  line = "Total distance       ";
  put_fixed(line, a.total_distance * 0.001, 2);
  line += " km\r\n";
  w.add(line);
  w.add("</pre>]]>\r\n");
  w.add("    </description>\r\n");
}

// ---- The distance Placemarks ----

struct Discipline {
  const char* type;
  const char* name;
  std::string heading;
  std::vector<int32_t> points;    // indices into the analysis's points
  std::vector<double> distances;  // metres, rows B onwards
  bool has_sum;
  double sum;
  bool triangle;
  bool open_distance;
};

void write_distance(FolderWriter& w, const FlightAnalysis& a, const Discipline& d,
                    const std::string& version) {
  w.add("\r\n    <Placemark>\r\n");
  w.add(std::string("      <Metadata src=\"Kestrix\" v=\"") + version + "\" type=\"" + d.type +
        "\">\r\n");
  std::string line = "        <FsInfo track_idx=\"";
  for (size_t i = 0; i < d.points.size(); ++i) {
    if (i > 0) line.push_back(' ');
    put_int(line, d.points[i]);
  }
  line += "\" />\r\n";
  w.add(line);
  w.add("      </Metadata>\r\n");
  w.add(std::string("      <name>") + d.name + "</name>\r\n");
  w.add("      <description>\r\n");
  w.add("        <![CDATA[\r\n<pre>\r\n");
  w.add(d.heading);
  w.add("Pos.      Time      Latitude         Longitude         Distance\r\n");
  for (size_t i = 0; i < d.points.size(); ++i) {
    const TrackPoint& p = point_at(a, d.points[i]);
    GeoPairI32 arcsec;
    semicircles_to_arcsec_hundredths(p.position, arcsec);
    line = " ";
    line.push_back(static_cast<char>('A' + i));
    line.push_back(' ');
    // The shown index is 1-based; an index outside the track shows its point 1.
    const int32_t shown = (d.points[i] >= 0 && d.points[i] < a.point_count) ? d.points[i] + 1 : 1;
    put_int(line, shown, 5);
    line += "  " + clock_text(calendar_of(p.time.seconds)) + "  ";
    line += format_lat_lon_dms(arcsec.latitude, 1) + "  " + format_lat_lon_dms(arcsec.longitude, 0);
    if (i > 0) {
      line += "  ";
      put_fixed(line, d.distances[i - 1] * 0.001, 2);
    }
    line += "\r\n";
    w.add(line);
  }
  if (d.has_sum) {
    line = "                                                  Sum  ";
    put_fixed(line, d.sum * 0.001, 2);
    line += "\r\n";
    w.add(line);
  }
  w.add("</pre>]]>\r\n");
  w.add("      </description>\r\n");
  auto line_string = [&](const std::vector<int32_t>& indices, const char* indent) {
    const std::string in(indent);
    w.add(in + "<LineString>\r\n");
    w.add(in + "  <tessellate>1</tessellate>\r\n");
    w.add(in + "  <coordinates>\r\n");
    for (int32_t index : indices) w.add(in + "    " + coordinate_text(point_at(a, index)) + "\r\n");
    w.add(in + "  </coordinates>\r\n");
    w.add(in + "</LineString>\r\n");
  };
  if (d.triangle) {
    const auto& p = d.points;
    w.add("      <MultiGeometry>\r\n");
    line_string({p[1], p[2], p[3], p[1]}, "        ");
    line_string({p[0], p[4]}, "        ");
    w.add("      </MultiGeometry>\r\n");
  } else if (std::string_view(d.type) == "distance_out_and_return") {
    // Finish, start, turn point.
    line_string({d.points[2], d.points[0], d.points[1]}, "      ");
  } else {
    line_string(d.points, "      ");
  }
  w.add("      <Style>\r\n");
  w.add("        <LineStyle>\r\n");
  w.add(d.open_distance ? "          <color>FF0000FF</color>\r\n"
                        : "          <color>FFFF0000</color>\r\n");
  w.add("        </LineStyle>\r\n");
  w.add("      </Style>\r\n");
  w.add("    </Placemark>\r\n");
}

template <size_t N>
std::vector<int32_t> to_vector(const std::array<int32_t, N>& a) {
  return std::vector<int32_t>(a.begin(), a.end());
}
template <size_t N>
std::vector<double> to_vector(const std::array<double, N>& a) {
  return std::vector<double>(a.begin(), a.end());
}

std::string gap_heading(const char* what) {
  std::string s = what;
  s += " (max allowable gap ";
  put_int(s, LoopFlightGap);
  s += ")\r\n\r\n";
  return s;
}

void write_distances(FolderWriter& w, const FlightAnalysis& a, const std::string& version) {
  const bool fai_rule = UseFaiMaxDistanceRules != 0;
  write_distance(
      w, a,
      {"distance_5_point", "Distance over 5 points",
       fai_rule ? "Greatest distance using 5 points (FAI rule)\r\n\r\n"
                : "Greatest distance using 5 points\r\n\r\n",
       to_vector(a.free5_points), to_vector(a.free5_legs), true, a.free5_distance, false, false},
      version);
  write_distance(
      w, a,
      {"distance_4_point", "Distance over 4 points",
       fai_rule ? "Greatest distance using 4 points (FAI rule)\r\n\r\n"
                : "Greatest distance using 4 points\r\n\r\n",
       to_vector(a.free4_points), to_vector(a.free4_legs), true, a.free4_distance, false, false},
      version);
  write_distance(
      w, a,
      {"distance_3_point", "Distance over 3 points", "Greatest distance using 3 points\r\n\r\n",
       to_vector(a.free3_points), to_vector(a.free3_legs), true, a.free3_distance, false, false},
      version);
  write_distance(w, a,
                 {"distance_open",
                  "Open distance",
                  "Greatest distance between any 2 points\r\n\r\n",
                  to_vector(a.free2_points),
                  {a.free2_distance},
                  false,
                  0,
                  false,
                  true},
                 version);
  if (a.out_return_score != 0) {
    write_distance(w, a,
                   {"distance_out_and_return",
                    "Out-and-return distance",
                    gap_heading("Out-and-return distance"),
                    to_vector(a.out_return_points),
                    {a.out_return_leg, a.out_return_closing},
                    true,
                    a.out_return_score,
                    false,
                    false},
                   version);
  } else {
    w.add("\r\n    <!--Out-and-return not computed-->\r\n");
  }
  if (a.triangle_score != 0) {
    std::vector<double> legs = to_vector(a.triangle_legs);
    legs.push_back(a.triangle_closing);
    write_distance(w, a,
                   {"distance_flat_triangle", "Flat triangle", gap_heading("Flat triangle"),
                    to_vector(a.triangle_points), legs, true, a.triangle_score, true, false},
                   version);
  } else {
    w.add("\r\n    <!--Flat triangle not computed-->\r\n");
  }
  // The FAI triangle is always written; without one every row is the first
  // point and every distance 0.
  Discipline fai{"distance_fai_triangle",
                 "FAI triangle",
                 gap_heading("FAI triangle"),
                 std::vector<int32_t>(5, 0),
                 std::vector<double>(4, 0.0),
                 true,
                 0,
                 true,
                 false};
  if (a.fai_triangle_score != 0) {
    fai.points = to_vector(a.fai_triangle_points);
    fai.distances = to_vector(a.fai_triangle_legs);
    fai.distances.push_back(a.fai_triangle_closing);
    fai.sum = a.fai_triangle_score;
  }
  write_distance(w, a, fai, version);
}

// ---- The track Placemark ----

// Writes `items` blank-separated (none after the last), a line break after
// every `per_line`-th item and after the last; every item text enters the
// hash with its trailing blank.
template <class ItemText>
void write_items(FolderWriter& w, Sha1Context& hash, int32_t count, int per_line,
                 ItemText item_text) {
  for (int32_t i = 0; i < count && w.ok(); ++i) {
    std::string item = item_text(i);
    if (i + 1 < count) item.push_back(' ');
    add_hashed(w, hash, item);
    if ((i + 1) % per_line == 0 || i + 1 == count) w.add("\r\n");
  }
}

void write_track(FolderWriter& w, TextBuffer& buffer, const FlightAnalysis& a,
                 const char* instrument, std::string_view salt, const std::string& version) {
  Sha1Context hash;
  sha1_init(hash);
  sha1_update_string(hash, salt);

  w.add("\r\n    <Placemark>\r\n");
  w.add("      <Metadata src=\"Kestrix\" v=\"" + version + "\" type=\"track\">\r\n");
  w.add("        <FsInfo");
  const uint32_t base = a.point_count > 0 ? a.points[0].time.seconds : 0;
  w.add(" time_of_first_point=\"");
  add_hashed(w, hash, iso_text(base, a.times_utc != 0));
  w.add("\"");
  if (a.write_pilot_ids && (a.civl_id >= 0 || a.comp_id >= 0)) {
    std::string ids = "\r\n                ";
    if (a.civl_id >= 0) {
      ids += "civl_pilot_id=\"";
      put_int(ids, a.civl_id);
      ids += "\"";
      if (a.comp_id >= 0) {
        ids += " comp_pilot_id=\"";
        put_int(ids, a.comp_id);
        ids += "\"";
      }
    } else {
      ids += "comp_pilot_id=\"";
      put_int(ids, a.comp_id);
      ids += "\"";
    }
    w.add(ids);
  }
  const std::string instrument_text = instrument_value(instrument);
  if (!instrument_text.empty()) {
    w.add("\r\n                instrument=\"");
    add_hashed(w, hash, instrument_text);
    w.add("\"");
  }
  if (a.download_time != -1) {
    w.add("\r\n                downloaded=\"");
    add_hashed(w, hash, iso_text(static_cast<uint32_t>(a.download_time), true));
    w.add("\"");
  }
  size_t hash_offset = 0;
  bool hash_written = false;
  if (a.signed_) {
    w.add("\r\n                hash=\"");
    hash_offset = w.length();
    hash_written = true;
    w.add(std::string(40, '0'));
    w.add("\"");
  }
  w.add(">\r\n");
  w.add("          <SecondsFromTimeOfFirstPoint>\r\n");
  write_items(w, hash, a.point_count, 25, [&](int32_t i) {
    std::string s;
    put_int(s, static_cast<int64_t>(a.points[i].time.seconds) - static_cast<int64_t>(base));
    return s;
  });
  w.add("          </SecondsFromTimeOfFirstPoint>\r\n");
  if (a.has_pressure_altitude) {
    w.add("          <PressureAltitude>\r\n");
    write_items(w, hash, a.point_count, 25, [&](int32_t i) {
      std::string s;
      put_int(s, a.points[i].altitude_pressure);
      return s;
    });
    w.add("          </PressureAltitude>\r\n");
  }
  w.add("        </FsInfo>\r\n");
  w.add("      </Metadata>\r\n");
  w.add("      <name>Tracklog</name>\r\n");
  w.add("      <LineString>\r\n");
  bool has_altitude = false;
  for (int32_t i = 0; i < a.point_count; ++i) has_altitude |= a.points[i].altitude_gnss != 0;
  w.add(has_altitude ? "        <altitudeMode>absolute</altitudeMode>\r\n"
                     : "        <altitudeMode>clampedToGround</altitudeMode>\r\n");
  w.add("        <coordinates>\r\n");
  write_items(w, hash, a.point_count, 5, [&](int32_t i) { return coordinate_text(a.points[i]); });
  w.add("        </coordinates>\r\n");
  w.add("      </LineString>\r\n");
  w.add("    </Placemark>\r\n");

  sha1_final(hash);
  if (w.ok() && hash_written) {
    std::string digest;
    for (uint32_t word : hash.state) {
      char hex[9];
      for (int k = 7; k >= 0; --k) {
        hex[7 - k] = "0123456789ABCDEF"[(word >> (4 * k)) & 0xF];
      }
      digest.append(hex, 8);
    }
    std::copy(digest.begin(), digest.end(), buffer.data.get() + hash_offset);
  }
}

bool is_sentinel_time(uint32_t seconds) {
  return seconds == 0 || seconds == 2147483647u || seconds == 4294967295u;
}

}  // namespace

// ---- Salt ----

std::string_view kml_builtin_salt_text() {
  return kBuiltinSaltText;
}

bool kml_salt_text_valid(std::string_view stored) {
  return salt_text_ok(stored);
}

std::string kml_salt_from_text(std::string_view stored) {
  std::string salt(stored);
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<char>(salt[i] + i);
  return salt;
}

void kml_build_hash_salt(char* out) {
  std::string stored = settings_text(kKmlHashSaltSetting, kBuiltinSaltText);
  if (!salt_text_ok(stored)) stored = std::string(kBuiltinSaltText);
  const std::string salt = kml_salt_from_text(stored);
  std::copy(salt.begin(), salt.end(), out);
  out[salt.size()] = '\0';
}

// ---- The trip Folder ----

int kml_write_trip_folder(TextBuffer& buffer, FlightAnalysis& analysis, const char* description,
                          const char* instrument) {
  char salt[kKmlHashSaltLength + 1];
  kml_build_hash_salt(salt);
  return kml_write_trip_folder(buffer, analysis, description, instrument, salt);
}

int kml_write_trip_folder(TextBuffer& buffer, FlightAnalysis& analysis, const char* description,
                          const char* instrument, std::string_view salt) {
  // A track without real times (an instrument that sends none) gets times 5 s apart.
  bool sentinel = false;
  for (int32_t i = 0; i < analysis.point_count && !sentinel; ++i) {
    sentinel = is_sentinel_time(analysis.points[i].time.seconds);
  }
  if (sentinel) {
    for (int32_t i = 0; i < analysis.point_count; ++i) {
      analysis.points[i].time.seconds = static_cast<uint32_t>(5 * i);
      analysis.points[i].time.milliseconds = 0;
    }
    analysis.times_utc = 0;
  }

  std::string description_utf8;
  if (!description_text(description, description_utf8)) {
    text_buffer_free(buffer);
    return -2;
  }
  if (!buffer.data) return -1;

  FolderWriter w(buffer);
  const std::string version = version_text();
  w.add("  <Folder>\r\n");
  w.add("    <Metadata src=\"Kestrix\" v=\"" + version + "\" type=\"trip\"/>\r\n");
  w.add("    <open>1</open>\r\n");
  w.add("    <name>Trip</name>\r\n");
  write_statistics(w, analysis, description_utf8);
  write_distances(w, analysis, version);
  write_track(w, buffer, analysis, instrument, salt, version);
  w.add("  </Folder>\r\n");
  return w.ok() ? 0 : -1;
}

std::string kml_logbook_file_name(uint32_t first_time) {
  const SystemTime st = calendar_of(first_time);
  std::string name = date_text(st);
  name.push_back('_');
  put_int(name, st.hour, 2, '0');
  name.push_back('-');
  put_int(name, st.minute, 2, '0');
  return name;
}

int kml_trip_folder_text(FlightAnalysis& analysis, const char* description, const char* instrument,
                         std::string& trip) {
  TextBuffer buffer;
  if (text_buffer_init(buffer, kTripBufferCapacity) != 0) return -3;
  const int folder = kml_write_trip_folder(buffer, analysis, description, instrument);
  if (folder == 0) trip.assign(text_buffer_text(buffer));
  text_buffer_free(buffer);
  return folder;
}

// ---- One track as a file ----

int kml_write_track(WindowHandle owner, OutputFile* file, const TrackPoint* points, int32_t count,
                    int hash, int times_utc, int has_pressure_altitude, const char* instrument) {
  static constexpr const char* kCaption = "Write GoogleEarth file";
  if (points == nullptr || count < 5) {
    msg_error(owner, "Too few track positions", kCaption);
    return -1;
  }
  // The writer may renumber times of a track without them; the caller's
  // track stays as it is.
  std::vector<TrackPoint> copy(points, points + count);
  FlightAnalysis analysis;
  analysis.owner_window = owner;
  analysis.points = copy.data();
  analysis.point_count = count;
  track_statistics_compute(analysis);
  analysis.download_time = -1;
  analysis.signed_ = hash ? 1 : 0;
  analysis.times_utc = times_utc ? 1 : 0;
  analysis.has_pressure_altitude = has_pressure_altitude ? 1 : 0;
  analysis.write_pilot_ids = 0;

  const int optimised = optimiser_run(analysis, OptimiserStatus{}, nullptr);
  if (optimised == -1) {
    msg_error(owner, "Memory allocation error", "Analysing track");
    return -1;
  }
  if (optimised < 0) return -1;

  TextBuffer buffer;
  if (text_buffer_init(buffer, kTripBufferCapacity) != 0) {
    msg_error(owner, "Memory allocation error", kCaption);
    return -1;
  }
  const std::string description = date_text(calendar_of(copy[0].time.seconds));
  const int folder = kml_write_trip_folder(buffer, analysis, description.c_str(), instrument);
  if (folder != 0) {
    msg_error(owner, folder == -2 ? "Wide character conversion error" : "Memory allocation error",
              "Making GoogleEarth track folder");
    text_buffer_free(buffer);
    return -1;
  }

  OutputFile own;
  OutputFile* target = file;
  if (target == nullptr) {
    const std::string base = CommandLine ? CommandLine->file_name : std::string();
    if (file_name_too_long(base)) {
      msg_error(owner, "File name too long", kCaption);
      return -1;
    }
    const bool overwrite = CommandLine && CommandLine->overwrite;
    if (base.empty() || !own.begin(base + ".kml", overwrite)) {
      msg_error(owner,
                !overwrite && errno == EEXIST ? "File already exists" : "File creation error",
                kCaption);
      return -1;
    }
    target = &own;
  }
  const bool written = target->write(kKmlDocumentHead) && target->write(text_buffer_text(buffer)) &&
                       target->write(kKmlDocumentTail) && (target != &own || own.commit());
  text_buffer_free(buffer);
  if (!written) {
    const int error = errno;
    if (target == &own) own.abandon();
    msg_system_error(owner, "File write error", error);
    return -1;
  }
  return 0;
}

}  // namespace kestrix
