#include "core/timebase.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace kestrix {
namespace {

constexpr uint16_t kDaysBeforeMonth[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};
constexpr uint16_t kDaysInMonth[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

// Seconds from 1989-01-01 to the epoch 1989-12-31 (364 days).
constexpr int64_t kEpochOffset = 31449600;

std::mutex clock_mutex;
Clock installed_clock;

}  // namespace

void timestamp_to_systemtime(const TimeStamp& time, SystemTime& out) {
  // 64 bits: the 364-day offset would wrap a u32 near its top.
  const int64_t s = int64_t{time.seconds} + kEpochOffset;
  int64_t day = (s / 86400) % 1461;
  const int64_t cycle = s / 126230400;
  int64_t year = 1989 + 4 * cycle;
  if (day >= 1095) {
    year += 3;
    day -= 1095;
  } else if (day >= 730) {
    year += 2;
    day -= 730;
  } else if (day >= 365) {
    year += 1;
    day -= 365;
  }
  const int leap = (year % 4 == 0) ? 1 : 0;
  int month = 11;
  while (month > 0 && kDaysBeforeMonth[leap][month] > day) --month;
  out.year = static_cast<uint16_t>(year);
  out.month = static_cast<uint16_t>(month + 1);
  out.day = static_cast<uint16_t>(day - kDaysBeforeMonth[leap][month] + 1);
  out.hour = static_cast<uint16_t>((s % 86400) / 3600);
  out.minute = static_cast<uint16_t>((s % 3600) / 60);
  out.second = static_cast<uint16_t>(s % 60);
  out.milliseconds = time.milliseconds;
}

int64_t calendar_to_seconds(int year, int month, int day, int hour, int minute, int second) {
  const int64_t years = int64_t{year} - 1989;
  const int leap = (year % 4 == 0) ? 1 : 0;
  const int month_index = (month >= 1 && month <= 12) ? month - 1 : 0;
  // Integer division toward zero, as the four-year cycle counts from 1989.
  const int64_t days = years * 365 + years / 4 + (day - 1) + kDaysBeforeMonth[leap][month_index];
  return ((days * 24 + hour) * 60 + minute) * 60 + second - kEpochOffset;
}

bool calendar_date_valid(int year, int month, int day) {
  if (year < 1989 || year > 2099 || month < 1 || month > 12) return false;
  const int leap = (year % 4 == 0) ? 1 : 0;
  return day >= 1 && day <= kDaysInMonth[leap][month - 1];
}

int systemtime_to_timestamp(const SystemTime& calendar, TimeStamp& out) {
  if (!calendar_date_valid(calendar.year, calendar.month, calendar.day)) return -1;
  if (calendar.hour > 23 || calendar.minute > 59 || calendar.second > 59) return -1;
  const int64_t seconds = calendar_to_seconds(calendar.year, calendar.month, calendar.day,
                                              calendar.hour, calendar.minute, calendar.second);
  if (seconds < 0 || seconds > kTimeStampLastSecond) return -1;
  out.seconds = static_cast<uint32_t>(seconds);
  out.milliseconds = calendar.milliseconds;
  return 0;
}

std::optional<uint32_t> shift_epoch(int64_t instrument_seconds, int64_t shift) {
  const int64_t seconds = instrument_seconds + shift;
  if (seconds < 0 || seconds > kTimeStampLastSecond) return std::nullopt;
  return static_cast<uint32_t>(seconds);
}

TimeStamp timestamp_now() {
  {
    std::lock_guard<std::mutex> lock(clock_mutex);
    if (installed_clock) return installed_clock();
  }
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  TimeStamp result;
  const auto shifted = shift_epoch(ms.count() / 1000, kEpochShiftUnix);
  result.seconds = shifted.value_or(0);
  result.milliseconds = static_cast<uint16_t>(ms.count() % 1000);
  return result;
}

void set_clock(Clock clock) {
  std::lock_guard<std::mutex> lock(clock_mutex);
  installed_clock = std::move(clock);
}

uint32_t tick_count_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

}  // namespace kestrix
