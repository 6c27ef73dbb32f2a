#include "platform/version_info.h"

#include <windows.h>

namespace Tamsel::Platform {

ResourceInfo* FindOwnVersionResource() {
  return reinterpret_cast<ResourceInfo*>(
      FindResourceW(nullptr, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION));
}

ResourceData* LoadResourceData(ResourceInfo* info) {
  return reinterpret_cast<ResourceData*>(LoadResource(nullptr, reinterpret_cast<HRSRC>(info)));
}

const void* LockResourceData(ResourceData* data) {
  return LockResource(reinterpret_cast<HGLOBAL>(data));
}

void FreeResourceData(ResourceData* data) { FreeResource(reinterpret_cast<HGLOBAL>(data)); }

bool QueryVersionValue(const void* block, const std::wstring& subBlock, const void** value,
                       unsigned* length) {
  LPVOID found = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(block, subBlock.c_str(), &found, &size)) return false;
  *value = found;
  *length = size;
  return true;
}

std::uint16_t UserDefaultLanguageId() { return GetUserDefaultLangID(); }

}  // namespace Tamsel::Platform
