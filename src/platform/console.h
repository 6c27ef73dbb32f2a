#pragma once

#include <string>
#include <string_view>

namespace Tamsel::Platform {

enum class ConsoleStream { Output, Error };

// Selects the user's default locale. Console text is converted with it and the system's error
// texts are in its language; outside Windows the command line is read with it too. Called once,
// before any other thread starts.
void SelectUserLocale();

// Writes text to the stream as it is, with one system write unless the system takes less at a
// time, and returns once the stream has taken it all (or failed). Outside Windows the text is in
// the locale's encoding. On Windows a console gets every character as it is, and a file or a
// pipe the ANSI code page, with "?" for each character that the code page lacks; a stream that
// the process does not have drops the text. No stream of the C library is involved, so a write
// that nobody takes holds up the calling thread alone.
void WriteConsoleText(ConsoleStream stream, const std::wstring& text);

// Writes bytes (UTF-8 where they are text) to the stream as they are, without a line end made
// of a line feed: for output that must arrive byte for byte in a file or a pipe. A Windows console
// shows them as the UTF-8 text they are; a piece must then not end inside a character.
void WriteConsoleBytes(ConsoleStream stream, std::string_view bytes);

// Writes one message and a line break in a single write; a "%" in the message is printed like
// any other character.
void WriteConsoleLine(ConsoleStream stream, const std::wstring& message);

}  // namespace Tamsel::Platform
