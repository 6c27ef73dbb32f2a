#pragma once

#include <string>

namespace Tamsel {

// The help screen, with the given version text on its version line.
std::wstring UsageText(const std::wstring& version);

// Prints the help screen, with the file version of the running executable, on standard output.
void PrintUsage();

// "Quennick <version>" and a line break, with the given version text.
std::wstring VersionLine(const std::wstring& version);

// Prints the version line, with the file version of the running executable, on standard output.
void PrintVersion();

}  // namespace Tamsel
