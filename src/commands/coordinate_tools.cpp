#include "commands/coordinate_tools.h"

#include <cmath>

#include "commands/track_download_commands.h"
#include "core/number_format.h"
#include "core/program_state.h"
#include "core/text_parse.h"
#include "core/ui_bridge.h"

namespace kestrix {

GeoSemi DistanceFrom{700000000, 100000000};
GeoSemi DistanceTo{700000000, 100000000};
bool DistanceUtm = false;
int DistanceFromIndex = 0;
int DistanceToIndex = 0;

namespace {

bool blank(const std::string& text) {
  return text.find_first_not_of(' ') == std::string::npos;
}

// printf's "%012.4f": zeros between the sign and the digits.
std::string zero_padded_metres(double value) {
  std::string text = format_fixed(value, 4);
  const size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() < 12) text.insert(at, 12 - text.size(), '0');
  return text;
}

std::string zone_text(const UtmCoord& c) {
  return format_int(c.zone, 2, true) + c.band;
}

// A geographic position: "" or the fault, with its caption.
std::string read_degrees(const PositionFields& f, const char* lat_caption, const char* lon_caption,
                         GeoRad& r, std::string& caption) {
  caption = lat_caption;
  if (blank(f.first)) return "Missing input";
  if (parse_lat_lon_dms(f.first, 1, r.latitude) != 0) return "Bad latitude input";
  caption = lon_caption;
  if (blank(f.second)) return "Missing input";
  if (parse_lat_lon_dms(f.second, 0, r.longitude) != 0) return "Bad longitude input";
  return "";
}

// A UTM position with the three captions.
std::string read_utm(const PositionFields& f, const char* const captions[3], GeoRad& r,
                     std::string& caption) {
  UtmCoord c;
  int zone = 0;
  char band = 0;
  caption = captions[0];
  if (blank(f.zone)) return "Missing input";
  if (parse_utm_zone(f.zone, zone, band) != 0) return "Bad zone input";
  c.zone = zone;
  c.band = band;
  caption = captions[1];
  if (blank(f.first)) return "Missing input";
  if (parse_decimal_number(f.first, c.easting) != 0) return "Bad input";
  caption = captions[2];
  if (blank(f.second)) return "Missing input";
  if (parse_decimal_number(f.second, c.northing) != 0) return "Bad input";
  geo_utm_inverse(c, r);
  if (!std::isfinite(r.latitude) || !std::isfinite(r.longitude)) return "Bad input";
  return "";
}

}  // namespace

PositionFields position_fields(const GeoSemi& position, bool utm) {
  PositionFields f;
  if (utm) {
    GeoRad r;
    semicircles_to_radians(position, r);
    UtmCoord c;
    geo_utm_forward(r, c);
    f.zone = zone_text(c);
    f.first = format_int(static_cast<long long>(std::floor(c.easting + 0.5)), 7, true);
    f.second = format_int(static_cast<long long>(std::floor(c.northing + 0.5)), 7, true);
  } else {
    GeoPairI32 s;
    semicircles_to_arcsec_hundredths(position, s);
    f.first = format_lat_lon_dms(s.latitude, 1);
    f.second = format_lat_lon_dms(s.longitude, 0);
  }
  return f;
}

void distance_texts(const GeoSemi& from, const GeoSemi& to, std::string& distance,
                    std::string& fai) {
  GeoRad a, b;
  semicircles_to_radians(from, a);
  semicircles_to_radians(to, b);
  double metres = 0;
  distance = geo_distance_vincenty(a, b, metres) == 0 ? format_fixed(metres, 2) : "Error";
  double sphere = 0;
  geo_distance_great_circle(a, b, sphere);
  fai = format_fixed(sphere, 2);
}

