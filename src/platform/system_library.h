#pragma once

// Windows only: the system's own libraries, loaded for the features that need them.

namespace Tamsel::Platform {

// LoadLibraryExW's shape, with the module as an untyped pointer: the system's loader, or one
// that a test puts in.
using LibraryLoader = void* (*)(const wchar_t* path, unsigned long flags);

// The system's LoadLibraryExW.
void* LoadLibraryWithFlags(const wchar_t* path, unsigned long flags);

// Loads the library of that name from the system's own folder only, never from the current or
// the program's folder. Where the loader refuses LOAD_LIBRARY_SEARCH_SYSTEM32 as a parameter
// (Windows 7 without the loader update that brought it), the library is loaded by its full path
// in the system folder, the libraries it needs looked for there first. Null when it cannot be
// loaded.
void* LoadSystemLibrary(const wchar_t* name, LibraryLoader load = LoadLibraryWithFlags);

// The function of that name in the system library that LoadSystemLibrary loads; null when the
// library cannot be loaded or has no such function.
using SystemFunctionAddress = void (*)();
SystemFunctionAddress FindSystemFunction(const wchar_t* library, const char* name);

// The same, as the function's own type.
template <typename Function>
Function FindSystemFunction(const wchar_t* library, const char* name) {
  return reinterpret_cast<Function>(FindSystemFunction(library, name));
}

}  // namespace Tamsel::Platform
