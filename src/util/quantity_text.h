#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace Tamsel {

// A count of something as a message prints it: "1 more time", "3 more times", with the words
// for one and for any other count.
std::wstring CountText(unsigned long long count, const wchar_t* one, const wchar_t* many);

// A length of time as a message prints it: "1 second", "300 seconds", and where a test's
// shortened limit is not a whole number of seconds, "0.4 seconds" (a decimal fraction with no
// trailing zeros; every value but exactly one takes the plural).
std::wstring DurationText(std::chrono::milliseconds length);

// A size as a message prints it: in MiB or KiB when it is a whole number of them ("16 MiB",
// "4 KiB"), in bytes otherwise ("1 byte", "100 bytes").
std::wstring SizeText(std::size_t bytes);

}  // namespace Tamsel
