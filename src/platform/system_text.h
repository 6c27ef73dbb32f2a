#pragma once

#include <string>

namespace Tamsel::Platform {

// Turns narrow text from the system (error messages, in the ANSI code page on Windows and in the
// locale's encoding elsewhere) into wide text. Never fails: what cannot be decoded becomes U+FFFD.
std::wstring SystemTextToWide(const std::string& text);

}  // namespace Tamsel::Platform
