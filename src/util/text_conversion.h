#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Tamsel {

// Wide text as UTF-8. A surrogate pair becomes one four-byte sequence; a lone surrogate unit
// keeps its three-byte form, so that Utf8ToWide gives every wide string back unchanged. A 32-bit
// unit above U+10FFFF has no UTF-8 form and becomes U+FFFD. Never fails.
std::string WideToUtf8(std::wstring_view text);
// The same, appended to out.
void AppendUtf8(std::string& out, std::wstring_view text);
// The same, with room for spare bytes more in the string's buffer, so that what follows the text
// (a frame around an event) fits without another allocation.
std::string WideToUtf8(std::wstring_view text, std::size_t spare);

// UTF-8 as wide text: a four-byte sequence becomes a surrogate pair where wide characters are
// 16 bits wide and one unit where they are 32. Overlong forms and encoded surrogates are accepted.
// Invalid input throws std::range_error("bad conversion").
std::wstring Utf8ToWide(const std::string& bytes);

// Well-formed UTF-8 alone as wide text: the shortest form of every character, no encoded
// surrogate, nothing above U+10FFFF. Anything else gives nothing. These are exactly the bytes
// that Utf8ToWide takes and WideToUtf8 gives back unchanged, without encoded surrogates; found
// in one pass, without a second copy to compare.
std::optional<std::wstring> WellFormedUtf8ToWide(std::string_view bytes);
// Whether the bytes are well-formed UTF-8, as WellFormedUtf8ToWide takes them, without
// converting them.
bool IsWellFormedUtf8(std::string_view bytes);

// Whether wide text is well-formed: every surrogate unit part of a pair where wide characters
// are 16 bits wide, and no surrogate value nor anything above U+10FFFF where they are 32. Only
// such text has a UTF-8 form that a receiver can read.
bool IsWellFormedWide(std::wstring_view text);

// A count in decimal digits. The library's std::to_wstring goes through the C library's wide
// formatted output, whose code and conversion state cost a run more than the digits.
std::wstring DecimalText(unsigned long long value);

}  // namespace Tamsel
