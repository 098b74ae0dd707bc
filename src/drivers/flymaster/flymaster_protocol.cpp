#include "drivers/flymaster/flymaster_protocol.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/encoding.h"
#include "core/text_parse.h"
#include "core/timebase.h"

namespace kestrix {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The checksum rule of every received sentence: the XOR of the characters
// before the first '*' (a leading '$' not counted); when a '*' is there,
// exactly two hexadecimal digits follow and end the line. `body` gets the
// text before the '*'. 0; -1 bad digit, -2 characters after, -3 differs, -4
// no '*' (only when `star_required`).
int check_sentence(std::string_view line, bool star_required, std::string_view& body) {
  std::string_view text = line;
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  size_t star = text.find('*');
  body = text.substr(0, star);
  if (star == std::string_view::npos) return star_required ? -4 : 0;
  std::string_view digits = text.substr(star + 1);
  if (digits.size() < 2) return -1;
  int high = hex_value(digits[0]);
  int low = hex_value(digits[1]);
  if (high < 0 || low < 0) return -1;
  if (digits.size() > 2) return -2;
  if (flymaster_checksum(body) != static_cast<uint8_t>(high * 16 + low)) return -3;
  return 0;
}

std::vector<std::string_view> split_fields(std::string_view body) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = body.find(',', start);
    fields.push_back(body.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

// A text the instrument sent, as the program holds texts: Latin-1 decoded
// into UTF-8, control characters made blanks, cut to `characters`.
std::string instrument_text(std::string_view raw, size_t characters) {
  std::string text = latin1_to_utf8(raw);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return utf8_cut(text, characters);
}

// "$" + body + "*hh\r\n", with the hex digits in the case the sentence uses.
std::string with_checksum(std::string_view body_after_dollar, bool upper_case) {
  char tail[8];
  std::snprintf(tail, sizeof tail, upper_case ? "*%02X\r\n" : "*%02x\r\n",
                flymaster_checksum(body_after_dollar));
  return "$" + std::string(body_after_dollar) + tail;
}

std::string start_digits(uint32_t start) {
  SystemTime t;
  timestamp_to_systemtime(TimeStamp{start, 0}, t);
  char text[40];
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", (t.year - 2000) % 100, t.month,
                t.day, t.hour, t.minute, t.second);
  return text;
}

std::mutex settings_mutex;
FlymasterSettingsRecord settings_record;

}  // namespace

uint8_t flymaster_checksum(std::string_view text) {
  uint8_t sum = 0;
  for (char c : text) sum ^= static_cast<uint8_t>(c);
  return sum;
}

std::string flymaster_track_packets_request(uint32_t start) {
  return with_checksum("PFMDNL," + start_digits(start) + ",", false);
}

std::string flymaster_track_blocks_request(uint32_t start, int format) {
  return "$PFMDNL," + start_digits(start) + "," + std::to_string(format) + "\n";
}

// ---- Identity -------------------------------------------------------------------------

int flymaster_parse_product_data(std::string_view line, int new_protocol,
                                 FlymasterDeviceState& state) {
  std::string_view body;
  int check = check_sentence(line, false, body);
  if (check != 0) return check;
  if (body.empty()) return -4;
  std::vector<std::string_view> fields = split_fields(body);
  if (fields.size() < 5) return -4;
  FlymasterDeviceState result = state;
  if (!new_protocol) {
    if (fields[0] != "PBRSNP") return -6;
    result.model = instrument_text(fields[1], kFlymasterModelLength);
    result.firmware = instrument_text(fields[4], kFlymasterFirmwareLength);
  } else {
    if (fields[0] != "PFMSNP") return -6;
    static constexpr std::array<std::string_view, 9> kModels = {
        "Live", "Tracker", "Nav", "Gps", "Vario", "GpsSD", "GpsSD+", "LiveSD", "NavSD"};
    bool known = false;
    for (std::string_view model : kModels) known = known || fields[1] == model;
    if (!known) return -1;
    // Firmware versions compare as byte strings: "1.03n" itself is too old.
    if (!(fields[4] > std::string_view("1.03n"))) return -1;
    result.model = std::string(fields[1]);
    result.serial_text = instrument_text(fields[3], kFlymasterSerialLength);
    int32_t serial = 0;
    result.serial_number = parse_unsigned_int(fields[3], serial) == 0 ? serial : 0;
    result.firmware = instrument_text(fields[4], kFlymasterFirmwareLength);
    result.generation =
        fields[4] < std::string_view("2.02") ? FLYMASTER_GEN_FORMAT2 : FLYMASTER_GEN_FORMAT4;
  }
  std::string serial_field = instrument_text(fields[3], kFlymasterSerialLength);
  result.instrument_model = "Flymaster";
  result.instrument_product_line = utf8_cut("Flymaster: " + serial_field, 50);
  result.summary =
      utf8_cut("Flymaster " + result.model + "  SN" + serial_field + "  SW" + result.firmware,
               kFlymasterSummaryLength);
  state = std::move(result);
  return 0;
}

