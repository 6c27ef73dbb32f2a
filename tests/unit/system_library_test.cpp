// Windows only (the build leaves it out elsewhere): how the system's own libraries are loaded.

#include "platform/system_library.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace Tamsel::Platform {
namespace {

struct LoadCall {
  std::wstring path;
  unsigned long flags;
  bool operator==(const LoadCall& other) const {
    return path == other.path && flags == other.flags;
  }
};

void PrintTo(const LoadCall& call, std::ostream* out) {
  *out << testing::PrintToString(call.path) << " with flags " << call.flags;
}

// A loader that records its calls and answers with the error it is set to (none: success).
struct FakeLoader {
  static std::vector<LoadCall> calls;
  static DWORD errorForTheFlag;  // what a load with LOAD_LIBRARY_SEARCH_SYSTEM32 fails with

  static void* Load(const wchar_t* path, unsigned long flags) {
    calls.push_back(LoadCall{path, flags});
    if ((flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0 && errorForTheFlag != ERROR_SUCCESS) {
      SetLastError(errorForTheFlag);
      return nullptr;
    }
    static int module;
    return &module;
  }
};
std::vector<LoadCall> FakeLoader::calls;
DWORD FakeLoader::errorForTheFlag = ERROR_SUCCESS;

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length);
}

TEST(LoadSystemLibrary, AsksForTheSystemFolderOnlyAndFallsBackToItsFullPathWhereTheFlagIsUnknown) {
  const struct {
    const char* name;
    DWORD errorForTheFlag;
    std::vector<LoadCall> calls;
    bool loaded;
  } cases[] = {
      {"FlagKnown", ERROR_SUCCESS, {{L"secur32.dll", LOAD_LIBRARY_SEARCH_SYSTEM32}}, true},
      // Windows 7 without the loader update refuses the flag as a parameter.
      {"FlagUnknown",
       ERROR_INVALID_PARAMETER,
       {{L"secur32.dll", LOAD_LIBRARY_SEARCH_SYSTEM32},
        {SystemFolder() + L"\\secur32.dll", LOAD_WITH_ALTERED_SEARCH_PATH}},
       true},
      // A library that is not there is not looked for anywhere else.
      {"LibraryMissing", ERROR_MOD_NOT_FOUND, {{L"secur32.dll", LOAD_LIBRARY_SEARCH_SYSTEM32}},
       false},
  };
  for (const auto& c : cases) {
    FakeLoader::calls.clear();
    FakeLoader::errorForTheFlag = c.errorForTheFlag;
    void* const library = LoadSystemLibrary(L"secur32.dll", FakeLoader::Load);
    EXPECT_EQ(library != nullptr, c.loaded) << c.name;
    EXPECT_EQ(FakeLoader::calls, c.calls) << c.name;
  }
}

TEST(LoadSystemLibrary, LoadsTheSystemsOwnLibrary) {
  EXPECT_NE(LoadSystemLibrary(L"secur32.dll"), nullptr);
  EXPECT_EQ(LoadSystemLibrary(L"no-such-library-of-quennick.dll"), nullptr);
}

}  // namespace
}  // namespace Tamsel::Platform
