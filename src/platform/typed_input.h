#pragma once

// Windows only: text typed at a console, which the console gives as UTF-16 in pieces.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace Tamsel::Platform {

// ReadConsoleW's shape: reads at most room units into units and sets count; false on failure,
// with the reason in the thread's last error. A count of 0 is the end of the input.
using ConsoleReader = std::function<bool(wchar_t* units, unsigned long room, unsigned long* count)>;

// The typed text as UTF-8, read piece by piece with readSome until the input ends, a Ctrl+Z ends
// it (what was typed before it is kept) or limit bytes have come. The pieces are one text: a
// pair of surrogates that the console splits over two pieces is one character. Nothing when a
// read failed, with the reason still in the thread's last error.
std::optional<std::string> ReadTypedText(std::size_t limit, const ConsoleReader& readSome);

}  // namespace Tamsel::Platform
