#include "platform/text_case.h"

namespace Tamsel::Platform {

namespace {

wchar_t AsciiLower(wchar_t character) {
  return character >= L'A' && character <= L'Z' ? static_cast<wchar_t>(character + 32) : character;
}

}  // namespace

// The classic locale folds only the ASCII letters here (its wide case mapping is the C locale's),
// so the comparison does that itself: building the C++ locale would cost every run more than the
// rest of its parsing.
bool EqualsIgnoringCase(const std::wstring& text, const wchar_t* word) {
  std::size_t n = 0;
  for (; word[n] != L'\0'; ++n) {
    if (n == text.size() || AsciiLower(text[n]) != AsciiLower(word[n])) return false;
  }
  return n == text.size();
}

}  // namespace Tamsel::Platform
