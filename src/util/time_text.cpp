#include "util/time_text.h"

#include "util/text_conversion.h"

namespace Tamsel {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kSecondsPerDay = 86400;
// Days from 1 January 1601 to 1 March 1600, the start of the 400-year cycle the calendar
// arithmetic counts in (its years begin in March, so that a leap day ends them).
constexpr std::uint64_t kDaysBeforeCycleStart = 306;

std::wstring TwoDigits(unsigned value) {
  return std::wstring(1, static_cast<wchar_t>(L'0' + value / 10)) +
         static_cast<wchar_t>(L'0' + value % 10);
}

}  // namespace

std::wstring UtcTimeText(std::uint64_t fileTime) {
  const std::uint64_t seconds = fileTime / kTicksPerSecond;
  const std::uint64_t secondOfDay = seconds % kSecondsPerDay;
  // The civil date of a day count, with years that start on 1 March (H. Hinnant's algorithm).
  const std::uint64_t days = seconds / kSecondsPerDay + kDaysBeforeCycleStart;
  const std::uint64_t era = days / 146097;
  const std::uint64_t dayOfEra = days % 146097;
  const std::uint64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::uint64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::uint64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const auto day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3
                                                                : monthFromMarch - 9);
  const std::uint64_t year = 1600 + era * 400 + yearOfEra + (month <= 2 ? 1 : 0);
  return DecimalText(year) + L"-" + TwoDigits(month) + L"-" + TwoDigits(day) + L" " +
         TwoDigits(static_cast<unsigned>(secondOfDay / 3600)) + L":" +
         TwoDigits(static_cast<unsigned>(secondOfDay / 60 % 60)) + L":" +
         TwoDigits(static_cast<unsigned>(secondOfDay % 60)) + L" UTC";
}

}  // namespace Tamsel
