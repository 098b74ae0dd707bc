#include "core/text_parse.h"

#include <charconv>
#include <cstring>

namespace kestrix {
namespace {

constexpr int64_t kInt32Max = 2147483647;

// A read position over a text; the end of the view and a NUL both end it.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {
    const size_t nul = text_.find('\0');
    if (nul != std::string_view::npos) text_ = text_.substr(0, nul);
  }
  char peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool at_end() const { return pos_ >= text_.size(); }
  void advance(size_t n = 1) { pos_ += n; }
  size_t position() const { return pos_; }
  void skip_blanks() {
    while (peek() == ' ') ++pos_;
  }
  // True when only blanks are left.
  bool rest_is_blank() {
    skip_blanks();
    return at_end();
  }
  bool accept(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  std::string_view slice(size_t from, size_t to) const { return text_.substr(from, to - from); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Reads a run of decimal digits. `value` saturates just above 2^31 so that a
// long run cannot overflow; `count` is the number of digits.
struct DigitRun {
  int64_t value = 0;
  size_t count = 0;
  size_t start = 0;
};

DigitRun read_digits(Cursor& c) {
  DigitRun run;
  run.start = c.position();
  while (ascii_is_digit(c.peek())) {
    if (run.value <= kInt32Max) run.value = run.value * 10 + (c.peek() - '0');
    ++run.count;
    c.advance();
  }
  return run;
}

// The value of "<integer digits>.<decimal digits>" rounded correctly and
// without the locale. Both runs are ASCII digits.
bool digits_to_double(std::string_view integer, std::string_view decimals, double& out) {
  std::string s;
  s.reserve(integer.size() + decimals.size() + 2);
  s.append(integer.empty() ? std::string_view("0") : integer);
  if (!decimals.empty()) {
    s.push_back('.');
    s.append(decimals);
  }
  double v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  out = v;
  return true;
}

// An unsigned number "digits[.|,digits]" at the cursor. `integer` and
// `decimals` are the digit texts.
struct DecimalText {
  std::string_view integer;
  std::string_view decimals;
  bool separator = false;
  int64_t integer_value = 0;  // saturated above 2^31
};

DecimalText read_decimal(Cursor& c, bool comma_too = true) {
  DecimalText d;
  const DigitRun run = read_digits(c);
  d.integer = c.slice(run.start, run.start + run.count);
  d.integer_value = run.value;
  if (c.peek() == '.' || (comma_too && c.peek() == ',')) {
    d.separator = true;
    c.advance();
    const DigitRun dec = read_digits(c);
    d.decimals = c.slice(dec.start, dec.start + dec.count);
  }
  return d;
}

bool decimal_value(const DecimalText& d, double& out) {
  return digits_to_double(d.integer, d.decimals, out);
}

int sign_of(char c) {
  return c == '-' ? -1 : (c == '+' ? 1 : 0);
}

// The common month rule of the date parsers.
bool valid_day(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  if (day == 31 && (month == 4 || month == 6 || month == 9 || month == 11)) return false;
  if (month == 2 && (day > 29 || (day == 29 && year % 4 != 0))) return false;
  return true;
}

// Reads blanks, a field of digits (at most 9), blanks. -1 when there is no digit.
bool read_field(Cursor& c, int64_t& value) {
  c.skip_blanks();
  const DigitRun run = read_digits(c);
  if (run.count == 0 || run.count > 9) return false;
  value = run.value;
  c.skip_blanks();
  return true;
}

// Degrees, then '.'/',' decimal degrees, or blanks and minutes (below 60)
// with decimals, or blanks and seconds (below 60) with decimals. Leaves the
// cursor just behind the number.
bool read_dms_body(Cursor& c, int latitude, double& degrees_out) {
  const int64_t limit = latitude ? 90 : 180;
  DecimalText deg = read_decimal(c);
  if (deg.integer.empty() || deg.integer_value >= limit) return false;
  double degrees = 0;
  if (deg.separator) {
    if (!decimal_value(deg, degrees)) return false;
    degrees_out = degrees;
    return true;
  }
  degrees = static_cast<double>(deg.integer_value);
  // Minutes follow after at least one blank.
  size_t save = c.position();
  Cursor probe = c;
  probe.skip_blanks();
  if (probe.position() == save || !ascii_is_digit(probe.peek())) {
    degrees_out = degrees;
    return true;
  }
  c = probe;
  DecimalText min = read_decimal(c);
  if (min.integer_value >= 60) return false;
  double minutes = 0;
  if (!decimal_value(min, minutes)) return false;
  if (!min.separator) {
    save = c.position();
    probe = c;
    probe.skip_blanks();
    if (probe.position() != save && ascii_is_digit(probe.peek())) {
      c = probe;
      DecimalText sec = read_decimal(c);
      if (sec.integer_value >= 60) return false;
      double seconds = 0;
      if (!decimal_value(sec, seconds)) return false;
      minutes += seconds / 60.0;
    }
  }
  degrees_out = degrees + minutes / 60.0;
  return true;
}

// The hemisphere sign of a letter or sign character, or 0.
int hemisphere_sign(char c, int latitude, bool letters_only) {
  if (!letters_only) {
    if (c == '+') return 1;
    if (c == '-') return -1;
  }
  if (latitude) {
    if (c == 'N' || c == 'n') return 1;
    if (c == 'S' || c == 's') return -1;
  } else {
    if (c == 'E' || c == 'e') return 1;
    if (c == 'W' || c == 'w') return -1;
  }
  return 0;
}

// ddmm[.mmm]: degrees x 100 + whole minutes, then decimals of minutes.
bool ddmm_minutes(const DecimalText& d, double& minutes) {
  double decimals = 0;
  if (!digits_to_double("0", d.decimals, decimals)) return false;
  const int64_t integer = d.integer_value;
  minutes = static_cast<double>(integer - (integer / 100) * 40) + decimals;
  return true;
}

bool is_waypoint_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || ascii_is_digit(c) || c == '-';
}

char to_upper_ascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// The length of the UTF-8 character starting at text[i] (1 for a malformed byte).
size_t utf8_char_length(std::string_view text, size_t i) {
  const unsigned char b = static_cast<unsigned char>(text[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (i + n > text.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

void append_number(std::string& out, long long v, int width = 0) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const int len = static_cast<int>(r.ptr - buf);
  for (int i = len; i < width; ++i) out.push_back('0');
  out.append(buf, r.ptr);
}

std::string format_dms(int32_t value, int latitude) {
  const int64_t v = value < 0 ? -static_cast<int64_t>(value) : value;
  std::string out;
  out.push_back(latitude ? (value < 0 ? 'S' : 'N') : (value < 0 ? 'W' : 'E'));
  out.push_back(' ');
  append_number(out, v / 360000, latitude ? 2 : 3);
  out.append("  ");
  append_number(out, v / 6000 % 60, 2);
  out.append("  ");
  append_number(out, v / 100 % 60, 2);
  out.push_back('.');
  append_number(out, v % 100, 2);
  return out;
}

}  // namespace

// ---- Numbers ----

int parse_decimal_number(std::string_view text, double& out) {
  Cursor c(text);
  c.skip_blanks();
  const int sign = sign_of(c.peek());
  if (sign == 0 && !ascii_is_digit(c.peek())) return -1;
  if (sign != 0) c.advance();
  const DecimalText d = read_decimal(c);
  if (d.integer_value > kInt32Max) return -2;
  if (!c.rest_is_blank()) return -4;
  double v = 0;
  if (!decimal_value(d, v)) return -4;
  out = sign < 0 ? -v : v;
  return 0;
}

int parse_signed_decimal(std::string_view text, double& out) {
  Cursor c(text);
  c.skip_blanks();
  const int sign = sign_of(c.peek());
  if (sign != 0) {
    c.advance();
    c.skip_blanks();
  }
  const DecimalText d = read_decimal(c);
  if (d.integer.empty()) return -1;
  if (!c.rest_is_blank()) return -1;
  double v = 0;
  if (!decimal_value(d, v)) return -1;
  out = sign < 0 ? -v : v;
  return 0;
}

int parse_unsigned_decimal(std::string_view text, double& out) {
  Cursor c(text);
  c.skip_blanks();
  const DecimalText d = read_decimal(c);
  // A separator with no digit on either side is no number.
  if (d.separator && d.integer.empty() && d.decimals.empty()) return -1;
  if (!c.rest_is_blank()) return -1;
  double v = 0;
  if (!decimal_value(d, v)) return -1;
  out = v;
  return 0;
}

int parse_signed_int(std::string_view text, int32_t& out) {
  Cursor c(text);
  c.skip_blanks();
  const int sign = sign_of(c.peek());
  if (sign != 0) {
    c.advance();
    c.skip_blanks();
  }
  const DigitRun run = read_digits(c);
  if (run.value > kInt32Max) return -1;
  if (!c.rest_is_blank()) return -1;
  out = static_cast<int32_t>(sign < 0 ? -run.value : run.value);
  return 0;
}

int parse_unsigned_int(std::string_view text, int32_t& out) {
  Cursor c(text);
  c.skip_blanks();
  const DigitRun run = read_digits(c);
  if (run.value > kInt32Max) return -1;
  if (!c.rest_is_blank()) return -1;
  out = static_cast<int32_t>(run.value);
  return 0;
}

int parse_unsigned_int_wide(std::u16string_view text, int32_t& out) {
  // Only ASCII matters to the grammar: anything else is an error character.
  std::string narrow;
  narrow.reserve(text.size());
  for (char16_t ch : text) {
    if (ch == 0) break;
    narrow.push_back(ch < 0x80 ? static_cast<char>(ch) : '\x7f');
  }
  return parse_unsigned_int(narrow, out);
}

int parse_hex(std::string_view text, int32_t& out) {
  Cursor c(text);
  c.skip_blanks();
  uint32_t value = 0;
  int count = 0;
  while (hex_digit_value(c.peek()) >= 0) {
    // More than eight digits cannot be held in 32 bits.
    if (++count > 8) return -1;
    value = value << 4 | static_cast<uint32_t>(hex_digit_value(c.peek()));
    c.advance();
  }
  if (!c.rest_is_blank()) return -1;
  out = static_cast<int32_t>(value);
  return 0;
}

// ---- Coordinates ----

int parse_lat_lon_dms(std::string_view text, int latitude, double& radians) {
  Cursor c(text);
  c.skip_blanks();
  int sign = hemisphere_sign(c.peek(), latitude, false);
  if (sign != 0) {
    c.advance();
    c.skip_blanks();
  } else {
    sign = 1;
  }
  double degrees = 0;
  if (!read_dms_body(c, latitude, degrees)) return -1;
  if (!c.rest_is_blank()) return -1;
  radians = sign * degrees * kRadiansPerDegree;
  return 0;
}

std::optional<size_t> parse_hemisphere_dms(std::string_view text, int latitude, double& degrees) {
  Cursor c(text);
  c.skip_blanks();
  const int sign = hemisphere_sign(c.peek(), latitude, true);
  if (sign == 0) return std::nullopt;
  c.advance();
  c.skip_blanks();
  double value = 0;
  if (!read_dms_body(c, latitude, value)) return std::nullopt;
  degrees = sign * value;
  return c.position();
}

int parse_ddmm_mmm_hemisphere(std::string_view text, int latitude, double& radians) {
  Cursor c(text);
  c.skip_blanks();
  const DecimalText d = read_decimal(c, false);
  if (d.integer.empty() || !d.separator) return -1;
  if (d.integer_value >= (latitude ? 9000 : 18000)) return -1;
  const int sign = hemisphere_sign(c.peek(), latitude, true);
  if (sign == 0) return -1;
  c.advance();
  if (!c.rest_is_blank()) return -1;
  double minutes = 0;
  if (!ddmm_minutes(d, minutes)) return -1;
  // "8999.999N" passes the integer check but is beyond the pole.
  if (minutes > (latitude ? 90.0 : 180.0) * 60.0) return -1;
  radians = sign * minutes * kRadiansPerMinute;
  return 0;
}

int parse_ddmm_mmm(std::string_view text, double& radians) {
  Cursor c(text);
  c.skip_blanks();
  const DecimalText d = read_decimal(c, false);
  if (d.integer.empty() || d.integer_value >= 18000) return -1;
  if (!c.rest_is_blank()) return -1;
  double minutes = 0;
  if (!ddmm_minutes(d, minutes)) return -1;
  if (minutes > 180.0 * 60.0) return -1;
  radians = minutes * kRadiansPerMinute;
  return 0;
}

bool utm_band_letter_valid(char letter) {
  return letter >= 'B' && letter <= 'X' && letter != 'I' && letter != 'O';
}

int parse_utm_zone(std::string_view text, int& zone, char& band) {
  Cursor c(text);
  c.skip_blanks();
  const DigitRun run = read_digits(c);
  if (run.count == 0 || run.value == 0) return -2;
  if (run.value > 60) return -1;
  c.skip_blanks();
  const char letter = to_upper_ascii(c.peek());
  if (!utm_band_letter_valid(letter)) return -3;
  c.advance();
  if (!c.rest_is_blank()) return -4;
  zone = static_cast<int>(run.value);
  band = letter;
  return 0;
}

// ---- Dates and times ----

int parse_hhmmss(std::string_view text, int32_t& seconds_of_day, double& fraction) {
  Cursor c(text);
  c.skip_blanks();
  const DecimalText d = read_decimal(c, false);
  if (d.integer.empty() || d.integer_value > 235959) return -1;
  if (!c.rest_is_blank()) return -1;
  double f = 0;
  if (!digits_to_double("0", d.decimals, f)) return -1;
  const int64_t v = d.integer_value;
  seconds_of_day = static_cast<int32_t>(v % 100 + 60 * (v / 100 % 100) + 3600 * (v / 10000));
  fraction = f;
  return 0;
}

int parse_date_dmy_dots(std::string_view text, int& year, int& month, int& day) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.size() != 8 || text[2] != '.' || text[5] != '.') return -1;
  for (size_t i : {0, 1, 3, 4, 6, 7}) {
    if (!ascii_is_digit(text[i])) return -1;
  }
  const int d = (text[0] - '0') * 10 + (text[1] - '0');
  const int m = (text[3] - '0') * 10 + (text[4] - '0');
  const int y = (text[6] - '0') * 10 + (text[7] - '0');
  if (!valid_day(y, m, d)) return -1;
  year = y;
  month = m;
  day = d;
  return 0;
}

int parse_date_ymd(std::string_view text, int& year, int& month, int& day, char separator) {
  Cursor c(text);
  int64_t y = 0, m = 0, d = 0;
  if (!read_field(c, y) || y > 2999 || !c.accept(separator)) return -1;
  if (!read_field(c, m) || !c.accept(separator)) return -1;
  if (!read_field(c, d) || !c.at_end()) return -1;
  if (!valid_day(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d))) return -1;
  year = static_cast<int>(y);
  month = static_cast<int>(m);
  day = static_cast<int>(d);
  return 0;
}

int parse_date_time(std::string_view text, SystemTime& out) {
  Cursor c(text);
  c.skip_blanks();
  // Fixed widths: "YYYY-MM-DD", blanks, "hh:mm:ss".
  auto fixed = [&c](int width, int& value) {
    value = 0;
    for (int i = 0; i < width; ++i) {
      if (!ascii_is_digit(c.peek())) return false;
      value = value * 10 + (c.peek() - '0');
      c.advance();
    }
    return true;
  };
  int y, mo, d, h, mi, s;
  if (!fixed(4, y) || !c.accept('-') || !fixed(2, mo) || !c.accept('-') || !fixed(2, d)) return -1;
  if (c.peek() != ' ') return -1;
  c.skip_blanks();
  if (!fixed(2, h) || !c.accept(':') || !fixed(2, mi) || !c.accept(':') || !fixed(2, s)) return -1;
  if (!c.rest_is_blank()) return -1;
  if (y > 2999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return -1;
  out.year = static_cast<uint16_t>(y);
  out.month = static_cast<uint16_t>(mo);
  out.day = static_cast<uint16_t>(d);
  out.hour = static_cast<uint16_t>(h);
  out.minute = static_cast<uint16_t>(mi);
  out.second = static_cast<uint16_t>(s);
  return 0;
}

int parse_time_hms(std::string_view text, int& hours, int& minutes, int& seconds, char separator) {
  Cursor c(text);
  int64_t h = 0, m = 0, s = 0;
  if (!read_field(c, h) || h > 23 || !c.accept(separator)) return -1;
  if (!read_field(c, m) || m > 59 || !c.accept(separator)) return -1;
  if (!read_field(c, s) || s > 59 || !c.at_end()) return -1;
  hours = static_cast<int>(h);
  minutes = static_cast<int>(m);
  seconds = static_cast<int>(s);
  return 0;
}

// ---- Identifiers and texts ----

int waypoint_id_validate(std::string_view text, std::string& id) {
  Cursor c(text);
  c.skip_blanks();
  std::string value;
  while (!c.at_end() && c.peek() != ' ') {
    const char ch = to_upper_ascii(c.peek());
    if (!is_waypoint_id_char(ch) || value.size() == 6) return -1;
    value.push_back(ch);
    c.advance();
  }
  if (value.empty() || !c.rest_is_blank()) return -1;
  id = value;
  return 0;
}

int waypoint_id_sanitize(std::string_view text, std::string& id, int convert) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string value;
  while (i < text.size() && text[i] != ' ') {
    if (value.size() == 6) {
      if (convert) break;  // the rest is ignored
      return -2;
    }
    const char ch = to_upper_ascii(text[i]);
    if (is_waypoint_id_char(ch)) {
      value.push_back(ch);
      ++i;
    } else if (convert) {
      // One '-' for each character, however many bytes it takes in UTF-8.
      value.push_back('-');
      i += utf8_char_length(text, i);
    } else {
      return -2;
    }
  }
  if (!convert) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size()) return -2;
  }
  if (value.empty()) return -1;
  id = value;
  return 0;
}

