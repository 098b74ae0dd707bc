#include "formats/kml_read.h"

#include <cmath>
#include <cstring>

#include "core/geodesy.h"
#include "core/number_format.h"
#include "core/program_state.h"
#include "core/sha1.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "core/xml.h"
#include "formats/kml_trip.h"
#include "formats/track_formats.h"
#include "formats/xml_events.h"

namespace kestrix {

namespace {

constexpr double kRadiansPerDegreeKml = 0.01745329251994;
constexpr double kDegreesPerRadianKml = 57.29577951308;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// [+-]digits[.digits]; false when no digit starts the number.
bool read_number(const char*& p, double& value) {
  const char* start = p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (!is_digit(*p)) {
    p = start;
    return false;
  }
  double v = 0;
  while (is_digit(*p)) v = v * 10 + (*p++ - '0');
  if (*p == '.') {
    ++p;
    double scale = 0.1;
    while (is_digit(*p)) {
      v += (*p++ - '0') * scale;
      scale /= 10;
    }
  }
  value = negative ? -v : v;
  return true;
}

std::string fixed6(double value) {
  return format_fixed(value, 6);
}

}  // namespace

std::string track_time_list_entry(uint32_t seconds) {
  SystemTime st;
  timestamp_to_systemtime(TimeStamp{seconds, 0}, st);
  return format_int(st.year) + "-" + format_int(st.month, 2, true) + "-" +
         format_int(st.day, 2, true) + "   " + format_int(st.hour, 2, true) + ":" +
         format_int(st.minute, 2, true) + ":" + format_int(st.second, 2, true);
}

TrackChoice track_choice_asking(WindowHandle owner) {
  return [owner](const std::vector<std::string>& entries) {
    TrackTimeListRequest request;
    request.owner = owner;
    request.entries = entries;
    return ui_ask(request);
  };
}

int kml_parse_next_int(const char*& cursor, int32_t& value) {
  const char* p = cursor;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  if (!is_digit(*p)) return -1;
  int64_t v = 0;
  while (is_digit(*p)) {
    v = v * 10 + (*p++ - '0');
    if (v > 2147483648LL) return -1;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return -1;
  value = static_cast<int32_t>(v);
  if (*p == '\0') {
    cursor = p;
    return 0;
  }
  cursor = p + 1;
  return 1;
}

int kml_parse_next_coordinate(const char*& cursor, double& latitude, double& longitude,
                              int32_t& altitude) {
  const char* p = cursor;
  while (*p == ' ') ++p;
  double lon, lat, alt = 0;
  if (!read_number(p, lon)) return -1;
  if (std::fabs(lon) >= 180) return -2;
  if (*p != ',') return -3;
  ++p;
  if (!read_number(p, lat)) return -4;
  if (std::fabs(lat) >= 90) return -5;
  if (*p == ',') {
    ++p;
    if (!read_number(p, alt)) return -7;
    if (*p == ',') {
      ++p;
    } else if (*p != ' ' && *p != '\0') {
      return -8;
    }
  } else if (*p != '\0') {
    return -6;
  }
  const double rounded = std::round(alt);
  if (!(std::fabs(rounded) < 1e8)) return -7;
  latitude = lat;
  longitude = lon;
  altitude = static_cast<int32_t>(rounded);
  while (*p == ' ') ++p;
  cursor = p;
  return *p == '\0' ? 0 : 1;
}

// ---- The track reader ----

namespace {

struct TrackTexts {
  std::string fs_info;
  const char* seconds = nullptr;
  const char* pressure = nullptr;
  const char* coordinates = nullptr;
};

// The first tag and the text before it; 0, or -1 with the message.
int read_first_tag(char*& cursor, char*& tag, std::string& error) {
  char* text_before = nullptr;
  const int r = xml_next_tag(cursor, tag, nullptr, &text_before);
  if (r == -1 || tag == nullptr) {
    error = "No tags found";
    return -1;
  }
  if (!xml_text_before_is_bom(text_before)) {
    error = "Unknown BOM before opening tag";
    return -1;
  }
  if (r == -2) {
    error = "End-of-file encountered within a tag";
    return -1;
  }
  return 0;
}

std::string digest_text(const Sha1Context& hash) {
  std::string digest;
  for (uint32_t word : hash.state) {
    for (int k = 7; k >= 0; --k) digest.push_back("0123456789ABCDEF"[(word >> (4 * k)) & 0xF]);
  }
  return digest;
}

}  // namespace

TrackRead kml_parse_track(char* text, const KmlTrackHooks& hooks, std::string_view salt) {
  std::string error;
  auto fail = [&] { return TrackRead::fail(error); };
  // The first tag is read on a copy: an XML declaration is passed over, any
  // other first tag is the first element of the walk.
  std::string head(text);
  char* cursor = head.data();
  char* tag = nullptr;
  if (read_first_tag(cursor, tag, error) != 0) return fail();
  const size_t offset = std::strcmp(tag, "?xml") == 0 ? static_cast<size_t>(cursor - head.data())
                                                      : static_cast<size_t>(tag - 1 - head.data());
  XmlElementWalk walk(text + offset);

  std::vector<TrackTexts> tracks;
  int state = 0;
  int folder_outer = 0;
  int placemark = 0;  // P: the depth after the Placemark opened
  bool placemark_track = false;
  bool slot_filled = false;
  TrackTexts current, slot;

  const int walked = xml_walk_events(walk, error, [&](const XmlEvent& e) -> int {
    const int d = e.depth;
    if (e.kind == XmlEvent::kOpen) {
      switch (state) {
        case 0:
          if (e.name == "Folder") {
            if (static_cast<int>(tracks.size()) >= kKmlMaxTracks) {
              if (hooks.notice) {
                hooks.notice(
                    format_percent_template("Number of tracks limited to %", kKmlMaxTracks));
              }
              return 1;
            }
            folder_outer = d - 1;
            slot_filled = false;
            slot = TrackTexts{};
            state = 1;
          }
          break;
        case 1:
          if (e.name == "Placemark") {
            placemark = d;
            current = TrackTexts{};
            placemark_track = false;
            state = 2;
          }
          break;
        case 2:
          if (e.name == "Metadata" && d == placemark + 1 && e.attributes != nullptr &&
              e.attributes[0] != '\0') {
            std::string type;
            if (xml_attr_string(e.attributes, "type", type, 31) == 0 && type == "track") {
              if (placemark_track) {
                error = "Multiple tracks in one <Placemark> element";
                return -1;
              }
              placemark_track = true;
              state = 3;
            }
          } else if (e.name == "LineString" && d == placemark + 1) {
            state = 10;
          }
          break;
        case 3:
          if (e.name == "FsInfo" && d == placemark + 2) {
            current.fs_info = e.attributes ? e.attributes : "";
            xml_collapse_whitespace(current.fs_info);
            state = 4;
          }
          break;
        case 4:
          if (e.name == "SecondsFromTimeOfFirstPoint" && d == placemark + 3) state = 5;
          if (e.name == "PressureAltitude" && d == placemark + 3) state = 6;
          break;
        case 10:
          if (e.name == "coordinates" && d == placemark + 2) state = 11;
          break;
        default:
          break;
      }
      return 0;
    }
    // A closing tag; `d` is the depth after it.
    const char* body = e.text ? e.text : "";
    switch (state) {
      case 5:
        if (e.name == "SecondsFromTimeOfFirstPoint" && d == placemark + 2) {
          current.seconds = body;
          state = 4;
        }
        break;
      case 6:
        if (e.name == "PressureAltitude" && d == placemark + 2) {
          current.pressure = body;
          state = 4;
        }
        break;
      case 4:
        if (e.name == "FsInfo" && d == placemark + 1) state = 3;
        break;
      case 3:
        if (e.name == "Metadata" && d == placemark) state = 2;
        break;
      case 11:
        if (e.name == "coordinates" && d == placemark + 1) {
          current.coordinates = body;
          state = 10;
        }
        break;
      case 10:
        if (e.name == "LineString" && d == placemark) state = 2;
        break;
      case 2:
        if (e.name == "Placemark" && d == placemark - 1) {
          if (placemark_track) {
            if (slot_filled) {
              error = "Multiple tracks in one <Folder> element";
              return -1;
            }
            slot = current;
            slot_filled = true;
          }
          state = 1;
        }
        break;
      case 1:
        if (e.name == "Folder" && d == folder_outer) {
          if (slot_filled) tracks.push_back(slot);
          state = 0;
        }
        break;
      default:
        break;
    }
    return 0;
  });
  if (walked < 0) return fail();

  if (tracks.empty()) {
    error = "No track log found";
    return fail();
  }
  size_t chosen = 0;
  if (tracks.size() >= 2 && hooks.choose) {
    std::vector<std::string> entries;
    for (const TrackTexts& t : tracks) {
      std::string time;
      int zone = 0;
      if (xml_attr_string(t.fs_info, "time_of_first_point", time, 41) != 0 || time.empty()) {
        entries.push_back("Missing track time");
      } else if (const auto ts = parse_iso8601_time(time, zone)) {
        entries.push_back(track_time_list_entry(ts->seconds));
      } else {
        entries.push_back("Bad track time");
      }
    }
    const int index = hooks.choose(entries);
    if (index < 0 || index >= static_cast<int>(tracks.size())) return TrackRead::cancel();
    chosen = static_cast<size_t>(index);
  }
  const TrackTexts& t = tracks[chosen];
  if (t.fs_info.empty()) {
    error = "No track log information found";
    return fail();
  }
  std::string seconds = t.seconds ? t.seconds : "";
  std::string coordinates = t.coordinates ? t.coordinates : "";
  std::string pressure = t.pressure ? t.pressure : "";
  xml_collapse_whitespace(seconds);
  xml_collapse_whitespace(coordinates);
  xml_collapse_whitespace(pressure);
  if (seconds.empty()) {
    error = "No track log time offsets found";
    return fail();
  }
  if (coordinates.empty()) {
    error = "No track log positions found";
    return fail();
  }

  Sha1Context hash;
  sha1_init(hash);
  sha1_update_string(hash, salt);
  int64_t base = 0;
  int zone = 0;
  std::string attribute;
  if (xml_attr_string(t.fs_info, "time_of_first_point", attribute, 80) == 0 && !attribute.empty()) {
    const auto ts = parse_iso8601_time(attribute, zone);
    if (!ts) {
      error = "Bad time_of_first_point";
      return fail();
    }
    base = ts->seconds;
    sha1_update_string(hash, attribute);
  }
  for (const char* name : {"instrument", "downloaded"}) {
    if (xml_attr_string(t.fs_info, name, attribute, 80) == 0 && !attribute.empty()) {
      sha1_update_string(hash, attribute);
    }
  }
  sha1_update_string(hash, seconds);

  TrackLog list;
  list.reserve(1000);
  const char* p = seconds.c_str();
  for (int r = 1; r == 1;) {
    int32_t offset;
    r = kml_parse_next_int(p, offset);
    const int64_t time = base + offset;
    if (r < 0 || time < 0 || time > kTimeStampLastSecond) {
      error = "Bad <SecondsFromTimeOfFirstPoint> data";
      return fail();
    }
    TrackPoint point;
    point.time.seconds = static_cast<uint32_t>(time);
    point.flags = list.empty() ? uint32_t{TRACK_POINT_SEGMENT_START} : 0u;
    list.push_back(point);
  }
  const size_t n = list.size();

  TrackRead read;
  read.pressure_altitude = t.pressure != nullptr;
  if (t.pressure != nullptr) {
    p = pressure.c_str();
    int r = 1;
    for (size_t i = 0; i < n; ++i) {
      if (r != 1) {
        error = "Bad number of positions in <PressureAltitude>";
        return fail();
      }
      int32_t value;
      r = kml_parse_next_int(p, value);
      if (r < 0) {
        error = "Bad <PressureAltitude> data";
        return fail();
      }
      list[i].altitude_pressure = value;
      sha1_update_string(hash, format_int(value) + (i + 1 < n ? " " : ""));
    }
    if (r != 0) {
      error = "Bad number of positions in <PressureAltitude>";
      return fail();
    }
  }

  p = coordinates.c_str();
  int r = 1;
  for (size_t i = 0; i < n; ++i) {
    if (r != 1) {
      error = "Bad number of positions in <coordinates>";
      return fail();
    }
    double lat, lon;
    int32_t alt;
    r = kml_parse_next_coordinate(p, lat, lon, alt);
    if (r < 0) {
      error = "Bad <coordinates> data";
      return fail();
    }
    sha1_update_string(
        hash, fixed6(lon) + "," + fixed6(lat) + "," + format_int(alt) + (i + 1 < n ? " " : ""));
    GeoRad rad{lat * kRadiansPerDegreeKml, lon * kRadiansPerDegreeKml};
    radians_to_semicircles(rad, list[i].position);
    list[i].altitude_gnss = alt * 10;
  }
  if (r != 0) {
    error = "Bad number of positions in <coordinates>";
    return fail();
  }
  sha1_final(hash);
  std::string stored;
  if (xml_attr_string(t.fs_info, "hash", stored, 80) == 0 && stored == digest_text(hash)) {
    read.signature_state = SIGNATURE_KML_VERIFIED;
    read.times_utc = zone;
  }
  read.records = std::move(list);
  return read;
}

int kml_read_track(WindowHandle owner, char* text, size_t length, TrackLog& points,
                   int32_t& signature_state, int32_t& times_utc, int32_t& has_pressure_altitude,
                   int quiet) {
  text[length] = '\0';
  KmlTrackHooks hooks;
  if (!quiet) {
    hooks.choose = track_choice_asking(owner);
    hooks.notice = [owner](const std::string& notice) {
      msg_error(owner, notice, kParsingTrackLogFile);
    };
  }
  char salt[kKmlHashSaltLength + 1];
  kml_build_hash_salt(salt);
  TrackRead read = kml_parse_track(text, hooks, salt);
  if (read.failed()) {
    if (!quiet && !read.error.empty()) msg_error(owner, read.error, kParsingTrackLogFile);
    return 0;
  }
  has_pressure_altitude = read.pressure_altitude.value_or(false) ? 1 : 0;
  return track_read_show(owner, kParsingTrackLogFile, std::move(read), points, signature_state,
                         times_utc);
}

// ---- Waypoints ----

WaypointRead kml_parse_waypoints(char* text, const WaypointIdQuestion& question) {
  std::string error;
  char* cursor = text;
  char* tag = nullptr;
  if (read_first_tag(cursor, tag, error) != 0) return WaypointRead::fail(error);
  XmlElementWalk walk(cursor);
  WaypointIdConverter ids(question);
  const uint32_t now = timestamp_now().seconds;
  WaypointArray list;
  list.reserve(100);
  bool waypoint_folder = false;
  int number = 0;
  const char* name = nullptr;
  const char* description = nullptr;
  const char* coordinates = nullptr;
  bool cancelled = false;

  auto path_is = [&](std::initializer_list<std::string_view> names) {
    if (walk.depth() < static_cast<int>(names.size())) return false;
    int level = 0;
    for (std::string_view n : names) {
      if (walk.open_name(level++) != n) return false;
    }
    return true;
  };

  const int walked = xml_walk_events(walk, error, [&](const XmlEvent& e) -> int {
    if (e.kind == XmlEvent::kOpen) {
      // The parent's path is checked: an empty element is not on the stack.
      if (e.depth == 3 && e.name == "Folder" && path_is({"kml", "Document"})) {
        waypoint_folder = false;
      } else if (e.depth == 4 && e.name == "Placemark" && path_is({"kml", "Document", "Folder"})) {
        name = description = coordinates = nullptr;
      }
      return 0;
    }
    const char* body = e.text ? e.text : "";
    // `e.depth` is the depth after the close; the open path is that of the parent.
    if (e.depth == 3 && e.name == "name" && path_is({"kml", "Document", "Folder"})) {
      std::string folder_name = body;
      if (folder_name == "Waypoints") waypoint_folder = true;
    } else if (e.depth == 4 && path_is({"kml", "Document", "Folder", "Placemark"})) {
      if (e.name == "name") name = body;
      if (e.name == "description") description = body;
    } else if (e.depth == 5 && e.name == "coordinates" &&
               path_is({"kml", "Document", "Folder", "Placemark", "Point"})) {
      coordinates = body;
    } else if (e.depth == 3 && e.name == "Placemark" && path_is({"kml", "Document", "Folder"}) &&
               waypoint_folder) {
      ++number;
      if (name == nullptr || coordinates == nullptr) {
        error = format_percent_template("Missing tag(s) for waypoint %", number);
        return -1;
      }
      std::string name_text = xml_unescape_text(name);
      std::string coordinate_text = coordinates;
      xml_collapse_whitespace(name_text);
      xml_collapse_whitespace(coordinate_text);
      if (name_text.empty() || coordinate_text.empty()) {
        error = format_percent_template("Missing data for waypoint %", number);
        return -1;
      }
      Waypoint w;
      if (const int taken = ids.take_numbered(name_text, w.id, number, error, cancelled);
          taken <= 0) {
        return taken;
      }
      if (description != nullptr) {
        w.name = waypoint_comment_sanitize(xml_unescape_text(description));
      }
      w.time = now;
      double lat, lon;
      const char* p = coordinate_text.c_str();
      if (kml_parse_next_coordinate(p, lat, lon, w.altitude) < 0) {
        error = "Bad <coordinates> in waypoint " + w.id;
        return -1;
      }
      radians_to_semicircles(GeoRad{lat * kRadiansPerDegreeKml, lon * kRadiansPerDegreeKml},
                             w.position);
      list.push_back(std::move(w));
    }
    return 0;
  });
  if (walked < 0) return cancelled ? WaypointRead::cancel() : WaypointRead::fail(error);
  return WaypointRead::of(std::move(list));
}

std::string kml_waypoint_text(std::span<const Waypoint> waypoints) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  out += "<kml xmlns=\"http://earth.google.com/kml/2.1\">\r\n";
  out += "  <Document>\r\n    <Folder>\r\n      <name>Waypoints</name>\r\n";
  for (const Waypoint& w : waypoints) {
    GeoRad r;
    semicircles_to_radians(w.position, r);
    out += "      <Placemark>\r\n";
    out += "        <name>" + xml_escape_text(w.id) + "</name>\r\n";
    out += "        <description>" + xml_escape_text(w.name) + "</description>\r\n";
    out += "        <Point>\r\n";
    out += "        <coordinates>" + fixed6(r.longitude * kDegreesPerRadianKml) + "," +
           fixed6(r.latitude * kDegreesPerRadianKml) + "," + fixed6(w.altitude) +
           "</coordinates>\r\n";
    out += "        </Point>\r\n      </Placemark>\r\n";
  }
  out += "    </Folder>\r\n  </Document>\r\n</kml>\r\n";
  return out;
}

int kml_write_waypoints(WindowHandle owner, OutputFile& file, std::span<const Waypoint> waypoints) {
  if (!file.write(kml_waypoint_text(waypoints))) {
    msg_error(owner, "File write error", "Save GoogleEarth waypoint file");
    return -1;
  }
  return 0;
}

}  // namespace kestrix
