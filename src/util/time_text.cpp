/*
 * Turns a system time into printed UTC text by splitting it into whole days and a second of the
 * day, with a pair of inverse conversions between dates and day counts from 1970.
 */
#include "util/time_text.h"

#include "util/text_conversion.h"

namespace Tamsel {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kSecondsPerDay = 86400;
// Days from 1 January 1601, where the system time counts from, to 1 January 1970.
constexpr std::int64_t kDaysFrom1601To1970 = 134774;

// Takes values below 100 only: the tens digit of 100 would come out as ":".
std::wstring TwoDigits(unsigned value) {
  return std::wstring(1, static_cast<wchar_t>(L'0' + value / 10)) +
         static_cast<wchar_t>(L'0' + value % 10);
}

}  // namespace

// H. Hinnant's algorithms, in years that start on 1 March so that a leap day ends them, counted
// in 400-year cycles from 0000-03-01.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const std::int64_t era = year / 400;  // year >= 0 here
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // March counts as month 0, the -3 wrapping round in unsigned arithmetic; April, month 1, gives
  // (153 + 2) / 5 = 31 days before it.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = days / 146097;  // days >= 0 here
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes the leap days out before dividing by 365. On the cycle's last day, 146096 - 100 + 4 - 1
  // = 145999 gives year 399; without the last term it would be 400.
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

std::wstring UtcTimeText(std::uint64_t fileTime) {
  const std::uint64_t seconds = fileTime / kTicksPerSecond;
  const std::uint64_t secondOfDay = seconds % kSecondsPerDay;
  // The cast comes before the subtraction because days before 1970 are negative. Zero gives
  // -134774, still within CivilFromDays' range.
  const CivilDate date =
      CivilFromDays(static_cast<std::int64_t>(seconds / kSecondsPerDay) - kDaysFrom1601To1970);
  return DecimalText(static_cast<std::uint64_t>(date.year)) + L"-" + TwoDigits(date.month) +
         L"-" + TwoDigits(date.day) + L" " +
         TwoDigits(static_cast<unsigned>(secondOfDay / 3600)) + L":" +
         TwoDigits(static_cast<unsigned>(secondOfDay / 60 % 60)) + L":" +
         TwoDigits(static_cast<unsigned>(secondOfDay % 60)) + L" UTC";
}

}  // namespace Tamsel