DistanceOutcome distance_dialog_calculate(const PositionFields& from, const PositionFields& to,
                                          bool utm, GeoSemi& from_position, GeoSemi& to_position) {
  static const char* const kFromUtm[3] = {"Reading FROM zone", "Reading FROM easting",
                                          "Reading FROM northing"};
  static const char* const kToUtm[3] = {"Reading TO zone", "Reading TO easting",
                                        "Reading TO northing"};
  DistanceOutcome out;
  GeoRad a, b;
  out.fault =
      utm ? read_utm(from, kFromUtm, a, out.caption)
          : read_degrees(from, "Reading FROM latitude", "Reading FROM longitude", a, out.caption);
  if (!out.fault.empty()) return out;
  radians_to_semicircles(a, from_position);
  out.fault = utm ? read_utm(to, kToUtm, b, out.caption)
                  : read_degrees(to, "Reading TO latitude", "Reading TO longitude", b, out.caption);
  if (!out.fault.empty()) return out;
  radians_to_semicircles(b, to_position);
  out.caption.clear();
  distance_texts(from_position, to_position, out.distance, out.fai);
  return out;
}

void cmd_calculate_distance(WindowHandle owner) {
  DistanceDialogRequest request;
  request.owner = owner;
  // Copies: a download may replace either list while the dialog is open.
  request.waypoints = WaypointList;
  if (CurrentViewMode == VIEW_TRACK_LOG && !CurrentTrack.empty()) {
    std::vector<int> rows;
    if (auto& selected = track_command_hooks().selected_track_rows) rows = selected();
    std::vector<GeoSemi> points;
    for (int row : rows) {
      if (row >= 0 && static_cast<size_t>(row) < CurrentTrack.size()) {
        points.push_back(CurrentTrack[static_cast<size_t>(row)].position);
      }
    }
    if (!points.empty()) {
      request.selected_first = points.front();
      request.selected_last = points.back();
    }
  }
  ui_ask(request);
}

std::string format_arcsec_dms(double radians, bool latitude) {
  const char hemisphere = latitude ? (radians < 0 ? 'S' : 'N') : (radians < 0 ? 'W' : 'E');
  const double arcsec = std::fabs(radians) * 206264.8062471;
  long long whole = static_cast<long long>(arcsec);
  long long fraction = static_cast<long long>((arcsec - static_cast<double>(whole)) * 100000 + 0.5);
  if (fraction >= 100000) {
    ++whole;
    fraction -= 100000;
  }
  const long long degrees = whole / 3600;
  const long long minutes = whole / 60 % 60;
  const long long seconds = whole % 60;
  return std::string(1, hemisphere) + " " + format_int(degrees, latitude ? 2 : 3, true) + " " +
         format_int(minutes, 2, true) + " " + format_int(seconds, 2, true) + "." +
         format_int(fraction, 5, true);
}

ConversionOutcome coord_conversion_to_utm(const std::string& zone, const std::string& latitude,
                                          const std::string& longitude) {
  ConversionOutcome out;
  GeoRad r;
  out.fault = read_degrees(PositionFields{"", latitude, longitude}, "Decoding latitude string",
                           "Decoding longitude string", r, out.caption);
  if (!out.fault.empty()) return out;
  UtmCoord c;
  if (!blank(zone)) {
    int z = 0;
    char band = 0;
    if (parse_utm_zone(zone, z, band) != 0) {
      out.fault = "Bad zone input";
      out.caption = "Decoding zone string";
      return out;
    }
    c.zone = z;
  }
  geo_utm_forward(r, c);
  out.caption.clear();
  out.easting = zero_padded_metres(c.easting);
  out.northing = zero_padded_metres(c.northing);
  out.zone = zone_text(c);
  return out;
}

ConversionOutcome coord_conversion_to_degrees(const std::string& zone, const std::string& easting,
                                              const std::string& northing) {
  static const char* const kCaptions[3] = {"Decoding zone string", "Decoding easting string",
                                           "Decoding northing string"};
  ConversionOutcome out;
  GeoRad r;
  out.fault = read_utm(PositionFields{zone, easting, northing}, kCaptions, r, out.caption);
  if (!out.fault.empty()) return out;
  out.caption.clear();
  out.latitude = format_arcsec_dms(r.latitude, true);
  out.longitude = format_arcsec_dms(r.longitude, false);
  return out;
}

void cmd_convert_position(WindowHandle owner) {
  CoordConversionRequest request;
  request.owner = owner;
  ui_ask(request);
}

}  // namespace kestrix
