#include "formats/gpx.h"

#include <cmath>
#include <cstring>

#include "core/geodesy.h"
#include "core/number_format.h"
#include "core/text_parse.h"
#include "core/timebase.h"
#include "core/ui_bridge.h"
#include "core/xml.h"
#include "formats/igc_writer.h"
#include "formats/kml_read.h"
#include "formats/track_formats.h"
#include "formats/xml_events.h"

namespace kestrix {

namespace {

constexpr double kDegreesPerRadianGpx = 57.29577951308;
constexpr double kRadiansPerDegreeGpx = 0.01745329251994;

// The first tag must be the XML declaration, with at most a byte-order mark
// before it. 0, or -1 with the message.
int read_declaration(char*& cursor, std::string& error) {
  char* tag = nullptr;
  char* text_before = nullptr;
  const int r = xml_next_tag(cursor, tag, nullptr, &text_before);
  if (r == -1 || tag == nullptr) {
    error = "No tags found";
    return -1;
  }
  if (std::strcmp(tag, "?xml") != 0) {
    error = "Missing opening tag '<?xml>'";
    return -1;
  }
  if (!xml_text_before_is_bom(text_before)) {
    error = "Unknown BOM before opening tag '<?xml>'";
    return -1;
  }
  return 0;
}

std::string collapsed(const char* text) {
  std::string s = text ? text : "";
  xml_collapse_whitespace(s);
  return s;
}

// The lat and lon attributes as a position; 1 latitude bad, 2 longitude bad.
int read_position(const std::string& attributes, GeoSemi& position) {
  double lat, lon;
  if (xml_attr_double(attributes, "lat", lat) != 0 || !(std::fabs(lat) <= 90)) return 1;
  if (xml_attr_double(attributes, "lon", lon) != 0 || !(std::fabs(lon) <= 180)) return 2;
  radians_to_semicircles(GeoRad{lat * kRadiansPerDegreeGpx, lon * kRadiansPerDegreeGpx}, position);
  return 0;
}

std::string numbered(const char* templ, int number) {
  return format_percent_template(templ, number);
}

}  // namespace

// ---- Tracks ----

TrackRead gpx_parse_track(char* text, const TrackChoice& choose) {
  std::string error;
  char* cursor = text;
  if (read_declaration(cursor, error) != 0) return TrackRead::fail(error);
  XmlElementWalk walk(cursor);
  std::vector<TrackLog> segments;
  TrackLog segment;
  int state = 0;
  std::string attributes;
  const char* ele = nullptr;
  const char* time = nullptr;
  bool have_attributes = false;

  const int walked = xml_walk_events(walk, error, [&](const XmlEvent& e) -> int {
    const int d = e.depth;
    if (e.kind == XmlEvent::kOpen) {
      if (e.name == "gpx" && d == 1 && state == 0) {
        state = 1;
      } else if (e.name == "trk") {
        state = d == 2 && state == 1 ? 2 : 0;
      } else if (e.name == "trkseg") {
        state = d == 3 && state == 2 ? 3 : 0;
        segment.clear();
      } else if (e.name == "trkpt" && d == 4 && state == 3) {
        have_attributes = e.attributes != nullptr;
        attributes = e.attributes ? e.attributes : "";
        ele = time = nullptr;
        state = 4;
      }
      return 0;
    }
    if (state == 4 && (e.name == "ele" || e.name == "time")) {
      (e.name == "ele" ? ele : time) = e.text ? e.text : "";
    } else if (state == 4 && e.name == "trkpt") {
      const int number = static_cast<int>(segment.size()) + 1;
      if (!have_attributes || time == nullptr) {
        error = numbered("Missing tag(s) for position %", number);
        return -1;
      }
      std::string attribute_text = attributes;
      const std::string time_text = collapsed(time);
      if (xml_collapse_whitespace(attribute_text) == 0 || time_text.empty()) {
        error = numbered("Missing data for position %", number);
        return -1;
      }
      TrackPoint point;
      int zone = 0;
      const auto stamp = parse_iso8601_time(time_text, zone);
      if (!stamp) {
        error = numbered("Bad time data for position %", number);
        return -1;
      }
      point.time.seconds = stamp->seconds;
      if (ele != nullptr) {
        double metres;
        if (parse_signed_decimal(collapsed(ele), metres) != 0 || !(std::fabs(metres) < 2e8)) {
          error = numbered("Bad height data for position %", number);
          return -1;
        }
        point.altitude_gnss = static_cast<int32_t>(std::trunc(metres * 10));
      }
      const int position = read_position(attribute_text, point.position);
      if (position != 0) {
        error = numbered(position == 1 ? "Missing/bad latitude data in position %"
                                       : "Missing/bad longitude data in position %",
                         number);
        return -1;
      }
      // The first point of a segment starts it, as with every other source.
      point.flags = segment.empty() ? uint32_t{TRACK_POINT_SEGMENT_START} : 0u;
      segment.push_back(point);
      state = 3;
    } else if (state == 3 && e.name == "trkseg") {
      if (!segment.empty()) {
        if (static_cast<int>(segments.size()) >= kGpxMaxSegments) {
          error = "Too many track segments";
          return -1;
        }
        segments.push_back(std::move(segment));
        segment.clear();
      }
      state = 2;
    } else if (state == 2 && e.name == "trk") {
      state = 1;
    }
    return 0;
  });
  if (walked < 0) return TrackRead::fail(error);
  if (segments.empty()) return TrackRead::fail("No tracks found");
  size_t chosen = 0;
  if (segments.size() >= 2 && choose) {
    std::vector<std::string> entries;
    for (const TrackLog& s : segments) entries.push_back(track_time_list_entry(s[0].time.seconds));
    const int index = choose(entries);
    if (index < 0 || index >= static_cast<int>(segments.size())) return TrackRead::cancel();
    chosen = static_cast<size_t>(index);
  }
  return TrackRead::of(std::move(segments[chosen]));
}

int gpx_read_track(WindowHandle owner, char* text, size_t length, TrackLog& points,
                   int32_t& signature_state, int32_t& times_utc) {
  text[length] = '\0';
  return track_read_show(owner, kParsingTrackLogFile,
                         gpx_parse_track(text, track_choice_asking(owner)), points, signature_state,
                         times_utc);
}

// ---- Waypoints ----

WaypointRead gpx_parse_waypoints(char* text, const WaypointIdQuestion& question) {
  std::string error;
  char* cursor = text;
  if (read_declaration(cursor, error) != 0) return WaypointRead::fail(error);
  XmlElementWalk walk(cursor);
  WaypointIdConverter ids(question);
  const uint32_t now = timestamp_now().seconds;
  WaypointArray list;
  list.reserve(50);
  int state = 0;
  int number = 0;
  std::string attributes;
  const char* texts[6] = {};
  static constexpr std::string_view kChildren[6] = {"ele", "time", "name", "cmt", "desc", "type"};
  bool cancelled = false;

  const int walked = xml_walk_events(walk, error, [&](const XmlEvent& e) -> int {
    if (e.kind == XmlEvent::kOpen) {
      if (e.name == "gpx" && e.depth == 1 && state == 0) {
        state = 1;
      } else if (e.name == "wpt" && e.depth == 2 && state == 1) {
        attributes = e.attributes ? e.attributes : "";
        for (const char*& t : texts) t = nullptr;
        state = 2;
      }
      return 0;
    }
    if (state != 2) return 0;
    for (int i = 0; i < 6; ++i) {
      if (e.name == kChildren[i]) {
        texts[i] = e.text ? e.text : "";
        return 0;
      }
    }
    if (e.name != "wpt") return 0;
    state = 1;
    ++number;
    std::string attribute_text = attributes;
    if (xml_collapse_whitespace(attribute_text) == 0) {
      error = numbered("Missing position data for waypoint %", number);
      return -1;
    }
    const std::string name = xml_unescape_text(collapsed(texts[2]));
    if (name.empty()) {
      error = numbered("Missing name data for waypoint %", number);
      return -1;
    }
    Waypoint w;
    if (const int taken = ids.take_numbered(name, w.id, number, error, cancelled); taken <= 0) {
      return taken;
    }
    if (texts[4] != nullptr) {
      w.name = waypoint_comment_sanitize(xml_unescape_text(texts[4]));
    } else if (texts[3] != nullptr) {
      w.name = waypoint_comment_sanitize(xml_unescape_text(texts[3]));
    }
    std::string type = collapsed(texts[5]);
    for (char& c : type) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (type == "AIRPORT") w.kind = WAYPOINT_AIRFIELD;
    w.time = now;
    if (texts[1] != nullptr) {
      int zone = 0;
      const auto stamp = parse_iso8601_time(collapsed(texts[1]), zone);
      if (!stamp) {
        error = numbered("Bad time data for waypoint %", number);
        return -1;
      }
      w.time = stamp->seconds;
    }
    const std::string ele = collapsed(texts[0]);
    if (!ele.empty()) {
      double metres;
      if (parse_signed_decimal(ele, metres) != 0 || !(std::fabs(metres) < 2e9)) {
        error = numbered("Bad height data for waypoint %", number);
        return -1;
      }
      w.altitude = static_cast<int32_t>(std::round(metres));
    }
    const int position = read_position(attribute_text, w.position);
    if (position != 0) {
      error = numbered(position == 1 ? "Missing/bad latitude data in waypoint %"
                                     : "Missing/bad longitude data in waypoint %",
                       number);
      return -1;
    }
    list.push_back(std::move(w));
    return 0;
  });
  if (walked < 0) return cancelled ? WaypointRead::cancel() : WaypointRead::fail(error);
  return WaypointRead::of(std::move(list));
}

// ---- Writers ----

namespace {

std::string degrees(int32_t semicircles) {
  GeoRad r;
  semicircles_to_radians(GeoSemi{semicircles, 0}, r);
  return format_fixed(r.latitude * kDegreesPerRadianGpx, 6);
}

std::string iso_time(uint32_t seconds, bool zulu) {
  SystemTime st;
  timestamp_to_systemtime(TimeStamp{seconds, 0}, st);
  return format_int(st.year) + "-" + format_int(st.month, 2, true) + "-" +
         format_int(st.day, 2, true) + "T" + format_int(st.hour, 2, true) + ":" +
         format_int(st.minute, 2, true) + ":" + format_int(st.second, 2, true) + (zulu ? "Z" : "");
}

template <class Item>
std::string head(std::span<const Item> items, uint32_t now) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  s += "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"\r\n";
  s += "     creator=\"Kestrix " + format_int(ProgramVersion / 100) + "." +
       format_int(ProgramVersion % 100, 2, true) + "\"\r\n";
  s += "     version=\"1.1\"\r\n";
  s += "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n";
  s += "     xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
       "http://www.topografix.com/GPX/1/1/gpx.xsd\">\r\n";
  s += "  <metadata>\r\n";
  s += "    <link href=\"https://kestrix.invalid/\">\r\n";
  s += "      <text>Kestrix for the Skybook flight-log service</text>\r\n";
  s += "    </link>\r\n";
  s += "    <time>" + iso_time(now, true) + "</time>\r\n";
  if (!items.empty()) {
    int32_t min_lat = items[0].position.latitude, max_lat = min_lat;
    int32_t min_lon = items[0].position.longitude, max_lon = min_lon;
    for (const Item& item : items) {
      min_lat = std::min(min_lat, item.position.latitude);
      max_lat = std::max(max_lat, item.position.latitude);
      min_lon = std::min(min_lon, item.position.longitude);
      max_lon = std::max(max_lon, item.position.longitude);
    }
    s += "    <bounds minlat=\"" + degrees(min_lat) + "\" minlon=\"" + degrees(min_lon) +
         "\" maxlat=\"" + degrees(max_lat) + "\" maxlon=\"" + degrees(max_lon) + "\"/>\r\n";
  }
  s += "  </metadata>\r\n";
  return s;
}

}  // namespace

