#include "drivers/brauniger/brauniger_ctr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "core/encoding.h"
#include "core/text_parse.h"
#include "drivers/brauniger/brauniger_protocol.h"

namespace kestrix {
namespace {

enum class CoordinateError { kNone, kTooLarge, kNoPoint, kTrailing };

// DDMM.mmm (DDDMM.mmm): the integer part below `limit`, the '.' required,
// nothing after the fraction. Degrees + minutes / 60.
CoordinateError parse_coordinate(std::string_view text, int64_t limit, double& degrees) {
  size_t i = 0;
  int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    if (value >= limit) return CoordinateError::kTooLarge;
    ++i;
  }
  if (i == text.size() || text[i] != '.') return CoordinateError::kNoPoint;
  ++i;
  double fraction = 0, factor = 0.1;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    fraction += (text[i] - '0') * factor;
    factor /= 10;
    ++i;
  }
  if (i != text.size()) return CoordinateError::kTrailing;
  degrees = static_cast<double>(value / 100) + (static_cast<double>(value % 100) + fraction) / 60.0;
  return CoordinateError::kNone;
}

// A coordinate field as the parser's code: 0, or `too_large` (also beyond
// `max_degrees`, as 89 degrees and more than 60 minutes), then one less for
// a missing '.', two less for characters after the fraction.
int read_coordinate(std::string_view text, int64_t limit, double max_degrees, int too_large,
                    double& degrees) {
  switch (parse_coordinate(text, limit, degrees)) {
    case CoordinateError::kTooLarge:
      return too_large;
    case CoordinateError::kNoPoint:
      return too_large - 1;
    case CoordinateError::kTrailing:
      return too_large - 2;
    case CoordinateError::kNone:
      break;
  }
  return degrees > max_degrees ? too_large : 0;
}

// The value up to the next comma of `text` (or all of it).
std::string_view field_of(std::string_view text) {
  return text.substr(0, text.find(','));
}

std::string sentence_of(const char* body) {
  return brauniger_sentence(body);
}

// Thousandths of arc minutes as DDMM.mmm (DDDMM.mmm) with the hemisphere.
struct CtrCoordinate {
  int degrees;
  int minutes;
  int thousandths;
  char hemisphere;
};

CtrCoordinate ctr_coordinate(double degrees, bool latitude) {
  bool negative = false;
  const int64_t value = brauniger_ctr_thousandths(degrees, negative);
  CtrCoordinate c;
  c.degrees = static_cast<int>(value / 60000);
  c.minutes = static_cast<int>(value / 1000 % 60);
  c.thousandths = static_cast<int>(value % 1000);
  c.hemisphere = latitude ? (negative ? 'S' : 'N') : (negative ? 'W' : 'E');
  return c;
}

}  // namespace

// ---- Sentence assembly ----------------------------------------------------------------

int brauniger_sentence_byte(BraunigerSentenceParser& p, uint8_t byte) {
  if (byte == '$' && p.state <= 1) {
    p.state = 1;
    p.sentence.assign(1, '$');
    p.xor_sum = 0;
    p.end.reset();
    return 1;
  }
  switch (p.state) {
    case 0:
      return 1;
    case 1:
      if (byte == '*') {
        p.state = 2;
        return 1;
      }
      if (p.sentence.size() >= kBraunigerCtrSentenceLimit) {
        p.state = 0;
        return -1;
      }
      p.sentence.push_back(static_cast<char>(byte));
      p.xor_sum ^= byte;
      return 1;
    default: {
      const BraunigerSentenceEnd::Result r = p.end.feed(byte, p.xor_sum);
      if (r != BraunigerSentenceEnd::kMore) p.state = 0;
      return r;
    }
  }
}

// ---- Download parser ------------------------------------------------------------------------

std::optional<std::string_view> brauniger_next_field(std::string_view text,
                                                     std::string_view* field) {
  const size_t comma = text.find(',');
  if (field != nullptr) *field = text.substr(0, comma);
  if (comma == std::string_view::npos) return std::nullopt;
  return text.substr(comma + 1);
}

