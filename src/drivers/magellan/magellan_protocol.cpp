/*
 * Turns received bytes into checked sentences, sentences into products, track points and
 * waypoints, and a waypoint into a sentence to send. magellan_sentence_byte collects a sentence in
 * the caller's MagellanFraming; once it returns 0, the parsers take that sentence, split it at the
 * commas and check its name. The track and waypoint parsers test for the end command first and
 * pass over sentences of other kinds. Outputs are written only after the checks have passed.
 */
#include "drivers/magellan/magellan_protocol.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/encoding.h"
#include "core/text_parse.h"
#include "formats/magellan_log.h"

namespace kestrix {
namespace {

constexpr size_t kProductNameLength = 19;  // characters
constexpr size_t kProductTextLength = 79;  // characters

// The name and the fields after it, each with its leading blanks skipped.
struct SplitSentence {
  // These views point into the sentence given to split(), which must outlive them.
  std::string_view name;
  std::vector<std::string_view> fields;
};

SplitSentence split(std::string_view sentence) {
  SplitSentence out;
  std::optional<std::string_view> rest = nmea_next_field(sentence, out.name);
  // "$PMGNCMD,TRACK,2" gives the name "$PMGNCMD" and the fields "TRACK" and "2". A trailing comma
  // adds one empty field, since the text after it is empty but present.
  while (rest) {
    std::string_view field;
    rest = nmea_next_field(*rest, field);
    out.fields.push_back(field);
  }
  return out;
}

// Latin-1 from the receiver into UTF-8, control characters as blanks.
std::string receiver_text(std::string_view raw) {
  std::string text(raw);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return latin1_to_utf8(text);
}

}  // namespace

int magellan_sentence_byte(MagellanFraming& framing, uint8_t byte) {
  const char c = static_cast<char>(byte);
  switch (framing.step) {
    case 0:
      if (c == '$') {
        framing.text = "$";
        framing.sum = 0;
        framing.step = 1;
      }
      return 1;
    case 1:
      if (c == '*') {
        framing.step = 2;
        return 1;
      }
      framing.sum ^= byte;
      // The sum takes in characters beyond the length limit as well, so a sentence that was cut
      // can still match its checksum.
      if (framing.text.size() < kMagellanSentenceLength) framing.text.push_back(c);
      return 1;
    case 2:
    case 3: {
      const int digit = hex_digit_value(c);
      if (digit < 0) {
        framing.step = 0;
        return -2;
      }
      // The first digit starts from 0, which discards the value of the previous sentence: "2" then
      // "8" gives 2, then 2 * 16 + 8 = 40.
      const int high = framing.step == 2 ? 0 : framing.received * 16;
      framing.received = static_cast<uint8_t>(high + digit);
      ++framing.step;
      return 1;
    }
    case 4:
      if (c != '\r') {
        framing.step = 0;
        return -3;
      }
      framing.step = 5;
      return 1;
    default:
      framing.step = 0;
      // The line end is tested before the sum. `sentence` is replaced only when both are right, so
      // after an error it still holds the previous one.
      if (c != '\n') return -4;
      if (framing.received != framing.sum) return -3;
      framing.sentence = framing.text;
      return 0;
  }
}

std::optional<std::string_view> nmea_next_field(std::string_view text, std::string_view& field) {
  const size_t comma = text.find(',');
  field = text.substr(0, comma);
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  if (comma == std::string_view::npos) return std::nullopt;
  return text.substr(comma + 1);
}

int magellan_parse_version(std::string_view sentence, MagellanProduct& out) {
  SplitSentence s = split(sentence);
  if (s.name != "$PMGNVER" || s.fields.size() < 3) return 0;
  int32_t model;
  if (s.fields[0].empty() || parse_unsigned_int(s.fields[0], model) != 0) return 0;
  double version = 0;
  // An unreadable version does not reject the answer; it becomes 0. The upper limit keeps the
  // value times 100 within 32 bits.
  if (parse_unsigned_decimal(s.fields[1], version) != 0 || !std::isfinite(version) ||
      version > 1e6) {
    version = 0;
  }
  out.model = model;
  // Rounds because 3.14 * 100 need not be exactly 314 in binary, and cutting off could give 313.
  out.version_x100 = static_cast<int32_t>(std::lround(version * 100));
  out.version_text = receiver_text(s.fields[1]);
  out.name = utf8_cut(receiver_text(s.fields[2]), kProductNameLength);
  out.text = utf8_cut(out.name + ", SW " + out.version_text, kProductTextLength);
  return 1;
}

bool magellan_is_end(std::string_view sentence) {
  SplitSentence s = split(sentence);
  return s.name == "$PMGNCMD" && !s.fields.empty() && s.fields[0] == "END";
}

int magellan_parse_track_point(std::string_view sentence, TrackPoint& point, bool& have_point) {
  have_point = false;
  if (magellan_is_end(sentence)) return 0;
  SplitSentence s = split(sentence);
  if (s.name != "$PMGNTRK") return 1;
  // Read into a local point, so `point` stays untouched when the sentence yields none.
  TrackPoint read;
  const int r = magellan_track_fields(s.fields, read);
  if (r < 0) return r;
  if (r == 1) {
    point = read;
    have_point = true;
  }
  return 1;
}

int magellan_parse_waypoint(std::string_view sentence, uint32_t now, Waypoint& out,
                            GeoRad& position, bool& have_waypoint) {
  have_waypoint = false;
  if (magellan_is_end(sentence)) return 0;
  SplitSentence s = split(sentence);
  if (s.name != "$PMGNWPL") return 1;
  MagellanPosition at;
  if (const int r = magellan_position_fields(s.fields, at); r != 0) return r;
  int32_t metres = at.altitude;
  if (at.feet) {
    if (std::abs(static_cast<double>(at.altitude)) > 1e9) return -12;
    // 1000 feet become 304.8, rounded to 305 metres.
    metres = static_cast<int32_t>(std::lround(at.altitude * 0.3048));
  }
  // Fields 0 to 5 hold the position, the altitude and its unit, 6 the ID and 7 the name, which may
  // be absent.
  if (s.fields.size() < 7) return -15;
  Waypoint waypoint;
  if (waypoint_id_validate(s.fields[6], waypoint.id) != 0) return -16;
  if (s.fields.size() > 7) waypoint.name = waypoint_comment_sanitize(latin1_to_utf8(s.fields[7]));
  radians_to_semicircles(at.position, waypoint.position);
  waypoint.altitude = metres;
  waypoint.time = now;
  waypoint.kind = WAYPOINT_POINT;
  out = std::move(waypoint);
  position = at.position;
  have_waypoint = true;
  return 1;
}

std::string magellan_field_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // A comma inside a text would shift the fields after it, and a '*' would start the checksum
    // too early.
    if (u < 0x20 || u >= 0x7F || c == ',' || c == '*' || c == '$') continue;
    out.push_back(c);
  }
  return out;
}

