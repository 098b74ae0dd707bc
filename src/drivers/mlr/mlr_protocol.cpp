/*
 * Builds the command and waypoint sentences for the instruments and turns the bytes they send back
 * into identities, track points and waypoints, without any input or output of its own. Three
 * parsers take one byte per call and keep their place in a state number, so a reply may arrive in
 * pieces of any size. Identification fields go on to mlr_identity, packet records to the two
 * record decoders, and a "$GPWPL" name field to mlr_split_name_field. A parser's result has to be
 * read before its next byte is fed, because that byte can clear it.
 */
#include "drivers/mlr/mlr_protocol.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/encoding.h"
#include "core/geodesy.h"
#include "core/text_parse.h"
#include "core/timebase.h"

namespace kestrix {

// ---- Command sentences -------------------------------------------------------------

std::string mlr_command_sum(std::string_view text) {
  // The sum wraps at 16 bits. "$PMLR,06,00," adds up to 681, which is 02A9. The inner cast keeps
  // characters above 0x7F from counting as negative where char is signed.
  uint16_t sum = 0;
  for (const char c : text) sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(c));
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", sum);
  return digits;
}

// Nothing is inserted between text and sum, so the caller's text must already end in its comma.
std::string mlr_command(std::string_view text_through_last_comma) {
  return std::string(text_through_last_comma) + mlr_command_sum(text_through_last_comma) + "\r\n";
}

// ---- Identification ----------------------------------------------------------------

