#pragma once

#include <cstddef>

namespace Tamsel::Platform {

// Fills the buffer from the system's cryptographic random source; false where it failed.
bool FillRandomBytes(unsigned char* buffer, std::size_t size);

}  // namespace Tamsel::Platform
