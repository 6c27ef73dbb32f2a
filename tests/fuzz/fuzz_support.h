#pragma once

// What the fuzz targets share: turning input bytes into wide text, and stopping on a broken
// property so that libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "util/text_conversion.h"

namespace Tamsel::Fuzzing {

// UTF-8 (overlong forms included) as the text it encodes; anything else one unit per byte, so
// that every input still reaches the code under test.
inline std::wstring DecodeLeniently(const std::string& bytes) {
  try {
    return Utf8ToWide(bytes);
  } catch (const std::range_error&) {
    std::wstring text;
    for (unsigned char byte : bytes) text.push_back(static_cast<wchar_t>(byte));
    return text;
  }
}

inline void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

}  // namespace Tamsel::Fuzzing