std::string magellan_waypoint_sentence(const Waypoint& waypoint) {
  GeoPairI32 minutes;
  semicircles_to_arcmin_thousandths(waypoint.position, minutes);
  // Splits thousandths of a minute into degrees and minutes: 2887038 is 48 degrees (48 * 60000)
  // and 7038 left over, so whole is 4807, fraction is 38, and the sentence reads 4807.038.
  const auto parts = [](int32_t thousandths, int& whole, int& fraction) {
    const int64_t magnitude = std::llabs(int64_t{thousandths});
    whole = static_cast<int>(magnitude / 60000 * 100 + magnitude % 60000 / 1000);
    fraction = static_cast<int>(magnitude % 1000);
  };
  int lat_whole, lat_fraction, lon_whole, lon_fraction;
  parts(minutes.latitude, lat_whole, lat_fraction);
  parts(minutes.longitude, lon_whole, lon_fraction);
  char head[80];
  std::snprintf(head, sizeof head, "PMGNWPL,%04d.%03d,%c,%05d.%03d,%c,%04d,M,", lat_whole,
                lat_fraction, minutes.latitude < 0 ? 'S' : 'N', lon_whole, lon_fraction,
                minutes.longitude < 0 ? 'W' : 'E', waypoint.altitude < 0 ? 0 : waypoint.altitude);
  const std::string body =
      head + magellan_field_text(waypoint.id) + "," + magellan_field_text(waypoint.name);
  uint8_t sum = 0;
  // The body has no '$' yet, so the sum covers just the characters between '$' and '*'.
  for (char c : body) sum ^= static_cast<uint8_t>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

}  // namespace kestrix