std::string waypoint_comment_sanitize(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string out;
  for (size_t count = 0; i < text.size() && count < 40; ++count) {
    const char ch = text[i];
    const bool keep =
        ch == ' ' || ascii_is_digit(ch) || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    out.push_back(keep ? ch : '-');
    i += keep ? 1 : utf8_char_length(text, i);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

size_t collapse_runs(char* text, bool (*is_blank)(char)) {
  if (text == nullptr) return 0;
  size_t w = 0;
  bool pending_blank = false;
  for (size_t r = 0; text[r] != '\0'; ++r) {
    if (is_blank(text[r])) {
      pending_blank = w > 0;
      continue;
    }
    if (pending_blank) text[w++] = ' ';
    pending_blank = false;
    text[w++] = text[r];
  }
  text[w] = '\0';
  return w;
}

size_t collapse_blanks(char* text) {
  return collapse_runs(text, [](char c) { return c == ' '; });
}

size_t collapse_blanks(std::string& text) {
  text.push_back('\0');
  const size_t n = collapse_blanks(text.data());
  text.resize(n);
  return n;
}

// ---- Formatters ----

std::string format_percent_template(std::string_view templ, long long v1, long long v2,
                                    long long v3, long long v4) {
  std::string out;
  out.reserve(templ.size() + 16);
  int index = 0;
  for (char ch : templ) {
    if (ch == '\0') break;
    if (ch != '%') {
      out.push_back(ch);
      continue;
    }
    const long long values[4] = {v1, v2, v3, v4};
    append_number(out, values[index < 3 ? index : 3]);
    ++index;
  }
  return out;
}

std::string format_lat_lon_dms(int32_t value, int latitude) {
  return format_dms(value, latitude);
}

std::u16string format_lat_lon_dms_wide(int32_t value, int latitude) {
  const std::string s = format_dms(value, latitude);
  return std::u16string(s.begin(), s.end());
}

// ---- NMEA sentences ----

int nmea_check_and_split(char* sentence, char** positions, int capacity) {
  if (sentence == nullptr || sentence[0] != '$') return -1;
  char* star = std::strchr(sentence + 1, '*');
  if (star == nullptr) return -5;
  const int high = hex_digit_value(star[1]);
  const int low = high < 0 ? -1 : hex_digit_value(star[2]);
  if (high < 0 || low < 0) return -2;
  if (star[3] != '\0') return -3;
  unsigned char sum = 0;
  for (const char* p = sentence + 1; p < star; ++p) sum ^= static_cast<unsigned char>(*p);
  if (sum != (high << 4 | low)) return -4;
  *star = '\0';
  int count = 0;
  if (count < capacity) positions[count++] = sentence;
  for (char* p = sentence; *p != '\0'; ++p) {
    if (*p != ',') continue;
    *p = '\0';
    if (count < capacity) positions[count++] = p + 1;
  }
  return count;
}

int nmea_check_and_split(std::string& sentence, std::vector<std::string_view>& fields,
                         int capacity) {
  fields.clear();
  const int cap = capacity > 0 ? capacity : 0;
  std::vector<char*> positions(static_cast<size_t>(cap) + 1);
  const size_t star = sentence.find('*', 1);
  const int n = nmea_check_and_split(sentence.data(), positions.data(), cap);
  if (n < 0) return n;
  sentence.resize(star);  // shrinking keeps the storage the positions point into
  for (int i = 0; i < n; ++i) fields.emplace_back(positions[static_cast<size_t>(i)]);
  return n;
}

}  // namespace kestrix
