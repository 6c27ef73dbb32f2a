#pragma once

#include <string>

namespace Tamsel::Platform {

// Whether text is word in any case of its letters, as the classic C++ locale compares them on
// this system: on POSIX systems that folds the ASCII letters alone, on Windows it is the C
// runtime's case mapping.
bool EqualsIgnoringCase(const std::wstring& text, const wchar_t* word);

}  // namespace Tamsel::Platform
