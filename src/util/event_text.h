#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Tamsel {

// Turns the bytes of an event file into the UTF-8 of their text when they are Unicode. A mark at
// the start names the form and is dropped: EF BB BF for UTF-8, FF FE 00 00 for UTF-32LE,
// 00 00 FE FF for UTF-32BE, FF FE for UTF-16LE, FE FF for UTF-16BE. Without a mark the bytes must
// be UTF-8 in the strict sense: every character in its shortest form, no encoded surrogate
// halves, nothing above U+10FFFF. UTF-8 stays in the buffer it came in. False, with the bytes
// left as they are, when they are not valid in the form they name or have (for UTF-16 also an
// odd number of bytes or a surrogate half without its partner; for UTF-32 a number of bytes
// that is no multiple of four, a surrogate value or one above U+10FFFF).
bool UnicodeFileTextToUtf8(std::string& bytes);

// The form that the byte order mark at the start of bytes names ("UTF-8", "UTF-32LE",
// "UTF-32BE", "UTF-16LE", "UTF-16BE"), or null for bytes without a mark.
const wchar_t* ByteOrderMarkForm(std::string_view bytes);

// Where the first line of bytes ends: the offset of its first line feed in the form that the
// byte order mark names (the code unit of U+000A, at a unit's place), UTF-8 where there is none;
// npos where no line feed has come yet.
std::size_t FirstLineEnd(std::string_view bytes);

// Drops one line end (LF or CR LF) at the very end of UTF-8 text, which editors and echo add.
void DropFinalLineEnd(std::string& text);

}  // namespace Tamsel
