#pragma once

#include <cstdint>
#include <string>

namespace Tamsel {

// A date of the proleptic Gregorian calendar.
struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// Days since 1970-01-01 of a date from 0000-03-01 on, and the date of such a day count: the one
// calendar arithmetic that every date text is made and read with.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
CivilDate CivilFromDays(std::int64_t days);

// A moment of the system time (100-nanosecond intervals since 1 January 1601, UTC) as a message
// prints it: "2027-01-02 00:14:05 UTC", to the second, in UTC so that it reads the same on every
// machine that sees the line and in the server's logs.
std::wstring UtcTimeText(std::uint64_t fileTime);

}  // namespace Tamsel
