#include "platform/system_library.h"

#include <windows.h>

#include <string>

namespace Tamsel::Platform {

void* LoadLibraryWithFlags(const wchar_t* path, unsigned long flags) {
  return reinterpret_cast<void*>(LoadLibraryExW(path, nullptr, flags));
}

void* LoadSystemLibrary(const wchar_t* name, LibraryLoader load) {
  SetLastError(ERROR_SUCCESS);
  void* const library = load(name, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library || GetLastError() != ERROR_INVALID_PARAMETER) return library;
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder, length) + L"\\" + name;
  return load(path.c_str(), LOAD_WITH_ALTERED_SEARCH_PATH);
}

SystemFunctionAddress FindSystemFunction(const wchar_t* library, const char* name) {
  const auto module = static_cast<HMODULE>(LoadSystemLibrary(library));
  if (!module) return nullptr;
  return reinterpret_cast<SystemFunctionAddress>(GetProcAddress(module, name));
}

}  // namespace Tamsel::Platform
