#include "core/text_parse.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace kestrix {
namespace {

constexpr double kNoValue = -12345.678;  // what an untouched output holds

struct DoubleCase {
  const char* text;
  int result;
  double value;  // kNoValue: the output stays untouched
};

void check_double_table(int (*parse)(std::string_view, double&), const char* name,
                        const std::vector<DoubleCase>& table) {
  for (const DoubleCase& c : table) {
    double out = kNoValue;
    EXPECT_EQ(parse(c.text, out), c.result) << name << "('" << c.text << "')";
    EXPECT_DOUBLE_EQ(out, c.value) << name << "('" << c.text << "')";
  }
}

struct IntCase {
  const char* text;
  int result;
  int32_t value;
};

constexpr int32_t kNoInt = -777;

void check_int_table(int (*parse)(std::string_view, int32_t&), const char* name,
                     const std::vector<IntCase>& table) {
  for (const IntCase& c : table) {
    int32_t out = kNoInt;
    EXPECT_EQ(parse(c.text, out), c.result) << name << "('" << c.text << "')";
    EXPECT_EQ(out, c.value) << name << "('" << c.text << "')";
  }
}

const std::vector<DoubleCase> kDecimalNumber = {
    {"12", 0, 12},
    {"  -12.5  ", 0, -12.5},
    {"+3,25", 0, 3.25},
    {"0.1", 0, 0.1},
    {"7.", 0, 7},
    {"-", 0, 0},  // a lone sign is a value of 0
    {"", -1, kNoValue},
    {"   ", -1, kNoValue},
    {"x1", -1, kNoValue},
    {".5", -1, kNoValue},
    {"\t1", -1, kNoValue},  // tabs are not blanks
    {"2147483647", 0, 2147483647.0},
    {"2147483647.75", 0, 2147483647.75},
    {"2147483648", -2, kNoValue},
    {"-99999999999999999999", -2, kNoValue},
    {"1.5x", -4, kNoValue},
    {"1 2", -4, kNoValue},
    {"- 1", -4, kNoValue},
    {"1.5.", -4, kNoValue},
    {"1e5", -4, kNoValue},
};

const std::vector<DoubleCase> kSignedDecimal = {
    {"12", 0, 12},
    {" - 12,5 ", 0, -12.5},
    {"+ 0.25", 0, 0.25},
    {"3.", 0, 3},
    {"99999999999", 0, 99999999999.0},
    {"", -1, kNoValue},
    {"-", -1, kNoValue},
    {".5", -1, kNoValue},
    {"1.5x", -1, kNoValue},
    {"1,5,", -1, kNoValue},
    {"--1", -1, kNoValue},
};

const std::vector<DoubleCase> kUnsignedDecimal = {
    {"", 0, 0},           {"   ", 0, 0},          {"12.75", 0, 12.75},
    {" 0,5 ", 0, 0.5},    {".", -1, kNoValue},    {"-1", -1, kNoValue},
    {"+1", -1, kNoValue}, {"1 .5", -1, kNoValue}, {"1a", -1, kNoValue},
};

const std::vector<IntCase> kSignedInt = {
    {"", 0, 0},
    {"12", 0, 12},
    {"- 12", 0, -12},
    {" +7 ", 0, 7},
    {"2147483647", 0, 2147483647},
    {"-2147483647", 0, -2147483647},
    {"2147483648", -1, kNoInt},
    {"-2147483648", -1, kNoInt},
    {"99999999999999999999999", -1, kNoInt},
    {"1.5", -1, kNoInt},
    {"12a", -1, kNoInt},
    {"1 2", -1, kNoInt},
    {"0x10", -1, kNoInt},
};

const std::vector<IntCase> kUnsignedInt = {
    {"", 0, 0},
    {" 42 ", 0, 42},
    {"2147483647", 0, 2147483647},
    {"2147483648", -1, kNoInt},
    {"-1", -1, kNoInt},
    {"+1", -1, kNoInt},
    {"4 2", -1, kNoInt},
};

const std::vector<IntCase> kHex = {
    {"", 0, 0},
    {" 1f ", 0, 0x1F},
    {"ABCdef", 0, 0xABCDEF},
    {"7FFFFFFF", 0, 0x7FFFFFFF},
    {"FFFFFFFF", 0, -1},
    {"100000000", -1, kNoInt},  // nine digits do not fit
    {"0x1F", -1, kNoInt},
    {"1G", -1, kNoInt},
    {"-1", -1, kNoInt},
};

TEST(NumberParsers, Tables) {
  check_double_table(parse_decimal_number, "parse_decimal_number", kDecimalNumber);
  check_double_table(parse_signed_decimal, "parse_signed_decimal", kSignedDecimal);
  check_double_table(parse_unsigned_decimal, "parse_unsigned_decimal", kUnsignedDecimal);
  check_int_table(parse_signed_int, "parse_signed_int", kSignedInt);
  check_int_table(parse_unsigned_int, "parse_unsigned_int", kUnsignedInt);
  check_int_table(parse_hex, "parse_hex", kHex);
}

TEST(NumberParsers, WideUnsignedIntFollowsTheNarrowTable) {
  for (const IntCase& c : kUnsignedInt) {
    const std::string narrow = c.text;
    const std::u16string wide(narrow.begin(), narrow.end());
    int32_t out = kNoInt;
    EXPECT_EQ(parse_unsigned_int_wide(wide, out), c.result) << c.text;
    EXPECT_EQ(out, c.value) << c.text;
  }
  int32_t out = kNoInt;
  // A character beyond ASCII is an error, not a digit of some other script.
  EXPECT_EQ(parse_unsigned_int_wide(u"1\u0661", out), -1);
  EXPECT_EQ(parse_unsigned_int_wide(u"12\u2000", out), -1);  // not a blank either
  EXPECT_EQ(out, kNoInt);
}

TEST(NumberParsers, DecimalsAreExactlyRounded) {
  double out = 0;
  ASSERT_EQ(parse_decimal_number("47.123456789012345", out), 0);
  EXPECT_EQ(out, 47.123456789012345);
  ASSERT_EQ(parse_signed_decimal("-0,000001", out), 0);
  EXPECT_EQ(out, -0.000001);
}

TEST(NumberParsers, ValuesBeyondADoubleAreRefused) {
  const std::string huge = "1" + std::string(400, '0');
  double out = kNoValue;
  EXPECT_EQ(parse_signed_decimal(huge, out), -1);
  EXPECT_EQ(parse_unsigned_decimal(huge, out), -1);
  EXPECT_EQ(parse_decimal_number(huge, out), -2);
  EXPECT_EQ(out, kNoValue);
  // Many decimals are fine: they only lose precision.
  EXPECT_EQ(parse_unsigned_decimal("0." + std::string(400, '3'), out), 0);
  EXPECT_NEAR(out, 1.0 / 3, 1e-15);
}

TEST(NumberParsers, TextEndsAtNul) {
  double out = kNoValue;
  EXPECT_EQ(parse_decimal_number(std::string_view("12\0junk", 7), out), 0);
  EXPECT_EQ(out, 12);
}

// The parsers must not follow the C locale: run the number tables again with a
// decimal-comma locale in force, as a desktop session sets it.
TEST(NumberParsers, IndependentOfADecimalCommaLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  const testing::ScopedTempFolder locale_folder;
  std::string generated;
  if (set == nullptr) {
    // Not generated on this machine: build it from Debian's locale sources
    // (package locales) into a folder of our own and point glibc at it.
    generated = locale_folder.path();
    const std::string command =
        "localedef -i de_DE -f UTF-8 " + generated + "/de_DE.utf8 >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      setenv("LOCPATH", generated.c_str(), 1);
      set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
  }
  if (set == nullptr) {
    GTEST_SKIP() << "no decimal-comma locale (package locales, de_DE.UTF-8)";
  }
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5") << "the locale does not use a decimal comma";
  check_double_table(parse_decimal_number, "parse_decimal_number", kDecimalNumber);
  check_double_table(parse_signed_decimal, "parse_signed_decimal", kSignedDecimal);
  check_double_table(parse_unsigned_decimal, "parse_unsigned_decimal", kUnsignedDecimal);
  check_int_table(parse_signed_int, "parse_signed_int", kSignedInt);
  double rad = 0;
  EXPECT_EQ(parse_lat_lon_dms("47.5", 1, rad), 0);
  EXPECT_NEAR(rad / kRadiansPerDegree, 47.5, 1e-12);
  EXPECT_EQ(format_lat_lon_dms(-999, 1), "S 00  00  09.99");
  std::setlocale(LC_ALL, saved.c_str());
  if (!generated.empty()) unsetenv("LOCPATH");
}

// ---- Coordinates ----

struct CoordinateCase {
  const char* text;
  int latitude;
  int result;
  double degrees;  // expected value in degrees
};

constexpr double kNoDegrees = 999;

TEST(CoordinateParsers, LatLonDms) {
  const std::vector<CoordinateCase> table = {
      {"N 47 30", 1, 0, 47.5},
      {"47.5", 1, 0, 47.5},
      {"47,5", 1, 0, 47.5},
      {"S47 30 15.5", 1, 0, -(47 + 30 / 60.0 + 15.5 / 3600)},
      {"  s 47 30 15,5  ", 1, 0, -(47 + 30 / 60.0 + 15.5 / 3600)},
      {"-12 30.5", 1, 0, -(12 + 30.5 / 60)},
      {"+0", 1, 0, 0},
      {"n 89 59 59.99", 1, 0, 89 + 59 / 60.0 + 59.99 / 3600},
      {"E 8 15", 0, 0, 8.25},
      {"w 179 59", 0, 0, -(179 + 59 / 60.0)},
      {"179.999", 0, 0, 179.999},
      {"90", 1, -1, kNoDegrees},  // degrees below 90 only
      {"180", 0, -1, kNoDegrees},
      {"E 8", 1, -1, kNoDegrees},  // a longitude letter on a latitude
      {"N 8", 0, -1, kNoDegrees},
      {"47 60", 1, -1, kNoDegrees},  // minutes below 60
      {"47 30 60", 1, -1, kNoDegrees},
      {"47 30.5 10", 1, -1, kNoDegrees},  // no seconds after decimal minutes
      {"47.5 30", 1, -1, kNoDegrees},
      {"", 1, -1, kNoDegrees},
      {"N", 1, -1, kNoDegrees},
      {"47 30x", 1, -1, kNoDegrees},
      {"47\t30", 1, -1, kNoDegrees},
      {"NN 47", 1, -1, kNoDegrees},
  };
  for (const CoordinateCase& c : table) {
    double radians = kNoDegrees * kRadiansPerDegree;
    EXPECT_EQ(parse_lat_lon_dms(c.text, c.latitude, radians), c.result) << c.text;
    EXPECT_NEAR(radians / kRadiansPerDegree, c.degrees, 1e-9) << c.text;
  }
}

TEST(CoordinateParsers, HemisphereDmsLeavesTheRestToTheCaller) {
  struct Case {
    const char* text;
    int latitude;
    std::optional<size_t> position;
    double degrees;
  };
  const std::vector<Case> table = {
      {"N 47 30 E 8 15", 1, 7, 47.5},
      {"s47.25,rest", 1, 6, -47.25},
      {" W 122 25 10.5 x", 0, 14, -(122 + 25 / 60.0 + 10.5 / 3600)},
      {"e 8", 0, 3, 8},
      {"47 30", 1, std::nullopt, kNoDegrees},  // the letter is required
      {"+47", 1, std::nullopt, kNoDegrees},
      {"N 90", 1, std::nullopt, kNoDegrees},
      {"W 180", 0, std::nullopt, kNoDegrees},
      {"N 47 61", 1, std::nullopt, kNoDegrees},
  };
  for (const Case& c : table) {
    double degrees = kNoDegrees;
    EXPECT_EQ(parse_hemisphere_dms(c.text, c.latitude, degrees), c.position) << c.text;
    EXPECT_NEAR(degrees, c.degrees, 1e-9) << c.text;
  }
}

TEST(CoordinateParsers, DdmmMmmHemisphere) {
  const std::vector<CoordinateCase> table = {
      {"830.500N", 1, 0, 8 + 30.5 / 60},
      {"  4730.1234s  ", 1, 0, -(47 + 30.1234 / 60)},
      {"00830.500E", 0, 0, 8 + 30.5 / 60},
      {"12225.000w", 0, 0, -(122 + 25 / 60.0)},
      {"0.0N", 1, 0, 0},
      {"8959.999N", 1, 0, 89 + 59.999 / 60},
      {"830.500 N", 1, -1, kNoDegrees},  // the letter follows the decimals directly
      {"830N", 1, -1, kNoDegrees},       // the '.' is required
      {"830,5N", 1, -1, kNoDegrees},
      {"9000.0N", 1, -1, kNoDegrees},
      {"18000.0E", 0, -1, kNoDegrees},
      {"8999.999N", 1, -1, kNoDegrees},   // 90 degrees 99.999 minutes is past the pole
      {"17999.999E", 0, -1, kNoDegrees},  // 180.67 degrees
      {"830.5E", 1, -1, kNoDegrees},
      {"830.5N", 0, -1, kNoDegrees},
      {"830.5Nx", 1, -1, kNoDegrees},
      {"-830.5N", 1, -1, kNoDegrees},
      {"", 1, -1, kNoDegrees},
  };
  for (const CoordinateCase& c : table) {
    double radians = kNoDegrees * kRadiansPerDegree;
    EXPECT_EQ(parse_ddmm_mmm_hemisphere(c.text, c.latitude, radians), c.result) << c.text;
    EXPECT_NEAR(radians / kRadiansPerDegree, c.degrees, 1e-9) << c.text;
  }
}

TEST(CoordinateParsers, DdmmMmm) {
  const std::vector<CoordinateCase> table = {
      {"4730.5", 0, 0, 47 + 30.5 / 60},
      {" 830 ", 0, 0, 8.5},
      {"17959.99", 0, 0, 179 + 59.99 / 60},
      {"18000", 0, -1, kNoDegrees},
      {"17999.999", 0, -1, kNoDegrees},
      {"4730,5", 0, -1, kNoDegrees},
      {"-4730", 0, -1, kNoDegrees},
      {"4730.5N", 0, -1, kNoDegrees},
      {"", 0, -1, kNoDegrees},
  };
  for (const CoordinateCase& c : table) {
    double radians = kNoDegrees * kRadiansPerDegree;
    EXPECT_EQ(parse_ddmm_mmm(c.text, radians), c.result) << c.text;
    EXPECT_NEAR(radians / kRadiansPerDegree, c.degrees, 1e-9) << c.text;
  }
}

TEST(CoordinateParsers, UtmZone) {
  struct Case {
    const char* text;
    int result, zone;
    char band;
  };
  const std::vector<Case> table = {
      {"32U", 0, 32, 'U'},   {" 32 u ", 0, 32, 'U'}, {"1B", 0, 1, 'B'},
      {"60X", 0, 60, 'X'},   {"61U", -1, 0, '?'},    {"99999999999U", -1, 0, '?'},
      {"U", -2, 0, '?'},     {"0U", -2, 0, '?'},     {"", -2, 0, '?'},
      {"32I", -3, 0, '?'},   {"32O", -3, 0, '?'},    {"32A", -3, 0, '?'},
      {"32Y", -3, 0, '?'},   {"32", -3, 0, '?'},     {"32UU", -4, 0, '?'},
      {"32U 5", -4, 0, '?'},
  };
  for (const Case& c : table) {
    int zone = 0;
    char band = '?';
    EXPECT_EQ(parse_utm_zone(c.text, zone, band), c.result) << c.text;
    EXPECT_EQ(zone, c.zone) << c.text;
    EXPECT_EQ(band, c.band) << c.text;
  }
}

// ---- Dates and times ----

TEST(DateTimeParsers, Hhmmss) {
  struct Case {
    const char* text;
    int result;
    int32_t seconds;
    double fraction;
  };
  const std::vector<Case> table = {
      {"123456", 0, 12 * 3600 + 34 * 60 + 56, 0},
      {" 000000.250 ", 0, 0, 0.25},
      {"235959", 0, 86399, 0},
      {"5", 0, 5, 0},
      {"9999", 0, 99 * 60 + 99, 0},  // minutes and seconds are not checked
      {"235960", -1, -1, -1},
      {"1234567", -1, -1, -1},
      {"12:34:56", -1, -1, -1},
      {"123456,5", -1, -1, -1},
      {"", -1, -1, -1},
  };
  for (const Case& c : table) {
    int32_t seconds = -1;
    double fraction = -1;
    EXPECT_EQ(parse_hhmmss(c.text, seconds, fraction), c.result) << c.text;
    EXPECT_EQ(seconds, c.seconds) << c.text;
    EXPECT_DOUBLE_EQ(fraction, c.fraction) << c.text;
  }
}

struct DateCase {
  const char* text;
  int result, year, month, day;
};

TEST(DateTimeParsers, DmyDots) {
  const std::vector<DateCase> table = {
      {"29.02.00", 0, 0, 2, 29},    {"29.02.01", -1, -1, -1, -1},  {"29.02.04", 0, 4, 2, 29},
      {"28.02.01", 0, 1, 2, 28},    {"31.04.05", -1, -1, -1, -1},  {"30.04.05", 0, 5, 4, 30},
      {"31.12.99", 0, 99, 12, 31},  {"31.06.05", -1, -1, -1, -1},  {"31.09.05", -1, -1, -1, -1},
      {"31.11.05", -1, -1, -1, -1}, {"31.07.05", 0, 5, 7, 31},     {"30.02.04", -1, -1, -1, -1},
      {"00.01.05", -1, -1, -1, -1}, {"01.13.05", -1, -1, -1, -1},  {"01.00.05", -1, -1, -1, -1},
      {" 1.01.05", -1, -1, -1, -1}, {"01.01.05 ", -1, -1, -1, -1}, {"01.01.2005", -1, -1, -1, -1},
      {"01/01/05", -1, -1, -1, -1}, {"", -1, -1, -1, -1},
  };
  for (const DateCase& c : table) {
    int y = -1, m = -1, d = -1;
    EXPECT_EQ(parse_date_dmy_dots(c.text, y, m, d), c.result) << c.text;
    EXPECT_EQ(y, c.year) << c.text;
    EXPECT_EQ(m, c.month) << c.text;
    EXPECT_EQ(d, c.day) << c.text;
  }
}

TEST(DateTimeParsers, Ymd) {
  const std::vector<DateCase> table = {
      {"2004-02-29", 0, 2004, 2, 29},  {" 2007 - 8 - 10 ", 0, 2007, 8, 10},
      {"2001-02-29", -1, -1, -1, -1},  {"2005-04-31", -1, -1, -1, -1},
      {"2999-12-31", 0, 2999, 12, 31}, {"3000-01-01", -1, -1, -1, -1},
      {"2007/08/10", -1, -1, -1, -1},  // another separator than the one asked for
      {"2007-08", -1, -1, -1, -1},     {"2007-08-10x", -1, -1, -1, -1},
      {"2007-13-10", -1, -1, -1, -1},  {"-2007-08-10", -1, -1, -1, -1},
  };
  for (const DateCase& c : table) {
    int y = -1, m = -1, d = -1;
    EXPECT_EQ(parse_date_ymd(c.text, y, m, d, '-'), c.result) << c.text;
    EXPECT_EQ(y, c.year) << c.text;
    EXPECT_EQ(m, c.month) << c.text;
    EXPECT_EQ(d, c.day) << c.text;
  }
  int y = 0, m = 0, d = 0;
  EXPECT_EQ(parse_date_ymd("2007/08/10", y, m, d, '/'), 0);
  EXPECT_EQ(d, 10);
}

TEST(DateTimeParsers, DateTime) {
  struct Case {
    const char* text;
    int result;
    uint16_t fields[6];
  };
  const std::vector<Case> table = {
      {"2007-08-10 10:00:00", 0, {2007, 8, 10, 10, 0, 0}},
      {"  2099-12-31    23:59:59  ", 0, {2099, 12, 31, 23, 59, 59}},
      {"2007-08-1010:00:00", -1, {}},  // at least one blank
      {"2007-8-10 10:00:00", -1, {}},  // fixed widths
      {"2007-08-10 24:00:00", -1, {}},
      {"2007-08-10 10:60:00", -1, {}},
      {"2007-08-10 10:00:60", -1, {}},
      {"2007-13-10 10:00:00", -1, {}},
      {"2007-00-10 10:00:00", -1, {}},
      {"2007-08-32 10:00:00", -1, {}},
      {"2007-08-00 10:00:00", -1, {}},
      {"3000-08-10 10:00:00", -1, {}},
      {"2007-08-10T10:00:00", -1, {}},
      {"2007-08-10 10:00:00Z", -1, {}},
      {"2007-08-10", -1, {}},
  };
  for (const Case& c : table) {
    SystemTime t;
    t.day_of_week = 5;
    t.milliseconds = 123;
    EXPECT_EQ(parse_date_time(c.text, t), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(t.year, c.fields[0]);
      EXPECT_EQ(t.month, c.fields[1]);
      EXPECT_EQ(t.day, c.fields[2]);
      EXPECT_EQ(t.hour, c.fields[3]);
      EXPECT_EQ(t.minute, c.fields[4]);
      EXPECT_EQ(t.second, c.fields[5]);
    } else {
      EXPECT_EQ(t.year, 0) << c.text;
    }
    EXPECT_EQ(t.day_of_week, 5);  // untouched
    EXPECT_EQ(t.milliseconds, 123);
  }
}

TEST(DateTimeParsers, TimeHms) {
  struct Case {
    const char* text;
    char separator;
    int result, h, m, s;
  };
  const std::vector<Case> table = {
      {"10:20:30", ':', 0, 10, 20, 30},  {" 1 : 2 : 3 ", ':', 0, 1, 2, 3},
      {"23:59:59", ':', 0, 23, 59, 59},  {"00.00.00", '.', 0, 0, 0, 0},
      {"24:00:00", ':', -1, -1, -1, -1}, {"10:60:00", ':', -1, -1, -1, -1},
      {"10:00:60", ':', -1, -1, -1, -1}, {"10:00", ':', -1, -1, -1, -1},
      {"10.20.30", ':', -1, -1, -1, -1}, {"10:20:30x", ':', -1, -1, -1, -1},
      {"", ':', -1, -1, -1, -1},
  };
  for (const Case& c : table) {
    int h = -1, m = -1, s = -1;
    EXPECT_EQ(parse_time_hms(c.text, h, m, s, c.separator), c.result) << c.text;
    EXPECT_EQ(h, c.h) << c.text;
    EXPECT_EQ(m, c.m) << c.text;
    EXPECT_EQ(s, c.s) << c.text;
  }
}

// ---- Identifiers and texts ----

TEST(WaypointTexts, IdValidate) {
  struct Case {
    const char* text;
    int result;
    const char* id;
  };
  const std::vector<Case> table = {
      {"ABC123", 0, "ABC123"}, {"  ab-1  ", 0, "AB-1"}, {"X", 0, "X"},     {"", -1, "?"},
      {"   ", -1, "?"},        {"ABCDEFG", -1, "?"},    {"AB C", -1, "?"}, {"A_B", -1, "?"},
      {"\xC3\xA9T", -1, "?"},  {"AB\t", -1, "?"},
  };
  for (const Case& c : table) {
    std::string id = "?";
    EXPECT_EQ(waypoint_id_validate(c.text, id), c.result) << c.text;
    EXPECT_EQ(id, c.id) << c.text;
  }
}

TEST(WaypointTexts, IdSanitize) {
  struct Case {
    const char* text;
    int convert, result;
    const char* id;
  };
  const std::vector<Case> table = {
      {"ab c", 1, 0, "AB"},  // the blank ends the ID; the rest is ignored
      {"ab c", 0, -2, "?"},
      {" ab ", 0, 0, "AB"},
      {"a_b", 1, 0, "A-B"},
      {"a_b", 0, -2, "?"},
      {"ABCDEFGH", 1, 0, "ABCDEF"},
      {"ABCDEFGH", 0, -2, "?"},
      {"ABCDEF ", 0, 0, "ABCDEF"},
      {"\xC3\xA9t\xC3\xA9", 1, 0, "-T-"},  // one '-' for each character, not each byte
      {"", 1, -1, "?"},
      {"  ", 0, -1, "?"},
  };
  for (const Case& c : table) {
    std::string id = "?";
    EXPECT_EQ(waypoint_id_sanitize(c.text, id, c.convert), c.result) << c.text;
    EXPECT_EQ(id, c.id) << c.text << " convert " << c.convert;
  }
}

TEST(WaypointTexts, CommentSanitize) {
  struct Case {
    const char* text;
    const char* comment;
  };
  const std::vector<Case> table = {
      {"  Take off, 1200m!  ", "Take off- 1200m-"},
      {"", ""},
      {"    ", ""},
      {"1234567890123456789012345678901234567890XYZ", "1234567890123456789012345678901234567890"},
      {"Col de l'\xC3\xA9p\xC3\xA9"
       "e",
       "Col de l--p-e"},
      {"abc                                      def", "abc"},  // 40 kept, trailing blanks cut
  };
  for (const Case& c : table) EXPECT_EQ(waypoint_comment_sanitize(c.text), c.comment) << c.text;
}

TEST(WaypointTexts, CollapseBlanks) {
  struct Case {
    const char* text;
    const char* result;
  };
  const std::vector<Case> table = {
      {"  a   b  c ", "a b c"}, {"", ""}, {"    ", ""}, {"abc", "abc"}, {"a\t\tb", "a\t\tb"},
  };
  for (const Case& c : table) {
    std::string s = c.text;
    EXPECT_EQ(collapse_blanks(s), std::string(c.result).size());
    EXPECT_EQ(s, c.result);
    std::string buffer = c.text;
    EXPECT_EQ(collapse_blanks(buffer.data()), std::string(c.result).size());
    EXPECT_STREQ(buffer.c_str(), c.result);
  }
}

// ---- Formatters ----

TEST(Formatters, PercentTemplate) {
  EXPECT_EQ(format_percent_template("Sent wpt %/%", 3, 10), "Sent wpt 3/10");
  EXPECT_EQ(format_percent_template("% points received", 1234567), "1234567 points received");
  EXPECT_EQ(format_percent_template("Track position % (%m %s)", 5, 120, 30),
            "Track position 5 (120m 30s)");
  EXPECT_EQ(format_percent_template("%%%%%", 1, 2, 3, 4), "12344");
  EXPECT_EQ(format_percent_template("no marks %d", 1), "no marks 1d");
  EXPECT_EQ(format_percent_template("", 1), "");
  // Much longer than any buffer a caller could have sized by guess.
  const std::string long_template(5000, '%');
  EXPECT_EQ(format_percent_template(long_template, 1, 2, 3, 99999).size(), 3 + 4997 * 5u);
}

TEST(Formatters, LatLonDms) {
  struct Case {
    int32_t value;
    int latitude;
    const char* text;
  };
  const std::vector<Case> table = {
      {-999, 1, "S 00  00  09.99"},
      {0, 1, "N 00  00  00.00"},
      {(47 * 3600 + 30 * 60 + 15) * 100 + 50, 1, "N 47  30  15.50"},
      {-((8 * 3600 + 5 * 60 + 7) * 100 + 1), 0, "W 008  05  07.01"},
      {179 * 360000 + 59 * 6000 + 5999, 0, "E 179  59  59.99"},
      {-2147483647 - 1, 0, "W 5965  13  56.48"},  // no overflow on the most negative value
  };
  for (const Case& c : table) {
    EXPECT_EQ(format_lat_lon_dms(c.value, c.latitude), c.text) << c.value;
    const std::string narrow = c.text;
    EXPECT_EQ(format_lat_lon_dms_wide(c.value, c.latitude),
              std::u16string(narrow.begin(), narrow.end()));
  }
}

// ---- NMEA ----

// Appends "*hh" with the checksum computed here, independently of the splitter.
std::string with_checksum(const std::string& body) {
  unsigned sum = 0;
  for (size_t i = 1; i < body.size(); ++i) sum ^= static_cast<unsigned char>(body[i]);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X", sum);
  return body + tail;
}

TEST(NmeaSplitter, RealSentences) {
  // As a receiver sends them, with the checksums they carry.
  std::string rmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
  ASSERT_EQ(with_checksum(rmc.substr(0, rmc.size() - 3)), rmc);
  std::vector<std::string_view> fields;
  ASSERT_EQ(nmea_check_and_split(rmc, fields, 20), 12);
  EXPECT_EQ(fields[0], "$GPRMC");
  EXPECT_EQ(fields[1], "123519");
  EXPECT_EQ(fields[3], "4807.038");
  EXPECT_EQ(fields[11], "W");
  double lat = 0;
  EXPECT_EQ(parse_ddmm_mmm_hemisphere(std::string(fields[3]) + std::string(fields[4]), 1, lat), 0);
  EXPECT_NEAR(lat / kRadiansPerDegree, 48 + 7.038 / 60, 1e-9);

  std::string gga =
      with_checksum("$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,");
  ASSERT_EQ(gga, "$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76");
  EXPECT_EQ(nmea_check_and_split(gga, fields, 20), 15);
  EXPECT_EQ(fields[13], "");  // empty fields are fields
  EXPECT_EQ(fields[14], "");
}

TEST(NmeaSplitter, PositionsInPlace) {
  char sentence[] = "$PFLAC,A,CN,abc*00";
  // Recompute the checksum into the buffer.
  const std::string fixed = with_checksum("$PFLAC,A,CN,abc");
  ASSERT_EQ(fixed.size() + 1, sizeof sentence);
  std::copy(fixed.begin(), fixed.end(), sentence);
  char* positions[2] = {};
  // Fewer positions than fields: the count stops at the capacity.
  EXPECT_EQ(nmea_check_and_split(sentence, positions, 2), 2);
  EXPECT_STREQ(positions[0], "$PFLAC");
  EXPECT_STREQ(positions[1], "A");
  EXPECT_EQ(sentence[15], '\0');  // the '*' is cut
  EXPECT_STREQ(sentence + 12, "abc");
  // No room at all: a valid sentence with no positions.
  std::string again = fixed;
  EXPECT_EQ(nmea_check_and_split(again.data(), nullptr, 0), 0);
}

TEST(NmeaSplitter, Errors) {
  const std::string good = with_checksum("$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
  struct Case {
    std::string text;
    int result;
  };
  std::string wrong = good;
  wrong[wrong.size() - 1] = wrong.back() == '0' ? '1' : '0';
  const std::vector<Case> table = {
      {good, 18},          {"GPGSA,A*00", -1},  {"", -1},
      {" $GPGSA*00", -1},  {"$GPGSA,A,3", -5},  {"$GPGSA,A*", -2},
      {"$GPGSA,A*4", -2},  {"$GPGSA,A*G0", -2}, {"$GPGSA,A*0G", -2},
      {good + "\r\n", -3},  // callers strip the line end first
      {good + " ", -3},    {wrong, -4},         {with_checksum("$"), 1},
  };
  for (const Case& c : table) {
    std::string s = c.text;
    std::vector<std::string_view> fields;
    EXPECT_EQ(nmea_check_and_split(s, fields, 40), c.result) << c.text;
  }
  // Hexadecimal digits of either case: the sum of this sentence is 3B.
  std::string upper = with_checksum("$GPTXT,01,01,02,ANTSTATUS=OK");
  ASSERT_EQ(upper.substr(upper.size() - 3), "*3B");
  std::string lower = upper.substr(0, upper.size() - 1) + "b";
  std::vector<std::string_view> fields;
  EXPECT_EQ(nmea_check_and_split(upper, fields, 40), 5);
  EXPECT_EQ(nmea_check_and_split(lower, fields, 40), 5);
  EXPECT_EQ(fields[4], "ANTSTATUS=OK");
}

}  // namespace
}  // namespace kestrix
