#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tamsel {

// The text that the bytes of an event file hold when they are Unicode. A mark at the start names
// the form and is dropped: EF BB BF for UTF-8, FF FE for UTF-16LE, FE FF for UTF-16BE. Without
// a mark the bytes must be UTF-8 in the strict sense: every character in its shortest form, no
// encoded surrogate halves, nothing above U+10FFFF. Nothing when the bytes are not valid in the
// form they name or have (for UTF-16 also an odd number of bytes or a surrogate half without its
// partner). Where wide text is UTF-16, a character above U+FFFF becomes a surrogate pair.
std::optional<std::wstring> DecodeUnicodeFileText(std::string_view bytes);

// Drops one line end (LF or CR LF) at the very end of text, which editors and echo add.
void DropFinalLineEnd(std::wstring& text);

}  // namespace Tamsel
