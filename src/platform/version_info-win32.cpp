#include "platform/version_info.h"

#include <windows.h>

#include "platform/system_library.h"

namespace Tamsel::Platform {

namespace {

using QueryValue = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

}  // namespace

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
  // VERSION.dll is not one of the system's known libraries, which the loader takes from the
  // system folder alone: linked, it would be looked for beside the program first, where anyone
  // who may write to that folder could put one of their own. So it is loaded from the system
  // folder, at the first use.
  static const QueryValue queryValue =
      FindSystemFunction<QueryValue>(L"version.dll", "VerQueryValueW");
  LPVOID found = nullptr;
  UINT size = 0;
  if (!queryValue || !queryValue(block, subBlock.c_str(), &found, &size)) return false;
  *value = found;
  *length = size;
  return true;
}

std::uint16_t UserDefaultLanguageId() { return GetUserDefaultLangID(); }

}  // namespace Tamsel::Platform
