#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include "platform/system_library.h"

namespace Tamsel::Platform {

namespace {

using GenRandom = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

}  // namespace

// The system's preferred generator needs no algorithm handle (Windows 7 and later).
bool FillRandomBytes(unsigned char* buffer, std::size_t size) {
  // Loaded at the first use, as the TLS libraries are, so that runs without it start no faster
  // or slower for it.
  static const GenRandom genRandom =
      FindSystemFunction<GenRandom>(L"bcrypt.dll", "BCryptGenRandom");
  return genRandom &&
         genRandom(nullptr, buffer, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace Tamsel::Platform