int brauniger_parse_ctr_sentence(BraunigerCtrDownload& d, std::string_view sentence) {
  d.started_first = false;
  d.completed_airspace = false;
  std::string_view identifier;
  const auto rest = brauniger_next_field(sentence, &identifier);
  if (!rest) return -1;
  if (d.line_state == 0 && identifier == "$PBRANS") return field_of(*rest) == "1" ? 0 : -2;
  if (identifier != "$PBRCTR") return -3;

  std::string_view count_text, index_text;
  const auto after_count = brauniger_next_field(*rest, &count_text);
  int32_t line_count = 0, index = 0;
  if (count_text.empty()) return -4;
  if (parse_unsigned_int(count_text, line_count) != 0) return -5;
  if (!after_count) return -6;
  const auto after_index = brauniger_next_field(*after_count, &index_text);
  if (index_text.empty()) return -6;
  if (parse_unsigned_int(index_text, index) != 0) return -7;

  if (d.line_state == 0) {
    if (line_count < 3) return -8;
    if (index != 0) return -9;
    std::string_view name, distance_text;
    const auto after_name = after_index ? brauniger_next_field(*after_index, &name) : std::nullopt;
    if (!after_name) return -10;
    brauniger_next_field(*after_name, &distance_text);
    if (distance_text.empty()) return -10;
    int32_t distance = 0;
    if (parse_unsigned_int(distance_text, distance) != 0) return -11;
    AirspaceRecord airspace;
    airspace.name = brauniger_instrument_text(name, kAirspaceNameLength);
    airspace.name_length = static_cast<int32_t>(utf8_character_count(airspace.name));
    airspace.warning_distance = distance;
    try {
      d.airspaces.push_back(std::move(airspace));
    } catch (const std::bad_alloc&) {
      return -12;
    }
    d.started_first = d.airspaces.size() == 1;
    d.line_count = line_count;
    d.next_index = 1;
    d.line_state = 1;
    return 1;
  }

  AirspaceRecord& airspace = d.airspaces.back();
  if (d.line_state == 1) {
    if (index != d.next_index) return -13;
    airspace.floor_text = after_index ? brauniger_instrument_text(field_of(*after_index), 50) : "";
    d.next_index = 2;
    d.line_state = 2;
    return 1;
  }

  // An outline line: kind, latitude, N/S, longitude, E/W, and a radius (C)
  // or a direction (T, Z).
  if (index != d.next_index) return -14;
  std::string_view kind_text, lat_text, ns_text, lon_text, ew_text, last_text;
  const auto after_kind =
      after_index ? brauniger_next_field(*after_index, &kind_text) : std::nullopt;
  if (!after_kind) return -15;
  if (kind_text.size() != 1 ||
      std::string_view("PXCTZ").find(kind_text[0]) == std::string_view::npos) {
    return -16;
  }
  const char kind = kind_text[0];
  const auto after_lat = brauniger_next_field(*after_kind, &lat_text);
  if (!after_lat) return -17;
  double latitude = 0, longitude = 0;
  if (const int code = read_coordinate(lat_text, 9000, 90.0, -18, latitude)) return code;
  const auto after_ns = brauniger_next_field(*after_lat, &ns_text);
  if (!after_ns) return -21;
  if (ns_text != "N" && ns_text != "S") return -22;
  const auto after_lon = brauniger_next_field(*after_ns, &lon_text);
  if (!after_lon) return -23;
  if (const int code = read_coordinate(lon_text, 18000, 180.0, -24, longitude)) return code;
  int32_t radius = 0;
  char direction = 0;
  if (kind == 'C' || kind == 'T' || kind == 'Z') {
    const auto after_ew = brauniger_next_field(*after_lon, &ew_text);
    if (!after_ew) return kind == 'C' ? -27 : -29;
    last_text = field_of(*after_ew);
    if (kind == 'C') {
      if (last_text.empty() || parse_unsigned_int(last_text, radius) != 0) return -28;
    } else {
      if (last_text != "+" && last_text != "-") return -30;
      direction = last_text[0];
    }
  } else {
    ew_text = field_of(*after_lon);
  }
  if (ew_text != "E" && ew_text != "W") return -31;
  if (ns_text == "S") latitude = -latitude;
  if (ew_text == "W") longitude = -longitude;
  if (longitude == 180.0) longitude = -180.0;

  const bool last_line = index == d.line_count - 1;
  try {
    switch (d.line_state) {
      case 2:
        if (kind == 'P') {
          AirspaceElement point;
          point.kind = ELEMENT_POINT;
          point.latitude = latitude;
          point.longitude = longitude;
          airspace.elements.push_back(point);
        } else if (kind == 'C') {
          if (index != 2) return -34;
          if (d.line_count != 3) return -35;
          AirspaceElement circle;
          circle.kind = ELEMENT_CIRCLE;
          circle.latitude = latitude;
          circle.longitude = longitude;
          circle.radius = radius;
          airspace.elements.push_back(circle);
        } else if (kind == 'X') {
          if (last_line) return -37;
          AirspaceElement arc;
          arc.kind = ELEMENT_ARC_TWO_POINTS;
          arc.latitude = latitude;
          arc.longitude = longitude;
          airspace.elements.push_back(arc);
          d.line_state = 3;
        } else {
          return -38;
        }
        break;
      case 3:
        if (kind != 'T') return -40;
        if (last_line) return -39;
        airspace.elements.back().arc_start_latitude = latitude;
        airspace.elements.back().arc_start_longitude = longitude;
        d.line_state = 4;
        break;
      default:
        if (kind != 'Z') return -41;
        airspace.elements.back().arc_end_latitude = latitude;
        airspace.elements.back().arc_end_longitude = longitude;
        airspace.elements.back().direction = direction;
        d.line_state = 2;
        break;
    }
  } catch (const std::bad_alloc&) {
    return kind == 'P' ? -32 : kind == 'C' ? -33 : -36;
  }
  ++d.next_index;
  if (last_line) {
    ++d.count;
    d.completed_airspace = true;
    d.line_state = 0;
  }
  return 1;
}