std::string gpx_track_text(std::span<const TrackPoint> points, uint32_t now) {
  std::string s = head(points, now);
  s += "  <trk>\r\n    <name>Track 001</name>\r\n    <trkseg>\r\n";
  for (const TrackPoint& p : points) {
    s += "      <trkpt lat=\"" + degrees(p.position.latitude) + "\" lon=\"" +
         degrees(p.position.longitude) + "\">\r\n";
    s += "        <ele>" + format_fixed(p.altitude_gnss * 0.1, 1) + "</ele>\r\n";
    s += "        <time>" + iso_time(p.time.seconds, true) + "</time>\r\n";
    s += "      </trkpt>\r\n";
  }
  s += "    </trkseg>\r\n  </trk>\r\n</gpx>\r\n";
  return s;
}

std::string gpx_waypoint_text(std::span<const Waypoint> waypoints, uint32_t now) {
  std::string s = head(waypoints, now);
  for (const Waypoint& w : waypoints) {
    s += "  <wpt lat=\"" + degrees(w.position.latitude) + "\" lon=\"" +
         degrees(w.position.longitude) + "\">\r\n";
    s += "    <ele>" + format_fixed(w.altitude, 1) + "</ele>\r\n";
    s += "    <time>" + iso_time(w.time, false) + "</time>\r\n";
    s += "    <name>" + xml_escape_text(w.id) + "</name>\r\n";
    s += "    <cmt>" + xml_escape_text(w.name) + "</cmt>\r\n";
    s += "    <desc>" + xml_escape_text(w.name) + "</desc>\r\n";
    s += "    <sym>Dot</sym>\r\n";
    if (w.kind == WAYPOINT_AIRFIELD) s += "    <type>Airport</type>\r\n";
    s += "  </wpt>\r\n";
  }
  s += "</gpx>\r\n";
  return s;
}

int gpx_write_track(WindowHandle owner, OutputFile& file, std::span<const TrackPoint> points) {
  if (!file.write(gpx_track_text(points, timestamp_now().seconds))) {
    msg_error(owner, "File write error", "Save GPX track log file");
    return -1;
  }
  return 0;
}

int gpx_write_waypoints(WindowHandle owner, OutputFile& file, std::span<const Waypoint> waypoints) {
  if (!file.write(gpx_waypoint_text(waypoints, timestamp_now().seconds))) {
    msg_error(owner, "File write error", "Save GPX waypoint file");
    return -1;
  }
  return 0;
}

}  // namespace kestrix
