/*
 * Keeps a calendar time as a base value plus the virtual time at which it was set, and works out
 * the present time when asked. GetTime turns the base into a day number and seconds, adds the
 * elapsed time with its carries, and turns the day number back into a date. SetTime checks its
 * input and then moves the base through Preset, as the constructor does with a parsed default.
 */
#include <cstdio>
#include <string>

#include "Time.h"
#include <Board/Failure.h>

namespace zv {

namespace {

bool Leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (month == 2 && Leap(year)) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day comes last: January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day within the March-based year. For 29 February, m is 2 and counts as month 11: (153 * 11 +
  // 2) / 5 + 29 - 1 = 337 + 28 = 365, the last day of a leap year.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 days make 400 years; 719468 shifts the count so that 1970-01-01 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int &year, unsigned &month, unsigned &day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

}  // namespace

bool RealTimeClock::Valid(const EFI_TIME &t) {
  // The month must be checked before DaysInMonth, which uses it as a table index.
  return t.Year >= 1900 && t.Year <= 9999 && t.Month >= 1 && t.Month <= 12 && t.Day >= 1 &&
         t.Day <= DaysInMonth(t.Year, t.Month) && t.Hour <= 23 && t.Minute <= 59 && t.Second <= 59 &&
         t.Nanosecond <= 999999999 &&
         ((t.TimeZone >= -1440 && t.TimeZone <= 1440) || t.TimeZone == EFI_UNSPECIFIED_TIMEZONE) &&
         (t.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

RealTimeClock::RealTimeClock() { Preset(ParseTime("2025-01-01T00:00:00"), 0); }

void RealTimeClock::Preset(const EFI_TIME &time, VirtualTime now) {
  base_ = time;
  baseAt_ = now;
}

EFI_STATUS RealTimeClock::GetTime(EFI_TIME *time, EFI_TIME_CAPABILITIES *capabilities, VirtualTime now) const {
  if (time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (failGet_) {
    return EFI_DEVICE_ERROR;
  }
  // The base time plus the virtual time since it was set.
  const VirtualTime elapsed = now - baseAt_;
  // Virtual time counts in units of 100 ns. The sum can pass one second, so the excess is carried
  // into the seconds and then cut off here.
  uint64_t nanoseconds = base_.Nanosecond + (elapsed % kSecond) * 100;
  uint64_t seconds = base_.Second + base_.Minute * 60ULL + base_.Hour * 3600ULL + elapsed / kSecond +
                     nanoseconds / 1000000000ULL;
  nanoseconds %= 1000000000ULL;
  int64_t days = DaysFromCivil(base_.Year, base_.Month, base_.Day) + static_cast<int64_t>(seconds / 86400);
  seconds %= 86400;

  int year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  *time = base_;
  // The copy above brings the base's time zone and daylight fields along; the calendar fields are
  // then replaced one by one.
  time->Year = static_cast<UINT16>(year);
  time->Month = static_cast<UINT8>(month);
  time->Day = static_cast<UINT8>(day);
  time->Hour = static_cast<UINT8>(seconds / 3600);
  time->Minute = static_cast<UINT8>(seconds / 60 % 60);
  time->Second = static_cast<UINT8>(seconds % 60);
  time->Nanosecond = static_cast<UINT32>(nanoseconds);
  if (capabilities != nullptr) {
    capabilities->Resolution = 1;
    capabilities->Accuracy = 50000000;  // 50 ppm, in parts per 10^12
    capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RealTimeClock::SetTime(const EFI_TIME *time, VirtualTime now) {
  if (time == nullptr || !Valid(*time)) {
    return EFI_INVALID_PARAMETER;
  }
  if (failSet_) {
    return EFI_DEVICE_ERROR;
  }
  Preset(*time, now);
  return EFI_SUCCESS;
}

EFI_TIME ParseTime(const std::string &text) {
  EFI_TIME t{};
  unsigned year, month, day, hour, minute, second;
  char tail;
  // The final %c catches trailing text: a clean match converts six fields, a seventh means
  // something follows the seconds.
  if (std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%c", &year, &month, &day, &hour, &minute, &second, &tail) !=
      6) {
    Fail("not a time (YYYY-MM-DDThh:mm:ss): " + text);
  }
  t.Year = static_cast<UINT16>(year);
  t.Month = static_cast<UINT8>(month);
  t.Day = static_cast<UINT8>(day);
  t.Hour = static_cast<UINT8>(hour);
  t.Minute = static_cast<UINT8>(minute);
  t.Second = static_cast<UINT8>(second);
  t.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  if (!RealTimeClock::Valid(t)) {
    Fail("not a valid time: " + text);
  }
  return t;
}

}  // namespace zv
