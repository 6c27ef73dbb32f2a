#pragma once

#include <cstdint>
#include <string>

namespace Tamsel::Platform {

// The running executable's own version resource (type RT_VERSION, ID 1), found, loaded, locked
// and released as the Windows resource functions do it.
struct ResourceInfo;
struct ResourceData;

ResourceInfo* FindOwnVersionResource();
ResourceData* LoadResourceData(ResourceInfo* info);
const void* LockResourceData(ResourceData* data);
void FreeResourceData(ResourceData* data);

// Looks a value up in a version-information block, as VerQueryValueW does: a text value comes
// back as 16-bit units with its length in units, any other value with its length in bytes.
bool QueryVersionValue(const void* block, const std::wstring& subBlock, const void** value,
                       unsigned* length);

// The user's default language identifier (GetUserDefaultLangID).
std::uint16_t UserDefaultLanguageId();

}  // namespace Tamsel::Platform
