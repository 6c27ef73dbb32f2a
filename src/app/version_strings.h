#pragma once

#include <string>

namespace Tamsel {

// A named string of the running executable's own version resource ("FileVersion", say), with
// every ", " made a "."; empty when there is no such resource or value.
std::wstring GetVersionResourceString(const std::wstring& name);

// A named string of a version-information block, looked up in the string table of the block's
// first translation, or of the user's default language with code page 04B0 when the block has
// none; empty when it is not there.
std::wstring QueryVersionString(const void* block, const std::wstring& name);

// What GetVersionResourceString makes of a block's value: the value with ", " made ".".
std::wstring ReadVersionString(const void* block, const std::wstring& name);

}  // namespace Tamsel
