#include "util/text_conversion.h"

#include <cstdint>
#include <stdexcept>

namespace Tamsel {

namespace {

constexpr std::uint32_t kLargestCodePoint = 0x10FFFF;
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(std::string& out, std::uint32_t value) {
  if (value <= 0x7F) {
    out.push_back(static_cast<char>(value));
  } else if (value <= 0x7FF) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value <= 0xFFFF) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

[[noreturn]] void BadConversion() { throw std::range_error("bad conversion"); }

// The number of continuation bytes a lead byte announces, and the bits it gives to the value.
struct LeadByte {
  int continuationBytes;
  std::uint32_t bits;
};

LeadByte ReadLeadByte(unsigned char byte) {
  if (byte < 0x80) return {0, byte};
  if (byte < 0xC0) BadConversion();
  if (byte < 0xE0) return {1, byte & 0x1Fu};
  if (byte < 0xF0) return {2, byte & 0x0Fu};
  if (byte < 0xF8) return {3, byte & 0x07u};
  if (byte < 0xFC) return {4, byte & 0x03u};
  return {5, byte & 0x03u};
}

}  // namespace

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t value = static_cast<std::uint32_t>(text[i]);
    if (kWideIsUtf16) {
      value &= 0xFFFF;
      const std::uint32_t next = i + 1 < text.size() ? static_cast<std::uint32_t>(text[i + 1]) & 0xFFFF : 0;
      if (IsHighSurrogate(value) && IsLowSurrogate(next)) {
        value = 0x10000 + ((value - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    } else if (value > kLargestCodePoint) {
      value = kReplacementCharacter;
    }
    AppendUtf8(out, value);
  }
  return out;
}

std::wstring Utf8ToWide(const std::string& bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const LeadByte lead = ReadLeadByte(static_cast<unsigned char>(bytes[i++]));
    if (bytes.size() - i < static_cast<std::size_t>(lead.continuationBytes)) BadConversion();
    std::uint64_t value = lead.bits;
    for (int n = 0; n < lead.continuationBytes; ++n) {
      const auto byte = static_cast<unsigned char>(bytes[i++]);
      if ((byte & 0xC0) != 0x80) BadConversion();
      value = (value << 6) | (byte & 0x3Fu);
    }
    if (value > kLargestCodePoint) BadConversion();
    if (kWideIsUtf16 && value > 0xFFFF) {
      value -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(value));
    }
  }
  return out;
}

}  // namespace Tamsel
