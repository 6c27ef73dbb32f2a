// Fuzzes UnicodeFileTextToUtf8 with arbitrary bytes, against readings of its forms that are
// written out here on their own terms. Its UTF-8 is read back as wide text for the checks, and
// bytes it does not take must be left as they were.
//
// Checked for every input, after the mark (EF BB BF, FF FE 00 00, 00 00 FE FF, FF FE or FE FF;
// none is UTF-8 too):
// - UTF-8: the bytes decode exactly when Utf8ToWide takes them, WideToUtf8 gives them back (so no
//   overlong form) and no character is a surrogate half; the result is then Utf8ToWide's.
// - UTF-16: the bytes decode exactly when they are an even number and every surrogate half stands
//   in a high-low pair; the result, written as UTF-16 in the same byte order again, gives the
//   bytes back.
// - UTF-32: the bytes decode exactly when they are a multiple of four and every value is a
//   character (no surrogate, nothing above U+10FFFF); the result, written as UTF-32 in the same
//   byte order again, gives the bytes back.
// - DropFinalLineEnd takes away at most two characters, only a final LF or CR LF.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "util/event_text.h"
#include "util/text_conversion.h"

namespace {

using Tamsel::Fuzzing::Require;

constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

bool IsSurrogate(std::uint32_t value) { return value >= 0xD800 && value <= 0xDFFF; }

std::optional<std::wstring> ExpectedUtf8(const std::string& bytes) {
  std::wstring text;
  try {
    text = Tamsel::Utf8ToWide(bytes);
  } catch (const std::range_error&) {
    return std::nullopt;
  }
  if (Tamsel::WideToUtf8(text) != bytes) return std::nullopt;
  // Wide text that is UTF-16 holds the pairs of characters above U+FFFF, which WideToUtf8 has
  // already shown to be well formed; only where it is not do surrogate values mean CESU-8.
  if (!kWideIsUtf16) {
    for (wchar_t character : text) {
      if (IsSurrogate(static_cast<std::uint32_t>(character))) return std::nullopt;
    }
  }
  return text;
}

bool WellFormedUtf16(const std::string& bytes, bool bigEndian) {
  if (bytes.size() % 2 != 0) return false;
  bool expectLow = false;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const std::uint32_t a = static_cast<unsigned char>(bytes[i]);
    const std::uint32_t b = static_cast<unsigned char>(bytes[i + 1]);
    const std::uint32_t unit = bigEndian ? (a << 8) | b : (b << 8) | a;
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (expectLow != low) return false;
    expectLow = high;
  }
  return !expectLow;
}

std::string EncodeUtf16(const std::wstring& text, bool bigEndian) {
  std::string bytes;
  const auto put = [&bytes, bigEndian](std::uint32_t unit) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  };
  for (wchar_t character : text) {
    std::uint32_t value = static_cast<std::uint32_t>(character);
    if (value > 0xFFFF) {
      value -= 0x10000;
      put(0xD800 + (value >> 10));
      put(0xDC00 + (value & 0x3FF));
    } else {
      put(value);
    }
  }
  return bytes;
}

// The four bytes of each value, the most significant first where bigEndian.
std::uint32_t Utf32ValueAt(const std::string& bytes, std::size_t at, bool bigEndian) {
  std::uint32_t value = 0;
  for (int n = 0; n < 4; ++n) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + (bigEndian ? n : 3 - n)]);
  }
  return value;
}

bool WellFormedUtf32(const std::string& bytes, bool bigEndian) {
  if (bytes.size() % 4 != 0) return false;
  for (std::size_t at = 0; at < bytes.size(); at += 4) {
    const std::uint32_t value = Utf32ValueAt(bytes, at, bigEndian);
    if (value > 0x10FFFF || IsSurrogate(value)) return false;
  }
  return true;
}

std::string EncodeUtf32(const std::wstring& text, bool bigEndian) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t value = static_cast<std::uint32_t>(text[i]);
    if (kWideIsUtf16 && value >= 0xD800 && value <= 0xDBFF && i + 1 < text.size()) {
      value = 0x10000 + ((value - 0xD800) << 10) + (static_cast<std::uint32_t>(text[++i]) - 0xDC00);
    }
    for (int n = 0; n < 4; ++n) {
      const int shift = 8 * (bigEndian ? 3 - n : n);
      bytes += static_cast<char>((value >> shift) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string converted = bytes;
  std::optional<std::wstring> text;
  if (Tamsel::UnicodeFileTextToUtf8(converted)) {
    text = Tamsel::Utf8ToWide(converted);
  } else {
    Require(converted == bytes, "bytes that are not Unicode are left as they are");
  }

  const bool utf32 = bytes.rfind(std::string("\xFF\xFE\0\0", 4), 0) == 0 ||
                     bytes.rfind(std::string("\0\0\xFE\xFF", 4), 0) == 0;
  const bool utf16 = bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0;
  if (utf32) {
    const bool bigEndian = bytes[0] == '\0';
    const std::string rest = bytes.substr(4);
    Require(text.has_value() == WellFormedUtf32(rest, bigEndian),
            "UTF-32 decodes exactly when it is well formed");
    if (text) Require(EncodeUtf32(*text, bigEndian) == rest, "UTF-32 text encodes back");
  } else if (utf16) {
    const bool bigEndian = bytes[0] == '\xFE';
    const std::string rest = bytes.substr(2);
    Require(text.has_value() == WellFormedUtf16(rest, bigEndian),
            "UTF-16 decodes exactly when it is well formed");
    if (text) Require(EncodeUtf16(*text, bigEndian) == rest, "UTF-16 text encodes back");
  } else {
    const std::string rest = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? bytes.substr(3) : bytes;
    Require(text == ExpectedUtf8(rest), "UTF-8 decodes exactly when it is strict UTF-8");
  }

  if (text) {
    std::string shorter = converted;
    Tamsel::DropFinalLineEnd(shorter);
    const std::size_t dropped = converted.size() - shorter.size();
    Require(converted.compare(0, shorter.size(), shorter) == 0, "only the end is dropped");
    Require((dropped == 0 && (converted.empty() || converted.back() != '\n')) ||
                (dropped == 1 && converted.back() == '\n' &&
                 (converted.size() == 1 || converted[converted.size() - 2] != '\r')) ||
                (dropped == 2 && converted.compare(converted.size() - 2, 2, "\r\n") == 0),
            "a final LF or CR LF is dropped, nothing else");
  }
  return 0;
}