namespace {

std::string shown_text(std::string_view raw) {
  std::string clean(raw);
  for (char& c : clean) {
    const auto u = static_cast<unsigned char>(c);
    // Blanking instead of removing keeps the other characters in their columns.
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return latin1_to_utf8(clean);
}

// A text shorter than the prefix compares unequal, so no length check is needed first.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

void MlrIdgpsParser::restart() {
  state_ = 0;
  matched_ = 0;
  field_ = 0;
  leading_ = true;
  for (auto& field : raw_) field.clear();
  sum_ = 0;
  received_ = 0;
}

namespace {
constexpr std::string_view kIdgpsPrefix = "$PMLR,IDGPS,01,";
}  // namespace

// Characters enter the checksum before any are dropped or cut, so the check covers the reply as
// sent, not as kept.
int MlrIdgpsParser::byte(uint8_t value) {
  const char c = static_cast<char>(value);
  auto fail = [this](int code) {
    restart();
    return code;
  };
  const int checksum_base = rules_.logit ? -10 : -11;
  switch (state_) {
    case 0:
      if (c == kIdgpsPrefix[matched_]) {
        // The '$' stands outside the checksum.
        if (matched_ > 0) sum_ ^= value;
        if (++matched_ == kIdgpsPrefix.size()) state_ = 1;
        return 1;
      }
      // The failed byte may itself open a reply. '$' occurs only at the front of the prefix, so
      // testing for it is enough to resynchronise.
      restart();
      if (c == '$') matched_ = 1;
      return 1;
    case 1: {
      if (c == '*') {
        state_ = 2;
        return 1;
      }
      // Surplus fields report under the last field's number: with five fields, a line end in a
      // seventh still gives k = 5 and error -9.
      const int k = std::min(field_, rules_.field_count - 1) + 1;  // 1-based
      if (c == '\r' || c == '\n') return fail(rules_.logit ? -2 * k : -(2 * k - 1));
      sum_ ^= value;
      if (c == ',') {
        ++field_;
        leading_ = true;
        return 1;
      }
      // Only blanks in front of a field are dropped; the first other character clears leading_ and
      // later blanks are kept.
      if (leading_ && c == ' ') return 1;
      leading_ = false;
      if (field_ >= rules_.field_count) return 1;  // fields beyond are not kept
      std::string& field = raw_[static_cast<size_t>(field_)];
      if (field.size() >= rules_.field_limits[static_cast<size_t>(field_)]) {
        if (rules_.logit) return fail(-(2 * k + 1));
        return 1;
      }
      field.push_back(c);
      return 1;
    }
    case 2:
    case 3: {
      if (c == '\r' || c == '\n') return fail(checksum_base);
      const int digit = hex_digit_value(c);
      if (digit < 0) return fail(checksum_base - 1);
      // Two digits fill the byte, the first ending up in the high half: '3' then 'A' gives 0x3A.
      received_ = static_cast<uint8_t>((received_ << 4) | digit);
      ++state_;
      return 1;
    }
    case 4:
      if (c != '\r') return fail(checksum_base - 2);
      state_ = 5;
      return 1;
    // The byte that arrives here ends the reply whatever its value, and only now is the checksum
    // compared.
    default: {
      const bool matches = received_ == sum_ || (rules_.logit && raw_[3] == "1.02");
      // restart() empties raw_, so the fields are set aside first and put back only when the reply
      // is accepted.
      const std::array<std::string, 5> kept = raw_;
      restart();
      if (!matches) return checksum_base - 3;
      raw_ = kept;
      return 0;
    }
  }
}

// raw_ holds undecoded bytes, so the field limits count received characters, not UTF-8 bytes.
// Entries past the rules' field count stay empty.
std::array<std::string, 5> MlrIdgpsParser::fields() const {
  std::array<std::string, 5> out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = shown_text(raw_[i]);
  return out;
}

// Reads digits, a point and at most two decimals. A text without leading digits gives major 0, and
// one without a digit after the point gives minor 0.
MlrVersion mlr_parse_version(std::string_view text) {
  MlrVersion version;
  size_t i = 0;
  while (i < text.size() && ascii_is_digit(text[i])) {
    // Tested before multiplying, since signed overflow would be undefined; once saturated, the
    // value stays at the maximum.
    version.major = version.major > (std::numeric_limits<int>::max() - 9) / 10
                        ? std::numeric_limits<int>::max()
                        : version.major * 10 + (text[i] - '0');
    ++i;
  }
  if (i >= text.size() || text[i] != '.') return version;
  ++i;
  if (i >= text.size() || !ascii_is_digit(text[i])) return version;
  version.minor = text[i] - '0';
  ++i;
  if (i < text.size()) {
    // A second character makes the first digit the tens, even if it is no digit. "2.07" gives
    // minor 7, "2.7b" gives 70, and "2.715" gives 71 because the third decimal is not read.
    version.minor *= 10;
    if (ascii_is_digit(text[i])) version.minor += text[i] - '0';
  }
  return version;
}

MlrIdentity mlr_identity(const std::array<std::string, 5>& fields) {
  MlrIdentity out;
  const std::string& product = fields[0];
  if (starts_with(product, "DGIFLY ")) {
    out.model = "Digifly";
  } else if (starts_with(product, "CPILOT ")) {
    out.model = "CPilot";
  } else if (starts_with(product, "COMO")) {
    out.model = "CoMo";
  } else {
    out.model = "MLR";
  }
  out.identity = product;
  out.version = mlr_parse_version(fields[3]);
  char version[32];
  std::snprintf(version, sizeof version, " SW%d.%02d", out.version.major, out.version.minor);
  out.product_text = out.model + " " + fields[4] + version;
  out.product_line = out.model + ": " + fields[2];
  const MlrVersion& v = out.version;
  // The correction covers SP24 versions up to 2.71 and those from 9.90 within major 9; 2.72 is
  // left alone.
  out.sp24_correction =
      starts_with(product, "SP24") &&
      (v.major <= 1 || (v.major == 2 && v.minor <= 71) || (v.major == 9 && v.minor >= 90));
  out.competition_waypoints = !starts_with(product, "DGIFLY") && !starts_with(product, "COMO");
  return out;
}

// ---- Binary packets ----------------------------------------------------------------

namespace {

constexpr uint8_t kPacketStart = 0x8B;

// Big-endian, for up to four bytes; with more, the first ones would be shifted out.
uint32_t be(std::span<const uint8_t> bytes) {
  uint32_t value = 0;
  for (const uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

int32_t be_i24(std::span<const uint8_t> bytes) {
  const uint32_t value = be(bytes.subspan(0, 3));
  // Sign extension from 24 bits: flipping the top bit and subtracting its weight turns FFFFFF into
  // 7FFFFF - 800000 = -1.
  return static_cast<int32_t>(value ^ 0x800000u) - 0x800000;
}

// 2^31 semicircles are 180 degrees, so 2^30 is the pole. Longitude needs no such test, as every
// 32-bit value is a valid angle.
bool latitude_on_globe(int32_t semicircles) {
  return semicircles >= -(1 << 30) && semicircles <= (1 << 30);
}

}  // namespace

void MlrPacketParser::restart() {
  state_ = 0;
  word_at_ = 0;
  needed_ = 0;
  sum_ = 0;
  received_ = 0;
  packet_ = {};
}

void MlrPacketParser::restart_with(uint8_t value) {
  restart();
  if (value == kPacketStart) {
    sum_ = value;
    state_ = 1;
  }
}

// With error 0 the offending byte is looked at again, so an 0x8B that cuts a header short still
// starts the next packet.
int MlrPacketParser::mismatch(uint8_t value, int error) {
  if (error != 0) {
    restart();
    return error;
  }
  restart_with(value);
  return 0;
}

int MlrPacketParser::byte(uint8_t value) {
  // Everything from the start byte to the last record byte is summed, but not the checksum itself.
  // In state 0 restart_with replaces the sum, so the start byte counts once.
  if (state_ < 8) sum_ = static_cast<uint16_t>(sum_ + value);
  auto fail = [this](int code) {
    restart();
    return code;
  };
  switch (state_) {
    case 0:
      // Any byte arriving here, start byte or not, clears the previous packet, so packet() must be
      // read before feeding more.
      restart_with(value);
      return 0;
    case 1:
      packet_.sequence = value;
      state_ = 2;
      return 0;
    case 2:
      if (value != rules_.type) return mismatch(value, rules_.type_error);
      state_ = 3;
      return 0;
    case 3:
      if (value != rules_.version) return mismatch(value, rules_.version_error);
      state_ = 4;
      return 0;
    case 4:
      // The kind byte is also the first letter of a word, whose remaining letters state 5 checks.
      // Such packets skip the count and records and go straight to the checksum.
      if (value == 'D') {
        packet_.kind = MLR_PACKET_START;
        word_ = "EBUT";
        word_error_ = rules_.start_word_error;
      } else if (value == 'F') {
        packet_.kind = MLR_PACKET_END;
        word_ = "IN";
        word_error_ = rules_.end_word_error;
      } else if (value == 'R' && rules_.resume_packets) {
        packet_.kind = MLR_PACKET_RESUME;
        word_ = "ESTART";
        word_error_ = rules_.resume_word_error;
      } else if (value == 0) {
        packet_.kind = MLR_PACKET_DATA;
        state_ = 6;
        return 0;
      } else {
        return mismatch(value, rules_.kind_error);
      }
      word_at_ = 0;
      state_ = 5;
      return 0;
    case 5:
      if (value != static_cast<uint8_t>(word_[word_at_])) return mismatch(value, word_error_);
      if (++word_at_ == word_.size()) state_ = 8;
      return 0;
    case 6:
      // From here on errors end the packet without looking at the byte again. The limit also
      // bounds the buffer: 27 track records of 18 bytes make 486.
      if (value < 1 || value > rules_.max_count) return fail(rules_.count_error);
      packet_.count = value;
      needed_ = value * rules_.record_size;
      packet_.records.reserve(needed_);
      state_ = 7;
      return 0;
    case 7:
      // Records are taken by length alone, so an 0x8B inside them is plain data.
      packet_.records.push_back(value);
      if (packet_.records.size() == needed_) state_ = 8;
      return 0;
    case 8:
      received_ = static_cast<uint16_t>(value << 8);
      state_ = 9;
      return 0;
    case 9:
      received_ = static_cast<uint16_t>(received_ | value);
      if (received_ != sum_) return fail(rules_.sum_error);
      state_ = 10;
      return 0;
    case 10:
      if (value != '\r') return fail(rules_.cr_error);
      state_ = 11;
      return 0;
    default: {
      if (value != '\n') return fail(rules_.lf_error);
      // Only the state goes back; a full restart() would wipe the packet being reported.
      state_ = 0;  // the packet stays readable until the next start byte
      return packet_.kind;
    }
  }
}

// The record must hold at least 18 bytes. On an error point and segment_start are untouched, but
// record_number is already set.
int mlr_decode_track_record(std::span<const uint8_t> record, bool sp24_correction,
                            uint16_t& record_number, TrackPoint& point, bool& segment_start) {
  record_number = static_cast<uint16_t>(be(record.subspan(0, 2)));
  // Widened to 64 bits so that taking 14 s from a small time goes negative instead of wrapping to
  // a huge one.
  int64_t time = static_cast<int64_t>(be(record.subspan(2, 4)));
  if (sp24_correction) time -= 14;
  const auto seconds = shift_epoch(time, kEpochShiftGps);
  if (!seconds) return -5;
  const auto latitude = static_cast<int32_t>(be(record.subspan(6, 4)));
  const auto longitude = static_cast<int32_t>(be(record.subspan(10, 4)));
  if (!latitude_on_globe(latitude)) return -6;
  point = {};
  point.time.seconds = *seconds;
  point.position = {latitude, longitude};
  point.altitude_gnss = be_i24(record.subspan(14, 3));
  segment_start = record[17] == 1;
  return 0;
}

// Reads the ID from bytes 0 to 5, the position from 10 to 17 and the altitude from 18 to 20. The
// position is checked first, so a bad one is an error even in a record without an ID. `out`
// changes only on success.
int mlr_decode_waypoint_record(std::span<const uint8_t> record, uint32_t now, Waypoint& out) {
  const auto latitude = static_cast<int32_t>(be(record.subspan(10, 4)));
  const auto longitude = static_cast<int32_t>(be(record.subspan(14, 4)));
  if (!latitude_on_globe(latitude)) return -6;
  std::string raw(record.begin(), record.begin() + 6);
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0')) raw.pop_back();
  std::string id;
  // An ID that is valid as received is kept; only otherwise is a sanitized form tried, and the
  // record is skipped if that fails too.
  if (waypoint_id_validate(raw, id) != 0 && waypoint_id_sanitize(shown_text(raw), id, 1) != 0) {
    return 1;
  }
  Waypoint waypoint;
  waypoint.position = {latitude, longitude};
  // The altitude arrives in tenths and halves round away from zero: 12345 becomes 1235.
  waypoint.altitude = static_cast<int32_t>(std::lround(be_i24(record.subspan(18, 3)) / 10.0));
  waypoint.id = id;
  waypoint.time = now;
  waypoint.kind = WAYPOINT_POINT;
  out = std::move(waypoint);
  return 0;
}

// ---- "$GPWPL" ------------------------------------------------------------------------

// States: 0 "$GPWPL,", 1 latitude, 2 its hemisphere, 3 the comma after it, 4
// longitude, 5 its hemisphere, 6 the comma after it, 7 the name field, 8 and 9
// the checksum, 10 CR, 11 LF. Errors: 1 latitude too large, 2 and 3 a bad
// character in its integer or fraction part, 4 a bad hemisphere, 5 a latitude
// beyond the pole, 6 .. 9 the same for the longitude, 10 a longitude beyond
// 180 degrees, 11 a name field longer than 598 characters, 12 CR or LF in it,
// 13 and 14 a checksum character that is not an upper-case hex digit, 15 no
// CR, 16 the checksum differs, 17 no LF.
namespace {
constexpr std::string_view kGpwplPrefix = "$GPWPL,";
constexpr size_t kNameFieldLimit = 598;

int upper_hex(char c) {
  if (ascii_is_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

void MlrGpwplParser::restart() {
  state_ = 0;
  matched_ = 0;
  integer_ = fraction_ = 0;
  scale_ = 1;
  latitude_ = longitude_ = 0;
  position_ = {};
  name_.clear();
  sum_ = 0;
  received_ = 0;
}

// 1 more, 0 the number ended at its comma, or the error.
int MlrGpwplParser::number_byte(char c, int limit, int overflow_error, int int_error,
                                int fraction_error, bool latitude) {
  if (ascii_is_digit(c)) {
    if (scale_ == 1) {
      // Tested before the digit is added. With limit 896, "8959" passes (895 is below it) but
      // "9000" fails at its last digit, as 900 is not. The longitude limit 1796 likewise allows
      // 17959 and stops 18000.
      if (integer_ >= limit) return -overflow_error;
      integer_ = integer_ * 10 + (c - '0');
    } else {
      // scale_ is 1 in the integer part and afterwards the divisor of the next decimal, so it also
      // tells the two parts apart.
      fraction_ += (c - '0') / scale_;
      scale_ *= 10;
    }
    return 1;
  }
  if (c == '.' && scale_ == 1) {
    scale_ = 10;
    return 1;
  }
  if (c == ',') {
    const double value = integer_ + fraction_;
    // The field is degrees times 100 plus minutes: 4807.038 splits into 48 degrees and 7.038
    // minutes.
    const double degrees = std::floor(value / 100);
    const double radians = degrees * kPi / 180 + (value - degrees * 100) * kRadiansPerMinute;
    (latitude ? latitude_ : longitude_) = radians;
    integer_ = fraction_ = 0;
    scale_ = 1;
    return 0;
  }
  return -(scale_ == 1 ? int_error : fraction_error);
}

// Runs once both hemispheres are settled, because the signs must already be in the radians.
int MlrGpwplParser::take_position() {
  const auto lat = degrees_to_semicircles(latitude_ * 180 / kPi, true);
  const auto lon = degrees_to_semicircles(longitude_ * 180 / kPi, false);
  if (!lat) return -5;
  if (!lon) return -10;
  position_ = {*lat, *lon};
  return 0;
}

int MlrGpwplParser::byte(uint8_t value) {
  const char c = static_cast<char>(value);
  auto fail = [this](int code) {
    restart();
    return code;
  };
  // State 0 sums its own bytes, leaving out '$'. The '*' is excluded because it ends the summed
  // part.
  if (state_ >= 1 && state_ <= 7 && c != '*') sum_ ^= value;
  switch (state_) {
    case 0:
      if (c == kGpwplPrefix[matched_]) {
        if (matched_ > 0) sum_ ^= value;
        if (++matched_ == kGpwplPrefix.size()) {
          state_ = 1;
          name_.clear();
          position_ = {};
        }
        return 1;
      }
      restart();
      if (c == '$') matched_ = 1;
      return 1;
    case 1:
    case 4: {
      const bool latitude = state_ == 1;
      const int r =
          latitude ? number_byte(c, 896, 1, 2, 3, true) : number_byte(c, 1796, 6, 7, 8, false);
      if (r < 0) return fail(r);
      if (r == 0) ++state_;
      return 1;
    }
    case 2:
    case 5: {
      const bool latitude = state_ == 2;
      const char positive = latitude ? 'N' : 'E', negative = latitude ? 'S' : 'W';
      if (c == ',') {
        // The comma just read is the one state 3 or 6 would wait for, so that state is skipped and
        // the value stays positive.
        state_ += 2;  // no hemisphere
      } else if (c == positive || c == negative) {
        if (c == negative)
          (latitude ? latitude_ : longitude_) = -(latitude ? latitude_ : longitude_);
        ++state_;
      } else {
        return fail(latitude ? -4 : -9);
      }
      // Reached from here only when the longitude has no hemisphere letter; otherwise state 6 does
      // the conversion.
      if (state_ == 7) {
        if (const int error = take_position(); error != 0) return fail(error);
      }
      return 1;
    }
    case 3:
    case 6:
      if (c != ',') return fail(state_ == 3 ? -4 : -9);
      ++state_;
      if (state_ == 7) {
        if (const int error = take_position(); error != 0) return fail(error);
      }
      return 1;
    case 7:
      if (c == '*') {
        state_ = 8;
        return 1;
      }
      if (c == '\r' || c == '\n') return fail(-12);
      if (name_.size() >= kNameFieldLimit) return fail(-11);
      name_.push_back(c);
      return 1;
    case 8:
    case 9: {
      const int digit = upper_hex(c);
      if (digit < 0) return fail(state_ == 8 ? -13 : -14);
      received_ = (received_ << 4) | digit;
      ++state_;
      return 1;
    }
    case 10:
      if (c != '\r') return fail(-15);
      if (received_ != sum_) return fail(-16);
      state_ = 11;
      return 1;
    default:
      if (c != '\n') return fail(-17);
      // Not restart(), which would also clear the position and name field the caller is about to
      // read.
      state_ = 0;
      matched_ = 0;
      sum_ = 0;
      received_ = 0;
      return 0;
  }
}

// Undoes the layout mlr_gpwpl_sentence writes: "ABC   0Hill" gives ID "ABC" and name "Hill". A
// six-character ID needs no blank after it. id and name are written only on success.
int mlr_split_name_field(std::string_view field, std::string& id, std::string& name) {
  std::string out;
  size_t i = 0;
  while (out.size() < 6) {
    if (i >= field.size()) return out.empty() ? -6 : -5;
    const char c = field[i];
    if (c == ' ') break;
    if (!((c >= 'A' && c <= 'Z') || ascii_is_digit(c) || c == '-')) return -5;
    out.push_back(c);
    ++i;
  }
  while (i < field.size() && field[i] == ' ') ++i;
  if (out.empty()) return -6;
  // Whatever character stands here is dropped, not only '0'.
  if (i < field.size()) ++i;  // the separator
  // Cut to 22 received bytes before decoding, so the UTF-8 name can be longer in bytes.
  std::string rest(field.substr(i, 22));
  rest = shown_text(rest);
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  id = out;
  name = rest;
  return 0;
}

namespace {

// What may stand in a sentence field: printable ASCII other than ',', '*' and '$'.
std::string sentence_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Dropped, not replaced: "A,B*" becomes "AB", and UTF-8 letters beyond ASCII vanish whole.
    if (u < 0x20 || u >= 0x7F || c == ',' || c == '*' || c == '$') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string mlr_gpwpl_sentence(const Waypoint& waypoint) {
  GeoRad radians;
  semicircles_to_radians(waypoint.position, radians);
  auto thousandths = [](double value) {
    // The factor is the number of thousandths of a minute in a radian. Rounding the whole angle at
    // once lets carries run through: 47 degrees 59.9996 minutes becomes 2880000, printed as
    // 4800.000 and never as 4760.000.
    return static_cast<int64_t>(std::llround(value * 3437746.770785));
  };
  const int64_t lat = thousandths(radians.latitude), lon = thousandths(radians.longitude);
  auto dm = [](int64_t t) {
    const int64_t a = t < 0 ? -t : t;
    const int64_t minutes = a / 1000;
    // 2887 minutes become 48 * 100 + 7 = 4807. The sign is lost here, so the hemisphere letters
    // are taken from lat and lon.
    return std::pair<int64_t, int64_t>{minutes / 60 * 100 + minutes % 60, a % 1000};
  };
  const auto [lat_dm, lat_frac] = dm(lat);
  const auto [lon_dm, lon_frac] = dm(lon);
  // Filtered before cutting, so dropped characters take no room. The padding to six puts the "0"
  // in the fixed seventh column.
  std::string id = sentence_text(waypoint.id).substr(0, 6);
  id.resize(6, ' ');
  std::string name = sentence_text(waypoint.name).substr(0, 22);
  name.resize(22, ' ');
  char head[64];
  std::snprintf(head, sizeof head, "$GPWPL,%04lld.%03lld,%c,%05lld.%03lld,%c,",
                static_cast<long long>(lat_dm), static_cast<long long>(lat_frac),
                lat < 0 ? 'S' : 'N', static_cast<long long>(lon_dm),
                static_cast<long long>(lon_frac), lon < 0 ? 'W' : 'E');
  std::string sentence = std::string(head) + id + "0" + name;
  uint8_t sum = 0;
  // Starts after '$' and runs before '*' is appended, the same span MlrGpwplParser sums.
  for (size_t i = 1; i < sentence.size(); ++i) sum ^= static_cast<uint8_t>(sentence[i]);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return sentence + tail;
}

}  // namespace kestrix
