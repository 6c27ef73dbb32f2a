#pragma once

#include <string>

namespace Tamsel::Platform {

enum class ConsoleStream { Output, Error };

// Selects the user's default locale for every category of the runtime library. Console text is
// converted with it; outside Windows the command line is read with it too.
void SelectUserLocale();

// Writes text to the stream as it is, converted to the locale's encoding, and flushes it.
void WriteConsoleText(ConsoleStream stream, const std::wstring& text);

// Writes one message and a line break; a "%" in the message is printed like any other character.
void WriteConsoleLine(ConsoleStream stream, const std::wstring& message);

}  // namespace Tamsel::Platform
