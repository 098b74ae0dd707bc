#include "core/timebase.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrix {
namespace {

using namespace std::chrono;

constexpr sys_days kEpoch = year{1989} / December / 31;

TEST(Calendar, EveryDayAgreesWithChrono) {
  const sys_days last = year{2099} / December / 31;
  int n = 0;
  for (sys_days d = kEpoch; d <= last; d += days{1}, ++n) {
    const year_month_day ymd{d};
    // A different time of day on every day, covering every hour, minute and second.
    const int hour = n % 24, minute = (n * 7) % 60, second = (n * 13) % 60;
    const int64_t expected = (d - kEpoch).count() * 86400LL + hour * 3600 + minute * 60 + second;

    SystemTime cal;
    cal.year = static_cast<uint16_t>(int(ymd.year()));
    cal.month = static_cast<uint16_t>(unsigned(ymd.month()));
    cal.day = static_cast<uint16_t>(unsigned(ymd.day()));
    cal.hour = hour;
    cal.minute = minute;
    cal.second = second;
    cal.milliseconds = static_cast<uint16_t>(n % 1000);
    TimeStamp t;
    ASSERT_EQ(systemtime_to_timestamp(cal, t), 0) << n;
    ASSERT_EQ(t.seconds, expected) << int(ymd.year()) << "-" << unsigned(ymd.month());
    ASSERT_EQ(t.milliseconds, n % 1000);

    SystemTime back;
    back.day_of_week = 77;
    timestamp_to_systemtime(t, back);
    ASSERT_EQ(back.year, cal.year);
    ASSERT_EQ(back.month, cal.month);
    ASSERT_EQ(back.day, cal.day);
    ASSERT_EQ(back.hour, cal.hour);
    ASSERT_EQ(back.minute, cal.minute);
    ASSERT_EQ(back.second, cal.second);
    ASSERT_EQ(back.milliseconds, cal.milliseconds);
    ASSERT_EQ(back.day_of_week, 77) << "the day of week is left untouched";
  }
}

TEST(Calendar, EdgeCases) {
  struct Case {
    uint32_t seconds;
    uint16_t y, mo, d, h, mi, s;
  };
  const Case cases[] = {
      {0, 1989, 12, 31, 0, 0, 0},
      {86400, 1990, 1, 1, 0, 0, 0},
      {315619200, 2000, 1, 1, 0, 0, 0},
      {315619200 + 59 * 86400, 2000, 2, 29, 0, 0, 0},
      {315619200 + 366 * 86400 - 1, 2000, 12, 31, 23, 59, 59},
      {315619200 + 366 * 86400, 2001, 1, 1, 0, 0, 0},
      {3471379199u, 2099, 12, 31, 23, 59, 59},
  };
  for (const Case& c : cases) {
    SystemTime cal;
    timestamp_to_systemtime(TimeStamp{c.seconds, 0}, cal);
    EXPECT_EQ(cal.year, c.y) << c.seconds;
    EXPECT_EQ(cal.month, c.mo) << c.seconds;
    EXPECT_EQ(cal.day, c.d) << c.seconds;
    EXPECT_EQ(cal.hour, c.h) << c.seconds;
    EXPECT_EQ(cal.minute, c.mi) << c.seconds;
    EXPECT_EQ(cal.second, c.s) << c.seconds;
  }
}

TEST(Calendar, RefusesDatesOutsideTheTimeBase) {
  const SystemTime bad[] = {
      {1989, 12, 0, 30, 23, 59, 59, 0},  // the second before the epoch
      {1988, 6, 0, 1, 0, 0, 0, 0},      {2100, 1, 0, 1, 0, 0, 0, 0},
      {2001, 2, 0, 29, 0, 0, 0, 0},  // not a leap year
      {2000, 13, 0, 1, 0, 0, 0, 0},     {2000, 1, 0, 1, 24, 0, 0, 0},
      {0, 1, 0, 1, 0, 0, 0, 0},
  };
  for (const SystemTime& cal : bad) {
    TimeStamp t{123, 4};
    EXPECT_EQ(systemtime_to_timestamp(cal, t), -1) << cal.year << "-" << cal.month;
    EXPECT_EQ(t.seconds, 123u);
  }
}

TEST(Calendar, TopOfTheU32RangeDoesNotWrap) {
  SystemTime cal;
  timestamp_to_systemtime(TimeStamp{4294967295u, 0}, cal);
  // 4294967295 s after the epoch is in 2126: the 364-day offset must not wrap to 1989.
  EXPECT_GT(cal.year, 2100);
}

TEST(EpochShifts, MatchTheirCalendarDates) {
  auto seconds_of = [](sys_days d) { return (d - kEpoch).count() * 86400LL; };
  EXPECT_EQ(kEpochShift2000, seconds_of(year{2000} / January / 1));
  EXPECT_EQ(kEpochShiftGps, seconds_of(year{1980} / January / 6));
  EXPECT_EQ(kEpochShiftUnix, seconds_of(year{1970} / January / 1));
  // MTK loggers count from 1024 GPS weeks before their Unix epoch.
  EXPECT_EQ(kEpochShiftMtk, kEpochShiftUnix + 1024LL * 7 * 86400);

  EXPECT_EQ(shift_epoch(0, kEpochShift2000), 315619200u);
  EXPECT_EQ(shift_epoch(631065600, kEpochShiftUnix), 0u);
  EXPECT_FALSE(shift_epoch(631065599, kEpochShiftUnix).has_value());
  EXPECT_FALSE(shift_epoch(int64_t{1} << 40, kEpochShiftGps).has_value());
}

TEST(Clock, InjectedClockIsUsed) {
  set_clock([] { return TimeStamp{42, 7}; });
  EXPECT_EQ(timestamp_now().seconds, 42u);
  set_clock(nullptr);
  // The system clock: after 2020-01-01.
  EXPECT_GT(timestamp_now().seconds, 946684800u);  // 2020-01-01
}

}  // namespace
}  // namespace kestrix
