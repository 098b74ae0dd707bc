// The program's one time base: seconds since 1989-12-31 00:00:00, with an
// optional millisecond part, and the fixed shifts of instrument clocks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace kestrix {

struct TimeStamp {
  uint32_t seconds = 0;
  uint16_t milliseconds = 0;  // 0..999
};

// The calendar record: each field 16-bit unsigned; day_of_week is not used.
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;  // 1..12
  uint16_t day_of_week = 0;
  uint16_t day = 0;  // 1..31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// Instrument clocks, brought onto the time base as the time arrives.
inline constexpr int64_t kEpochShift2000 = 315619200;   // seconds since 2000-01-01: add
inline constexpr int64_t kEpochShiftGps = -315100800;   // seconds since 1980-01-06: subtract
inline constexpr int64_t kEpochShiftUnix = -631065600;  // seconds since 1970-01-01: subtract
inline constexpr int64_t kEpochShiftMtk = -11750400;    // Unix shift less 1024 GPS weeks

// The range the calendar conversions hold for: 1989-12-31 .. 2099-12-31 23:59:59.
inline constexpr int64_t kTimeStampFirstYear = 1989;
inline constexpr int64_t kTimeStampLastSecond = 3471379199;  // 2099-12-31 23:59:59

void timestamp_to_systemtime(const TimeStamp& time, SystemTime& out);
// Converts a calendar record. The sum is formed in 64 bits; a date before
// 1989-12-31 or after 2099-12-31 (or a field out of its range) is refused:
// returns -1 and leaves `out` untouched. Returns 0 otherwise.
int systemtime_to_timestamp(const SystemTime& calendar, TimeStamp& out);

// True when the day exists in that month of that year (1989..2099).
bool calendar_date_valid(int year, int month, int day);

// The seconds of a calendar date and time computed in 64 bits without range
// checks (may be negative); for callers that check the result themselves.
int64_t calendar_to_seconds(int year, int month, int day, int hour, int minute, int second);

// Brings an instrument clock value onto the time base; nullopt when the
// result falls outside the time base.
std::optional<uint32_t> shift_epoch(int64_t instrument_seconds, int64_t shift);

// The current UTC time as a TimeStamp. Tests install their own clock.
TimeStamp timestamp_now();
using Clock = std::function<TimeStamp()>;
void set_clock(Clock clock);  // an empty function restores the system clock

// Milliseconds of a monotonic clock cut to 32 bits (the tick count).
uint32_t tick_count_ms();

}  // namespace kestrix