// ---- Upload lines ---------------------------------------------------------------------------

int brauniger_ctr_line_count(const AirspaceRecord& airspace) {
  int lines = 2;
  for (const AirspaceElement& e : airspace.elements) {
    if (e.kind == ELEMENT_POINT || e.kind == ELEMENT_CIRCLE) lines += 1;
    if (e.kind == ELEMENT_ARC_TWO_POINTS || e.kind == ELEMENT_ARC_BEARINGS) lines += 3;
  }
  return lines;
}

int64_t brauniger_ctr_thousandths(double degrees, bool& negative) {
  negative = degrees < 0;
  return std::llround(std::fabs(degrees) * 60000.0);
}

std::string brauniger_format_ctr_name(int line_count, int line_index,
                                      const AirspaceRecord& airspace) {
  const std::string name = brauniger_padded_field(
      airspace.upload_name.empty() ? airspace.name : airspace.upload_name, 17);
  char body[96];
  std::snprintf(body, sizeof body, "PBRCTRW,%03d,%03d,%s,%04d", line_count, line_index,
                name.c_str(), std::clamp(airspace.warning_distance, 0, 9999));
  return sentence_of(body);
}

std::string brauniger_format_ctr_remark(int line_count, int line_index,
                                        const AirspaceRecord& airspace) {
  const std::string remark = brauniger_padded_field(airspace.floor_text, 17);
  char body[96];
  std::snprintf(body, sizeof body, "PBRCTRW,%03d,%03d,%s", line_count, line_index, remark.c_str());
  return sentence_of(body);
}