// ---- Track list -------------------------------------------------------------------------

int flymaster_parse_track_list_line(std::string_view line, FlymasterTrackListEntry& entry,
                                    std::string& error) {
  std::string sentence(line);
  std::vector<std::string_view> fields;
  int count = nmea_check_and_split(sentence, fields, 10);
  auto fail = [&](const char* text) {
    error = text;
    return -1;
  };
  if (count < 6) return fail("Too few parameters");
  if (fields[0] != "$PFMLST") return fail("Bad NMEA identifier");
  int32_t track_count = 0;
  if (parse_unsigned_int(fields[1], track_count) != 0) return fail("Bad track count parameter");
  int32_t index = 0;
  if (parse_unsigned_int(fields[2], index) != 0) return fail("Bad track index parameter");
  int year = 0, month = 0, day = 0;
  if (parse_date_dmy_dots(fields[3], year, month, day) != 0)
    return fail("Bad track date parameter");
  int hour = 0, minute = 0, second = 0;
  if (parse_time_hms(fields[4], hour, minute, second, ':') != 0)
    return fail("Bad track time parameter");
  if (index > 254) return 1;
  int dh = 0, dm = 0, ds = 0;
  if (parse_time_hms(fields[5], dh, dm, ds, ':') != 0) return fail("Bad track duration parameter");
  SystemTime start;
  start.year = static_cast<uint16_t>(2000 + year);
  start.month = static_cast<uint16_t>(month);
  start.day = static_cast<uint16_t>(day);
  start.hour = static_cast<uint16_t>(hour);
  start.minute = static_cast<uint16_t>(minute);
  start.second = static_cast<uint16_t>(second);
  TimeStamp stamp;
  // A day the month does not have is the date's error.
  if (systemtime_to_timestamp(start, stamp) != 0) return fail("Bad track date parameter");
  entry.index = index;
  entry.start_time = stamp.seconds;
  entry.duration = static_cast<uint32_t>(dh * 3600 + dm * 60 + ds);
  return 0;
}

// ---- Waypoints ----------------------------------------------------------------------------

int flymaster_parse_waypoint(std::string_view sentence, uint32_t download_time, Waypoint& waypoint,
                             GeoRad& radians) {
  std::string_view body;
  int check = check_sentence(sentence, true, body);
  if (check != 0) return check;
  std::vector<std::string_view> fields = split_fields(body);
  if (body.empty() || fields.size() < 7) return -5;
  double latitude = 0, longitude = 0, altitude = 0;
  if (parse_unsigned_decimal(fields[1], latitude) != 0 || latitude > 90.0) return -6;
  if (fields[2] != "N" && fields[2] != "S") return -7;
  if (parse_unsigned_decimal(fields[3], longitude) != 0 || longitude > 180.0) return -8;
  if (fields[4] != "E" && fields[4] != "W") return -9;
  if (parse_unsigned_decimal(fields[5], altitude) != 0 || altitude >= 2147483647.0) return -10;
  std::string name = latin1_to_utf8(fields[6]);
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  collapse_blanks(name);
  if (name.empty()) return -11;
  if (fields[2] == "S") latitude = -latitude;
  if (fields[4] == "W") longitude = -longitude;
  Waypoint result;
  GeoRad position{latitude * kRadiansPerDegree, longitude * kRadiansPerDegree};
  radians_to_semicircles(position, result.position);
  result.altitude = static_cast<int32_t>(altitude + 0.5);
  std::string id;
  if (waypoint_id_sanitize(name, id, 1) == 0) result.id = id;
  waypoint_set_name(result, name);
  result.time = download_time;
  result.kind = WAYPOINT_POINT;
  if (fields.size() >= 8) {
    std::string flag(fields[7]);
    collapse_blanks(flag);
    int32_t value = 0;
    if (!flag.empty() && parse_unsigned_int(flag, value) == 0 && value == 1) {
      result.kind = WAYPOINT_AIRFIELD;
    }
  }
  waypoint = std::move(result);
  radians = position;
  return 0;
}

std::string flymaster_sentence_text(std::string_view text) {
  std::string out = utf8_to_latin1(text);
  for (char& c : out) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == ',' || c == '*' || c == '$') c = ' ';
  }
  return out;
}

