// Values from dialog fields, file lines and the command line: every parser,
// the identifier helpers and the encodings on any bytes.
#include <cstdint>
#include <string>

#include "core/encoding.h"
#include "core/text_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  double d;
  int32_t i;
  int a, b, c;
  char band;
  kestrix::parse_decimal_number(text, d);
  kestrix::parse_signed_decimal(text, d);
  kestrix::parse_unsigned_decimal(text, d);
  kestrix::parse_signed_int(text, i);
  kestrix::parse_unsigned_int(text, i);
  kestrix::parse_hex(text, i);
  for (int latitude : {0, 1}) {
    if (kestrix::parse_lat_lon_dms(text, latitude, d) == 0 && !(d > -3.2 && d < 3.2))
      __builtin_trap();
    if (auto p = kestrix::parse_hemisphere_dms(text, latitude, d); p && *p > text.size()) {
      __builtin_trap();
    }
    if (kestrix::parse_ddmm_mmm_hemisphere(text, latitude, d) == 0 && !(d > -3.2 && d < 3.2)) {
      __builtin_trap();
    }
  }
  kestrix::parse_ddmm_mmm(text, d);
  kestrix::parse_utm_zone(text, a, band);
  kestrix::parse_hhmmss(text, i, d);
  kestrix::parse_date_dmy_dots(text, a, b, c);
  kestrix::parse_date_ymd(text, a, b, c, '-');
  kestrix::SystemTime t;
  kestrix::parse_date_time(text, t);
  kestrix::parse_time_hms(text, a, b, c, ':');
  std::string id;
  kestrix::waypoint_id_validate(text, id);
  kestrix::waypoint_id_sanitize(text, id, 1);
  if (id.size() > 6) __builtin_trap();
  if (kestrix::waypoint_comment_sanitize(text).size() > 40) __builtin_trap();
  std::string collapsed = text;
  kestrix::collapse_blanks(collapsed);
  kestrix::format_percent_template(text, 1, 2, 3, 4);

  // Encodings: round trips of valid UTF-8 must give the same text back.
  const std::string utf8 = kestrix::file_text_to_utf8(text);
  if (!kestrix::utf8_is_valid(utf8)) __builtin_trap();
  const std::u16string wide = kestrix::utf8_to_utf16(utf8);
  if (utf8.find('\0') == std::string::npos && kestrix::utf16_to_utf8(wide) != utf8) {
    __builtin_trap();
  }
  std::u16string units;
  for (size_t k = 0; k + 1 < size; k += 2)
    units.push_back(static_cast<char16_t>(data[k] | data[k + 1] << 8));
  if (!kestrix::utf8_is_valid(kestrix::utf16_to_utf8(units))) __builtin_trap();
  std::string bom = "\xEF\xBB\xBF" + text;
  kestrix::utf8_bom_text_to_latin1(bom);
  kestrix::utf8_to_latin1(text);
  kestrix::latin1_to_utf8(text);
  if (kestrix::utf8_truncate(utf8, size / 2).size() > size / 2) __builtin_trap();
  return 0;
}
