#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

namespace Tamsel::Platform {

// The system's preferred generator needs no algorithm handle (Windows 7 and later).
bool FillRandomBytes(unsigned char* buffer, std::size_t size) {
  return BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace Tamsel::Platform
