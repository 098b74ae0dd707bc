#include "drivers/garmin/garmin_types.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/encoding.h"
#include "core/text_parse.h"

namespace kestrix {

// ---- Little-endian access ------------------------------------------------------

uint16_t garmin_u16(const GarminPacket& packet, size_t offset) {
  if (offset + 2 > packet.data.size()) return 0;
  return static_cast<uint16_t>(packet.data[offset] | (packet.data[offset + 1] << 8));
}

uint32_t garmin_u32(const GarminPacket& packet, size_t offset) {
  if (offset + 4 > packet.data.size()) return 0;
  return static_cast<uint32_t>(packet.data[offset]) |
         (static_cast<uint32_t>(packet.data[offset + 1]) << 8) |
         (static_cast<uint32_t>(packet.data[offset + 2]) << 16) |
         (static_cast<uint32_t>(packet.data[offset + 3]) << 24);
}

void garmin_put_u16(GarminPacket& packet, size_t offset, uint16_t value) {
  if (offset + 2 > packet.data.size()) return;
  packet.data[offset] = static_cast<uint8_t>(value);
  packet.data[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void garmin_put_u32(GarminPacket& packet, size_t offset, uint32_t value) {
  if (offset + 4 > packet.data.size()) return;
  for (int i = 0; i < 4; ++i) packet.data[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

namespace {

// The bytes of a packet really held: a size beyond the data area (a USB
// packet may claim one) counts as the whole area and no more.
uint32_t held(const GarminPacket& packet) {
  return std::min<uint32_t>(packet.size, static_cast<uint32_t>(packet.data.size()));
}

int32_t get_i32(const GarminPacket& packet, size_t offset) {
  return static_cast<int32_t>(garmin_u32(packet, offset));
}

int16_t get_i16(const GarminPacket& packet, size_t offset) {
  return static_cast<int16_t>(garmin_u16(packet, offset));
}

float get_float(const GarminPacket& packet, size_t offset) {
  uint32_t bits = garmin_u32(packet, offset);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void put_float(GarminPacket& packet, size_t offset, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  garmin_put_u32(packet, offset, bits);
}

void put_position(GarminPacket& packet, size_t offset, const GeoSemi& position) {
  garmin_put_u32(packet, offset, static_cast<uint32_t>(position.latitude));
  garmin_put_u32(packet, offset + 4, static_cast<uint32_t>(position.longitude));
}

GeoSemi get_position(const GarminPacket& packet, size_t offset) {
  return GeoSemi{get_i32(packet, offset), get_i32(packet, offset + 4)};
}

}  // namespace

// ---- The built-in table ------------------------------------------------------------

namespace {

constexpr GarminProductEntry row(uint16_t id, uint16_t min, uint16_t max, uint16_t waypoint_type,
                                 bool track) {
  GarminProductEntry e{};
  e.product_id = id;
  e.software_version_low = min;
  e.software_version_high = max;
  e.link = 1;
  e.command = 10;
  e.waypoint = 100;
  e.waypoint_data = waypoint_type;
  if (track) {
    e.track = 300;
    e.track_data = 300;
  }
  return e;
}

constexpr uint16_t kOpen = 65535;

}  // namespace

// Units that answer Product_Rqst without a Protocol_Array.
const GarminProductEntry GarminProductTable[] = {
    row(7, 0, kOpen, 100, false),   row(13, 0, kOpen, 100, true),   row(14, 0, kOpen, 100, false),
    row(15, 0, kOpen, 151, false),  row(18, 0, kOpen, 100, true),   row(22, 0, kOpen, 152, true),
    row(23, 0, kOpen, 100, true),   row(24, 0, kOpen, 100, true),   row(25, 0, kOpen, 100, true),
    row(29, 400, kOpen, 102, true), row(29, 0, 399, 101, true),     row(31, 0, kOpen, 100, true),
    row(35, 0, kOpen, 100, true),   row(36, 300, kOpen, 152, true), row(36, 0, 299, 152, true),
    row(39, 0, kOpen, 151, true),   row(41, 0, kOpen, 100, true),   row(42, 0, kOpen, 100, true),
    row(44, 0, kOpen, 101, true),   row(45, 0, kOpen, 152, true),   row(47, 0, kOpen, 100, true),
    row(48, 0, kOpen, 154, true),   row(49, 0, kOpen, 102, true),   row(50, 0, kOpen, 152, true),
    row(53, 0, kOpen, 152, true),   row(55, 0, kOpen, 100, true),   row(56, 0, kOpen, 100, true),
    row(59, 0, kOpen, 100, true),   row(61, 0, kOpen, 100, true),   row(62, 0, kOpen, 100, true),
    row(71, 0, kOpen, 155, true),   row(72, 0, kOpen, 104, true),   row(73, 0, kOpen, 103, true),
    row(74, 0, kOpen, 100, true),   row(76, 0, kOpen, 102, true),   row(77, 361, kOpen, 103, true),
    row(77, 350, 360, 103, true),   row(77, 301, 349, 103, true),   row(77, 0, 300, 100, true),
    row(87, 0, kOpen, 103, true),   row(88, 0, kOpen, 102, true),   row(95, 0, kOpen, 103, true),
    row(96, 0, kOpen, 103, true),   row(97, 0, kOpen, 103, true),   row(100, 0, kOpen, 103, true),
    row(105, 0, kOpen, 103, true),  row(106, 0, kOpen, 103, true),  row(112, 0, kOpen, 152, true),
    GarminProductEntry{},
};

const GarminProductEntry* garmin_product_lookup(uint16_t product_id, uint16_t software_version) {
  for (const GarminProductEntry* e = GarminProductTable; e->product_id != 0; ++e) {
    if (e->product_id == product_id && software_version >= e->software_version_low &&
        software_version <= e->software_version_high) {
      return e;
    }
  }
  return nullptr;
}

// ---- Sizes and known types ------------------------------------------------------------

uint32_t garmin_track_data_size(uint16_t type) {
  switch (type) {
    case 300:
      return 13;
    case 301:
      return 21;
    case 302:
      return 25;
    case 303:
      return 17;
    case 304:
      return 23;
    default:
      return 0;
  }
}

uint32_t garmin_waypoint_data_size(uint16_t type) {
  switch (type) {
    case 100:
      return 58;
    case 101:
      return 63;
    case 102:
      return 64;
    case 103:
      return 60;
    case 104:
      return 65;
    case 107:
      return 65;
    case 108:
      return 48;
    case 109:
      return 52;
    case 110:
      return 62;
    case 150:
      return 115;
    case 151:
      return 124;
    case 152:
      return 124;
    case 154:
      return 126;
    case 155:
      return 127;
    default:
      return 0;
  }
}

bool garmin_waypoint_type_known(uint16_t type) {
  return garmin_waypoint_data_size(type) != 0;
}

// ---- Protocol array -----------------------------------------------------------------------

int garmin_parse_protocol_array(GarminWork& work, uint32_t record_count) {
  GarminProtocols& p = work.protocols;
  const GarminPacket& packet = work.receive;
  record_count = std::min<uint32_t>(record_count, held(packet) / 3);
  // Which 'A' the following 'D' records belong to.
  enum class Owner { kNone, kWaypoint, kRoute, kTrack, kProximity, kAlmanac };
  Owner owner = Owner::kNone;
  for (uint32_t i = 0; i < record_count; ++i) {
    const char tag = static_cast<char>(packet.data[i * 3]);
    const uint16_t value = garmin_u16(packet, i * 3 + 1);
    switch (tag) {
      case 'P':
        p.physical = value;
        owner = Owner::kNone;
        break;
      case 'L':
        p.link = value;
        owner = Owner::kNone;
        break;
      case 'T':
        p.t_value = value;
        owner = Owner::kNone;
        break;
      case 'A':
        owner = Owner::kNone;
        if (value == 10 || value == 11) {
          p.command = value;
        } else if (value == 100) {
          p.waypoint = value;
          owner = Owner::kWaypoint;
        } else if (value == 200 || value == 201) {
          p.route = value;
          owner = Owner::kRoute;
        } else if (value >= 300 && value <= 302) {
          p.track = value;
          owner = Owner::kTrack;
        } else if (value == 400) {
          p.proximity = value;
          owner = Owner::kProximity;
        } else if (value == 500) {
          p.almanac = value;
          owner = Owner::kAlmanac;
        }
        break;
      case 'D':
        switch (owner) {
          case Owner::kNone:
            break;
          case Owner::kWaypoint:
            if (garmin_waypoint_type_known(value)) p.waypoint_data = value;
            break;
          case Owner::kRoute:
            if (garmin_waypoint_type_known(value)) {
              p.route_waypoint = value;
            } else if (value >= 200 && value <= 202) {
              p.route_header = value;
            } else if (value == 210) {
              p.route_link = value;
            }
            break;
          case Owner::kTrack:
            if (value >= 300 && value <= 304) {
              p.track_data = value;
            } else if (value >= 310 && value <= 312) {
              p.track_header = value;
            }
            break;
          case Owner::kProximity:
            if (value == 400 || value == 403 || value == 450) p.proximity_data = value;
            break;
          case Owner::kAlmanac:
            if (value == 500 || value == 501 || value == 550 || value == 551) {
              p.almanac_data = value;
            }
            break;
        }
        break;
      default:
        return -1;
    }
  }
  return 0;
}

int garmin_check_protocols(const GarminWork& work, std::string& error) {
  const GarminProtocols& p = work.protocols;
  if (p.link != 1) {
    error = "E180 Unsupported link protocol";
    return -1;
  }
  if (p.command != 10) {
    error = "E181 Unsupported device command protocol";
    return -1;
  }
  if (p.waypoint == 100) {
    if (!garmin_waypoint_type_known(p.waypoint_data)) {
      error = "E183 Unsupported waypoint data type";
      return -1;
    }
  } else if (p.waypoint != 0) {
    error = "E182 Unsupported waypoint transfer protocol";
    return -1;
  }
  if (p.track != 0) {
    if (p.track < 300 || p.track > 302 || garmin_track_data_size(p.track_data) == 0) {
      error = "E185 Unsupported track log data type";
      return -1;
    }
  }
  return 0;
}

// ---- Track points ---------------------------------------------------------------------------

namespace {

// 1.0e25 is the unit's "unknown"; anything above 1e10 (and any non-finite
// value) counts as absent, for an altitude and for a depth alike.
bool track_value_known(float value) {
  return std::isfinite(value) && value <= 1e10f;
}

int32_t track_altitude_dm(float metres) {
  if (!track_value_known(metres)) return 0;
  return altitude_dm_from_metres(metres).value_or(0);
}

}  // namespace

int garmin_decode_track_point(const GarminWork& work, TrackPoint& out) {
  const GarminPacket& packet = work.receive;
  const uint16_t type = work.protocols.track_data;
  const uint32_t need = garmin_track_data_size(type);
  if (need == 0) return -2;
  if (packet.size < need) return type == 300 ? -1 : -2;
  TrackPoint point;
  point.position = get_position(packet, 0);
  uint32_t time = garmin_u32(packet, 8);
  if (time == 0xFFFFFFFFu || time == 0x7FFFFFFFu) time = 0;
  point.time.seconds = time;
  point.time.milliseconds = 0;
  auto depth = [&](size_t offset) {
    const float value = get_float(packet, offset);
    return track_value_known(value) ? value : 0.0f;
  };
  switch (type) {
    case 300:
      point.flags = packet.data[12] != 0 ? static_cast<uint32_t>(TRACK_POINT_SEGMENT_START) : 0u;
      break;
    case 301:
      point.altitude_gnss = track_altitude_dm(get_float(packet, 12));
      point.depth = depth(16);
      point.flags = packet.data[20] != 0 ? static_cast<uint32_t>(TRACK_POINT_SEGMENT_START) : 0u;
      break;
    case 302:
      point.altitude_gnss = track_altitude_dm(get_float(packet, 12));
      point.depth = depth(16);
      point.flags = packet.data[24] != 0 ? static_cast<uint32_t>(TRACK_POINT_SEGMENT_START) : 0u;
      break;
    case 303:
    case 304:
      point.altitude_gnss = track_altitude_dm(get_float(packet, 12));
      break;
  }
  point.altitude_pressure = 0;
  out = point;
  return 0;
}

// ---- Waypoints: decoding ------------------------------------------------------------------

namespace {

constexpr uint16_t kSymbolAirfield = 16384;

// A text field as the unit sent it: lower case upper-cased, ended after its
// last character that is not a blank (the first is kept in any case); a
// NUL ends it. Bytes that are not UTF-8 are read as Windows-1252.
std::string unit_text(const GarminPacket& packet, size_t offset, size_t length) {
  const size_t end = std::min<size_t>(offset + length, held(packet));
  if (offset >= end) return {};
  std::string raw(reinterpret_cast<const char*>(packet.data.data() + offset), end - offset);
  const size_t nul = raw.find('\0');
  if (nul != std::string::npos) raw.resize(nul);
  for (char& c : raw) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  size_t keep = raw.size();
  while (keep > 1 && raw[keep - 1] == ' ') --keep;
  raw.resize(keep);
  return file_text_to_utf8(raw);
}

// The length of the NUL-terminated text at `offset`, bounded by the packet.
size_t text_length(const GarminPacket& packet, size_t offset) {
  size_t i = offset;
  while (i < held(packet) && packet.data[i] != 0) ++i;
  return i < offset ? 0 : i - offset;
}

void set_id(Waypoint& w, const std::string& text) {
  std::string id;
  if (waypoint_id_sanitize(utf8_cut(text, kWaypointIdLength), id, 1) == 0) w.id = id;
}

void set_name(Waypoint& w, const std::string& text) {
  waypoint_set_name(w, waypoint_comment_sanitize(utf8_cut(text, kWaypointNameLength)));
}

// Rounded half away from zero; beyond +-20000 m (and a non-finite value) 0.
int32_t waypoint_altitude(float metres) {
  if (!std::isfinite(metres) || metres > 20000.0f || metres < -20000.0f) return 0;
  return static_cast<int32_t>(std::lround(metres));
}

}  // namespace

int garmin_decode_waypoint(const GarminWork& work, Waypoint& out) {
  const GarminPacket& packet = work.receive;
  const uint16_t type = work.protocols.waypoint_data;
  if (packet.id != GARMIN_WPT_DATA) return -1;
  const uint32_t need = garmin_waypoint_data_size(type);
  if (need == 0 || packet.size < need) return -1;
  Waypoint w;
  w.altitude = 0;
  w.kind = WAYPOINT_POINT;
  w.time = 0;
  switch (type) {
    case 100:
    case 101:
    case 102:
    case 103:
    case 104:
    case 107:
      w.position = get_position(packet, 6);
      set_id(w, unit_text(packet, 0, 6));
      set_name(w, unit_text(packet, 18, 40));
      if ((type == 102 || type == 104) && garmin_u16(packet, 62) == kSymbolAirfield) {
        w.kind = WAYPOINT_AIRFIELD;
      }
      break;
    case 108:
    case 109:
    case 110: {
      size_t text_at = type == 108 ? 48 : type == 109 ? 52 : 62;
      if (type == 109 && (packet.data[0] != 1 || packet.data[3] != 0x70)) return -2;
      if (type == 110 && (packet.data[0] != 1 || packet.data[3] != 0x80)) return -2;
      w.position = get_position(packet, 24);
      w.altitude = waypoint_altitude(get_float(packet, 32));
      if (garmin_u16(packet, 4) == kSymbolAirfield) w.kind = WAYPOINT_AIRFIELD;
      if (type == 110) w.time = garmin_u32(packet, 56);
      const size_t id_length = text_length(packet, text_at);
      set_id(w, unit_text(packet, text_at, id_length));
      const size_t comment_at = text_at + id_length + 1;  // after the NUL, if there is one
      if (comment_at < held(packet)) {
        set_name(w, unit_text(packet, comment_at, text_length(packet, comment_at)));
      }
      break;
    }
    case 150:
      w.position = get_position(packet, 9);
      w.altitude = get_i16(packet, 17);
      set_id(w, unit_text(packet, 0, 6));
      set_name(w, unit_text(packet, 75, 40));
      break;
    case 151:
    case 152:
    case 154:
    case 155:
      w.position = get_position(packet, 6);
      w.altitude = get_i16(packet, 118);
      set_id(w, unit_text(packet, 0, 6));
      set_name(w, unit_text(packet, 18, 40));
      if ((type == 154 || type == 155) && garmin_u16(packet, 124) == kSymbolAirfield) {
        w.kind = WAYPOINT_AIRFIELD;
      }
      break;
    default:
      return -1;
  }
  out = std::move(w);
  return 0;
}

// ---- Waypoints: encoding ------------------------------------------------------------------

namespace {

// The byte length of the UTF-8 character at `i` (1 for a stray byte).
size_t char_length(std::string_view text, size_t i) {
  const auto lead = static_cast<uint8_t>(text[i]);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 1;
  return std::min(length, text.size() - i);
}

enum class CharRule {
  kFixedId,       // A-Z 0-9 '-', else blank
  kFixedComment,  // A-Z 0-9 blank, else '-'
  kTextComment,   // A-Z 0-9 '-', else blank
};

// At most `max_chars` characters of `text` under `rule`, one output byte per character.
std::string unit_chars(std::string_view text, size_t max_chars, CharRule rule) {
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < max_chars;) {
    const size_t length = char_length(text, i);
    char c = length == 1 ? text[i] : '\x80';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    switch (rule) {
      case CharRule::kFixedId:
      case CharRule::kTextComment:
        out.push_back(alnum || c == '-' ? c : ' ');
        break;
      case CharRule::kFixedComment:
        out.push_back(alnum || c == ' ' ? c : '-');
        break;
    }
    i += length;
  }
  return out;
}

void put_fixed(GarminPacket& packet, size_t offset, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    packet.data[offset + i] = static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
  }
}

// Appends a NUL-terminated text; returns the offset after it.
size_t put_text(GarminPacket& packet, size_t offset, const std::string& text) {
  for (char c : text) {
    if (offset >= kGarminMaxDataSize - 1) break;
    packet.data[offset++] = static_cast<uint8_t>(c);
  }
  packet.data[offset++] = 0;
  return offset;
}

int16_t altitude_i16(int32_t metres) {
  return static_cast<int16_t>(std::clamp<int32_t>(metres, INT16_MIN, INT16_MAX));
}

}  // namespace

int garmin_encode_waypoint(GarminWork& work, const Waypoint& waypoint) {
  GarminPacket& packet = work.send;
  const uint16_t type = work.protocols.waypoint_data;
  packet.id = GARMIN_WPT_DATA;
  packet.data.fill(0);
  const uint16_t symbol =
      waypoint.kind == WAYPOINT_AIRFIELD ? kSymbolAirfield : static_cast<uint16_t>(18);
  const std::string fixed_id = unit_chars(waypoint.id, kWaypointIdLength, CharRule::kFixedId);
  const std::string fixed_comment =
      unit_chars(waypoint.name, kWaypointNameLength, CharRule::kFixedComment);
  auto put_d100 = [&] {
    put_position(packet, 6, waypoint.position);
    put_fixed(packet, 0, fixed_id, 6);
    put_fixed(packet, 18, fixed_comment, 40);
  };
  switch (type) {
    case 100:
    case 101:
    case 102:
    case 103:
    case 104:
    case 107:
      put_d100();
      packet.size = garmin_waypoint_data_size(type);
      if (type == 101) packet.data[62] = 18;
      if (type == 102 || type == 104) garmin_put_u16(packet, 62, symbol);
      if (type == 103 || type == 107) packet.data[58] = 0;
      break;
    case 108:
    case 109:
    case 110: {
      size_t text_at = 48;
      if (type == 108) {
        packet.data[1] = 255;  // default colour
        packet.data[3] = 0x60;
      } else {
        packet.data[0] = 1;
        packet.data[2] = 0x1F;
        packet.data[3] = type == 109 ? 0x70 : 0x80;
        text_at = type == 109 ? 52 : 62;
      }
      garmin_put_u16(packet, 4, symbol);
      put_position(packet, 24, waypoint.position);
      put_float(packet, 32, static_cast<float>(waypoint.altitude));
      if (type == 110) garmin_put_u32(packet, 56, waypoint.time);
      size_t end =
          put_text(packet, text_at, unit_chars(waypoint.id, kWaypointIdLength, CharRule::kFixedId));
      end = put_text(packet, end,
                     unit_chars(waypoint.name, kWaypointNameLength, CharRule::kTextComment));
      // The layout holds six texts; the unit reads the four after the
      // comment (facility, city, address, cross road) even when empty.
      for (int i = 0; i < 4; ++i) end = put_text(packet, end, std::string());
      packet.size = static_cast<uint32_t>(end);
      break;
    }
    case 150:
      put_position(packet, 9, waypoint.position);
      garmin_put_u16(packet, 17, static_cast<uint16_t>(altitude_i16(waypoint.altitude)));
      put_fixed(packet, 0, fixed_id, 6);
      put_fixed(packet, 75, fixed_comment, 40);
      packet.data[8] = 4;  // user waypoint class (0 would be an airport)
      packet.size = 115;
      break;
    case 151:
    case 152:
    case 154:
    case 155:
      put_position(packet, 6, waypoint.position);
      garmin_put_u16(packet, 118, static_cast<uint16_t>(altitude_i16(waypoint.altitude)));
      put_fixed(packet, 0, fixed_id, 6);
      put_fixed(packet, 18, fixed_comment, 40);
      packet.data[123] = type == 151 ? 2 : 4;  // user waypoint class
      if (type == 154 || type == 155) garmin_put_u16(packet, 124, symbol);
      packet.size = garmin_waypoint_data_size(type);
      break;
    default:
      packet.size = 0;
      break;
  }
  return 0;
}

}  // namespace kestrix
