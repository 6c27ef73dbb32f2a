#pragma once

#include <array>
#include <optional>
#include <string>

namespace Tamsel::Network {

// A random (version 4) UUID in its text form, lower case, from the 16 bytes given: the version
// and variant bits are set over them.
std::string FormatRandomUuid(std::array<unsigned char, 16> bytes);

// A new channel for a run's requests, from the system's random source; nothing where that failed.
std::optional<std::string> NewHecChannel();

}  // namespace Tamsel::Network