namespace {

// Thousandths of an arc-minute as "dddmm.mmm": degrees x 100 + whole minutes,
// '.', the thousandths; the magnitude rounded half up.
std::string arcmin_text(double radians, int degree_digits, char& hemisphere, char positive,
                        char negative) {
  double value = radians * 3437746.770785;
  hemisphere = value < 0 ? negative : positive;
  auto total = static_cast<long long>(std::floor(std::fabs(value) + 0.5));
  long long degrees = total / 60000;
  long long rest = total % 60000;
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld.%03lld", degree_digits, degrees * 100 + rest / 1000,
                rest % 1000);
  return text;
}

}  // namespace

std::string flymaster_waypoint_sentence(const Waypoint& waypoint, std::string& name_sent) {
  GeoRad position;
  semicircles_to_radians(waypoint.position, position);
  char north = 'N', east = 'E';
  std::string latitude = arcmin_text(position.latitude, 4, north, 'N', 'S');
  std::string longitude = arcmin_text(position.longitude, 5, east, 'E', 'W');
  name_sent = flymaster_sentence_text(utf8_cut(waypoint.name, 16));
  name_sent.resize(16, ' ');
  int altitude = std::clamp(waypoint.altitude, 0, 9999);
  char tail[16];
  std::snprintf(tail, sizeof tail, ",%04d", altitude);
  std::string body =
      "PFMWPR," + latitude + "," + north + "," + longitude + "," + east + ",," + name_sent + tail;
  if (waypoint.kind == WAYPOINT_AIRFIELD) body += ",1";
  return with_checksum(body, true);
}

int flymaster_parse_waypoint_ack(std::string_view line, std::string_view firmware,
                                 std::string_view name_sent) {
  std::string_view body;
  int check = check_sentence(line, true, body);
  if (check != 0) return check;
  std::vector<std::string_view> fields = split_fields(body);
  if (firmware == "1.14") {
    if (fields.size() < 2) return -5;
    return fields[1] == name_sent ? 0 : -7;
  }
  std::string normalised(name_sent);
  for (char& c : normalised) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = ' ';
  }
  if (fields.size() < 3) return -5;
  if (fields[1] != "ACK") return -6;
  return fields[2] == normalised ? 0 : -7;
}

// ---- Settings -------------------------------------------------------------------------------

FlymasterSettingsRecord flymaster_settings() {
  std::lock_guard<std::mutex> lock(settings_mutex);
  return settings_record;
}

void flymaster_settings_set(const FlymasterSettingsRecord& settings) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  settings_record = settings;
}

int flymaster_settings_sentence(const FlymasterSettingsRecord& settings, std::string_view model,
                                std::string& sentence, std::string& error, std::string& caption) {
  const bool old_model = model == kFlymasterOldModel;
  auto field = [](const std::string& text, size_t characters) {
    return flymaster_sentence_text(utf8_cut(text, characters));
  };
  std::string body;
  switch (settings.mode) {
    case FLYMASTER_SETTINGS_PILOT_DATA:
      if (old_model) {
        error = "Command not available for B1 NAV";
        caption = "Set pilot data";
        return -1;
      }
      body = "PFMPLT," + field(settings.pilot_name, kFlymasterPilotNameLength) + "," +
             field(settings.comp_number, kFlymasterIdLength) + "," +
             field(settings.glider_brand, kFlymasterGliderLength) + "," +
             field(settings.glider_model, kFlymasterGliderLength) + ",";
      break;
    case FLYMASTER_SETTINGS_ALTITUDE_ALARM:
      if (old_model) {
        error = "Command not available for B1 NAV";
        caption = "Set altitude alarm";
        return -1;
      }
      body = "PFMALT," + std::to_string(settings.altitude_alarm) + ",";
      break;
    case FLYMASTER_SETTINGS_IDS:
      if (!old_model) {
        error = "Command available for B1 NAV only";
        caption = "Set pilot data";
        return -1;
      }
      body = "PFMIDS," + field(settings.comp_number, kFlymasterIdLength) + "," +
             field(settings.civl_id, kFlymasterIdLength) + "," +
             field(settings.pilot_name, kFlymasterPilotNameLength);
      break;
    default:
      return -2;
  }
  sentence = with_checksum(body, false);
  return 0;
}

bool flymaster_id_text(int32_t id, std::string& text) {
  if (id < 0) {
    text.clear();
    return true;
  }
  if (id > kFlymasterIdMax) return false;
  text = std::to_string(id);
  return true;
}

}  // namespace kestrix
