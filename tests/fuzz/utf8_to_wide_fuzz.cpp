// Fuzzes Utf8ToWide with arbitrary bytes, against a reading of its rules that is written out here
// on its own: a lead byte announces 0 to 5 continuation bytes (0xC0, 0xE0, 0xF0, 0xF8 and 0xFC
// start 1, 2, 3, 4 and 5), each continuation byte is 10xxxxxx, and the value may not exceed
// U+10FFFF. Within that, overlong forms and encoded surrogate halves are accepted.
//
// Checked for every input:
// - Invalid input throws std::range_error "bad conversion"; valid input does not throw.
// - A valid input gives one unit per sequence (two for an astral value where wide text is UTF-16).
// - WideToUtf8 of the result gives back exactly the input bytes if and only if the input was
//   canonical: every sequence in its shortest form, and, where wide text is UTF-16, no encoded
//   high surrogate directly followed by an encoded low one (those two units are a pair, which
//   WideToUtf8 writes as one four-byte sequence). An overlong form (C0 80, a five-byte sequence)
//   never comes back, because WideToUtf8 writes every value in its shortest form. Encoded lone
//   surrogates are canonical here: WideToUtf8 writes them in the same three bytes.
// - Whatever the input, decoding the re-encoded result gives the result back.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "util/text_conversion.h"

namespace {

using Tamsel::Fuzzing::Require;

constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

enum class Form { Invalid, Canonical, Lenient };

struct Reading {
  Form form = Form::Canonical;
  std::size_t units = 0;
};

bool IsHighSurrogate(std::uint64_t value) { return value >= 0xD800 && value <= 0xDBFF; }
bool IsLowSurrogate(std::uint64_t value) { return value >= 0xDC00 && value <= 0xDFFF; }

// The smallest value that needs a sequence of this many bytes; larger sequences are never needed.
std::uint64_t SmallestValueOfLength(int length) {
  switch (length) {
    case 1: return 0;
    case 2: return 0x80;
    case 3: return 0x800;
    case 4: return 0x10000;
    default: return UINT64_MAX;
  }
}

// The continuation bytes a lead byte announces and the bits it gives; -1 for a byte that cannot
// start a sequence.
struct Lead {
  int continuation;
  std::uint64_t bits;
};

Lead ReadLead(std::uint8_t byte) {
  if (byte < 0x80) return {0, byte};
  if (byte < 0xC0) return {-1, 0};
  if (byte < 0xE0) return {1, byte & 0x1Fu};
  if (byte < 0xF0) return {2, byte & 0x0Fu};
  if (byte < 0xF8) return {3, byte & 0x07u};
  if (byte < 0xFC) return {4, byte & 0x03u};
  return {5, byte & 0x03u};
}

Reading Read(const std::uint8_t* data, std::size_t size) {
  Reading reading;
  bool previousWasEncodedHighSurrogate = false;
  std::size_t i = 0;
  while (i < size) {
    const Lead lead = ReadLead(data[i]);
    if (lead.continuation < 0) return {Form::Invalid, 0};
    const int continuation = lead.continuation;
    std::uint64_t value = lead.bits;
    if (size - i - 1 < static_cast<std::size_t>(continuation)) return {Form::Invalid, 0};
    for (int n = 1; n <= continuation; ++n) {
      const std::uint8_t byte = data[i + n];
      if ((byte & 0xC0) != 0x80) return {Form::Invalid, 0};
      value = (value << 6) | (byte & 0x3F);
    }
    if (value > 0x10FFFF) return {Form::Invalid, 0};
    if (value < SmallestValueOfLength(continuation + 1)) reading.form = Form::Lenient;
    if (kWideIsUtf16 && previousWasEncodedHighSurrogate && IsLowSurrogate(value)) {
      reading.form = Form::Lenient;
    }
    previousWasEncodedHighSurrogate = IsHighSurrogate(value);
    reading.units += kWideIsUtf16 && value > 0xFFFF ? 2 : 1;
    i += continuation + 1;
  }
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Reading expected = Read(data, size);
  std::wstring text;
  try {
    text = Tamsel::Utf8ToWide(bytes);
  } catch (const std::range_error& error) {
    Require(std::strcmp(error.what(), "bad conversion") == 0, "the error text is bad conversion");
    Require(expected.form == Form::Invalid, "only invalid input fails");
    return 0;
  }
  Require(expected.form != Form::Invalid, "invalid input fails");
  Require(text.size() == expected.units, "one unit per sequence");

  const std::string again = Tamsel::WideToUtf8(text);
  Require((again == bytes) == (expected.form == Form::Canonical),
          "the result re-encodes to the input exactly when the input is canonical");
  Require(Tamsel::Utf8ToWide(again) == text, "the re-encoded result decodes to the result");
  return 0;
}
