#pragma once

#include <string>

namespace Tamsel {

// The help screen, with the given version text on its version line.
std::wstring UsageText(const std::wstring& version);

// Prints the help screen, with the file version of the running executable, on standard output.
void PrintUsage();

}  // namespace Tamsel
