// The program's own small strict parsers for numbers, coordinates, dates,
// times and identifiers, and a few formatters.
//
// Common rules: blanks (0x20 only, never tabs) may surround the value;
// anything else left over is an error. Results are 0 for success and a
// negative code for failure; outputs are written only on success unless a
// function says otherwise. The end of the view (or a NUL inside it) ends the
// text. Nothing here depends on the C locale: '.' and ',' are both decimal
// separators where the function says so, and digits and letters are ASCII.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/timebase.h"

namespace kestrix {

// Radians per degree and per minute of arc, as every coordinate parser uses them.
inline constexpr double kRadiansPerDegree = 0.01745329251994;
inline constexpr double kRadiansPerMinute = 0.0002908882086657;

// ---- Numbers ----

// Blanks, an optional '+' or '-' directly followed by digits, digits, an
// optional '.' or ',' with decimals, blanks. 0; -1 when the first non-blank is
// neither a sign nor a digit (also for an empty text); -2 when the integer part
// exceeds 2147483647; -4 when anything else follows. A lone sign gives 0.
int parse_decimal_number(std::string_view text, double& out);
// Blanks, optional sign (blanks may follow it), at least one digit, optional
// '.' or ',' with decimals, blanks. 0 / -1; an empty text is -1.
int parse_signed_decimal(std::string_view text, double& out);
// Blanks, digits, optional '.' or ',' with decimals, blanks. 0 / -1; an empty
// text gives 0 and success.
int parse_unsigned_decimal(std::string_view text, double& out);
// Blanks, optional sign (blanks may follow it), digits, blanks. 0 / -1 (also
// when the magnitude exceeds 2147483647); an empty text gives 0 and success.
int parse_signed_int(std::string_view text, int32_t& out);
// Blanks, digits, blanks. 0 / -1 (also above 2147483647); empty gives 0.
int parse_unsigned_int(std::string_view text, int32_t& out);
int parse_unsigned_int_wide(std::u16string_view text, int32_t& out);
// Blanks, hexadecimal digits of either case (at most 8), blanks. 0 / -1;
// empty gives 0. Eight digits fill the 32 bits (FFFFFFFF is -1).
int parse_hex(std::string_view text, int32_t& out);

// ---- Coordinates ----

// Degrees with an optional sign or hemisphere letter, then decimal degrees,
// or minutes with decimals, or minutes and seconds with decimals. 0 / -1;
// south and west are negative. `latitude` 1 for a latitude, 0 for a longitude.
int parse_lat_lon_dms(std::string_view text, int latitude, double& radians);
// A required hemisphere letter, then degrees as above. Returns the offset just
// behind the number (the caller goes on parsing there), or nullopt on error;
// `degrees` is negative for S and W.
std::optional<size_t> parse_hemisphere_dms(std::string_view text, int latitude, double& degrees);
// "ddmm.mmmH" (dddmm.mmmH for a longitude) with the hemisphere letter directly
// behind the decimals. 0 / -1.
int parse_ddmm_mmm_hemisphere(std::string_view text, int latitude, double& radians);
// Unsigned ddmm below 18000 with optional '.' decimals of minutes. 0 / -1.
int parse_ddmm_mmm(std::string_view text, double& radians);
// Zone 1..60 and band letter B..X without I and O (lower case taken as upper).
// 0; -1 zone above 60; -2 no digit or zone 0; -3 bad band letter; -4 anything after.
int parse_utm_zone(std::string_view text, int& zone, char& band);
// True for an upper-case UTM band letter B..X without I and O.
bool utm_band_letter_valid(char letter);

// ---- Dates and times ----

// hhmmss as one integer of at most 235959, optional '.' decimals. 0 / -1;
// seconds = ss + 60 mm + 3600 hh; `fraction` holds the decimals (0 <= f < 1).
int parse_hhmmss(std::string_view text, int32_t& seconds_of_day, double& fraction);
// Exactly "dd.mm.yy", nothing before or after. 0 / -1. Year 0..99.
int parse_date_dmy_dots(std::string_view text, int& year, int& month, int& day);
// year (at most 2999) separator month separator day, blanks allowed around each. 0 / -1.
int parse_date_ymd(std::string_view text, int& year, int& month, int& day, char separator);
// "YYYY-MM-DD hh:mm:ss" with at least one blank between. 0 / -1; fills year to
// second; day_of_week and milliseconds untouched.
int parse_date_time(std::string_view text, SystemTime& out);
// hours separator minutes separator seconds, ranges 0..23, 0..59, 0..59. 0 / -1.
int parse_time_hms(std::string_view text, int& hours, int& minutes, int& seconds, char separator);

// ---- Identifiers and texts ----

// At most 6 characters of A-Z, 0-9 and '-' (lower case taken as upper case);
// a blank ends the ID and only blanks may follow. 0 / -1. `id` gets at most 6 bytes.
int waypoint_id_validate(std::string_view text, std::string& id);
// As the validation; with `convert` set every lower-case letter becomes upper
// case, every other character '-' and anything after 6 characters is ignored;
// without it such a character or text after the ID gives -2. -1 when empty.
int waypoint_id_sanitize(std::string_view text, std::string& id, int convert);
// Leading blanks skipped, at most 40 characters kept, every character other
// than a letter, a digit or a blank replaced by '-', trailing blanks removed.
std::string waypoint_comment_sanitize(std::string_view text);
// Leading blanks removed, each run of blanks reduced to one, a trailing blank
// removed. Returns the new length.
size_t collapse_blanks(std::string& text);
size_t collapse_blanks(char* text);  // NUL-terminated, changed in place
// The same with the blank characters chosen by `is_blank`: every run of
// them becomes one ' ', leading and trailing runs go. The new length.
size_t collapse_runs(char* text, bool (*is_blank)(char));

// ---- Formatters ----

// The first '%' becomes v1, the second v2, the third v3, every further '%' v4.
std::string format_percent_template(std::string_view templ, long long v1, long long v2 = 0,
                                    long long v3 = 0, long long v4 = 0);
// "N 47  30  15.50" from 1/100 arc-seconds ("E 008  ..." for a longitude).
std::string format_lat_lon_dms(int32_t value, int latitude);
std::u16string format_lat_lon_dms_wide(int32_t value, int latitude);

// ---- Characters ----

// ASCII digits and letters only, whatever the locale.
constexpr bool ascii_is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool ascii_is_alnum(char c) {
  return ascii_is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) {
  if (ascii_is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- NMEA sentences ----

// Checks the '*hh' checksum of a sentence and splits it in place at the
// commas. Returns the number of fields (at most `capacity`), or -1 (no '$'),
// -5 (no '*'), -2 (not two hexadecimal digits), -3 (anything after them),
// -4 (checksum differs). On success the sentence is cut at '*', every ','
// is a NUL, positions[0] is the sentence start and each further position the
// character after a comma. `sentence` is NUL-terminated.
int nmea_check_and_split(char* sentence, char** positions, int capacity);
// The same on a std::string (changed in place); `fields` get the fields
// without the '$' cut off from the first (fields[0] is "$GPRMC").
int nmea_check_and_split(std::string& sentence, std::vector<std::string_view>& fields,
                         int capacity);

}  // namespace kestrix