std::string brauniger_format_ctr_point(int line_count, int line_index, double latitude,
                                       double longitude, char kind) {
  const CtrCoordinate lat = ctr_coordinate(latitude, true);
  const CtrCoordinate lon = ctr_coordinate(longitude, false);
  char body[96];
  std::snprintf(body, sizeof body, "PBRCTRW,%03d,%03d,%c,%02d%02d.%03d,%c,%03d%02d.%03d,%c",
                line_count, line_index, kind, lat.degrees, lat.minutes, lat.thousandths,
                lat.hemisphere, lon.degrees, lon.minutes, lon.thousandths, lon.hemisphere);
  return sentence_of(body);
}

std::string brauniger_format_ctr_circle(int line_count, int line_index,
                                        const AirspaceElement& circle) {
  const CtrCoordinate lat = ctr_coordinate(circle.latitude, true);
  const CtrCoordinate lon = ctr_coordinate(circle.longitude, false);
  char body[96];
  std::snprintf(body, sizeof body, "PBRCTRW,%03d,%03d,C,%02d%02d.%03d,%c,%03d%02d.%03d,%c,%05d",
                line_count, line_index, lat.degrees, lat.minutes, lat.thousandths, lat.hemisphere,
                lon.degrees, lon.minutes, lon.thousandths, lon.hemisphere,
                std::clamp(circle.radius, 0, 99999));
  return sentence_of(body);
}

std::string brauniger_format_ctr_arc_point(int line_count, int line_index, double latitude,
                                           double longitude, char kind, char direction) {
  const CtrCoordinate lat = ctr_coordinate(latitude, true);
  const CtrCoordinate lon = ctr_coordinate(longitude, false);
  char body[96];
  std::snprintf(body, sizeof body, "PBRCTRW,%03d,%03d,%c,%02d%02d.%03d,%c,%03d%02d.%03d,%c,%c",
                line_count, line_index, kind, lat.degrees, lat.minutes, lat.thousandths,
                lat.hemisphere, lon.degrees, lon.minutes, lon.thousandths, lon.hemisphere,
                direction == '-' ? '-' : '+');
  return sentence_of(body);
}

bool brauniger_ctr_arc_point(double centre_latitude, double centre_longitude, double distance,
                             double bearing, double& latitude, double& longitude) {
  constexpr double kDegree = kPi / 180.0;
  const GeoRad point = geo_destination_vincenty(
      GeoRad{centre_latitude * kDegree, centre_longitude * kDegree}, bearing * kDegree, distance);
  if (!std::isfinite(point.latitude) || !std::isfinite(point.longitude)) return false;
  latitude = point.latitude / kDegree;
  longitude = point.longitude / kDegree;
  return true;
}

// ---- Acknowledgement ------------------------------------------------------------------------

int brauniger_ctr_ack_byte(BraunigerAckParser& p, uint8_t byte) {
  static constexpr std::string_view kPrefix = "$PBRANS,";
  switch (p.state) {
    case 0:
      if (byte == '$') {
        p = BraunigerAckParser{};
        p.state = 1;
        p.prefix_position = 1;
      }
      return 1;
    case 1:
      if (byte != kPrefix[p.prefix_position]) {
        p.state = 0;
        return -1;
      }
      p.xor_sum ^= byte;
      if (++p.prefix_position == kPrefix.size()) p.state = 2;
      return 1;
    case 2:
      p.status = static_cast<char>(byte);
      if (byte == '*') {
        p.state = 4;
      } else {
        p.xor_sum ^= byte;
        p.state = 3;
      }
      return 1;
    case 3:
      if (byte == '*') {
        p.state = 4;
      } else {
        p.xor_sum ^= byte;
      }
      return 1;
    default: {
      const BraunigerSentenceEnd::Result r = p.end.feed(byte, p.xor_sum);
      if (r != BraunigerSentenceEnd::kMore) p.state = 0;
      return r;
    }
  }
}

const char* brauniger_ctr_ack_text(char status) {
  switch (status) {
    case '2':
      return "Plausibility error";
    case '3':
      return "No further memory";
    case '4':
      return "No more writing allowed";
    case '5':
      return "NMEA syntax error";
    default:
      return "Unknown ack. status";
  }
}

}  // namespace kestrix
