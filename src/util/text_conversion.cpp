#include "util/text_conversion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace Tamsel {

namespace {

constexpr std::uint32_t kLargestCodePoint = 0x10FFFF;
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

bool IsHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Writes the UTF-8 form of value at out and returns the end. The callers size their buffers for
// the longest form first: writing through a pointer keeps the loop free of the string's size
// bookkeeping, which otherwise costs more than the conversion itself.
char* PutUtf8(char* out, std::uint32_t value) {
  if (value <= 0x7F) {
    *out++ = static_cast<char>(value);
  } else if (value <= 0x7FF) {
    *out++ = static_cast<char>(0xC0 | (value >> 6));
    *out++ = static_cast<char>(0x80 | (value & 0x3F));
  } else if (value <= 0xFFFF) {
    *out++ = static_cast<char>(0xE0 | (value >> 12));
    *out++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (value & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (value >> 18));
    *out++ = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (value & 0x3F));
  }
  return out;
}

// Writes the wide form of value at out (a surrogate pair where wide text has 16-bit units) and
// returns the end.
wchar_t* PutWide(wchar_t* out, std::uint32_t value) {
  if (kWideIsUtf16 && value > 0xFFFF) {
    value -= 0x10000;
    *out++ = static_cast<wchar_t>(0xD800 + (value >> 10));
    *out++ = static_cast<wchar_t>(0xDC00 + (value & 0x3FF));
  } else {
    *out++ = static_cast<wchar_t>(value);
  }
  return out;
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

// Gives put the value of each character of well-formed UTF-8, in order; false at the first byte
// that is not well formed. The lead byte tells the length and the range of the byte after it,
// which rules out the overlong forms, the surrogates and what lies above U+10FFFF; the other
// continuation bytes take their whole range. ASCII goes eight bytes at a time.
template <typename Put>
bool WalkWellFormedUtf8(std::string_view bytes, Put put) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = in + bytes.size();
  while (in != end) {
    if (end - in >= 8) {
      std::uint64_t eight;
      std::memcpy(&eight, in, sizeof eight);
      if ((eight & 0x8080808080808080u) == 0) {
        for (int n = 0; n < 8; ++n) put(in[n]);
        in += 8;
        continue;
      }
    }
    const unsigned char first = *in++;
    if (first < 0x80) {
      put(first);
      continue;
    }
    int continuationBytes;
    std::uint32_t value;
    unsigned char lowest = 0x80, highest = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
      continuationBytes = 1;
      value = first & 0x1Fu;
    } else if (first >= 0xE0 && first <= 0xEF) {
      continuationBytes = 2;
      value = first & 0x0Fu;
      if (first == 0xE0) lowest = 0xA0;
      if (first == 0xED) highest = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      continuationBytes = 3;
      value = first & 0x07u;
      if (first == 0xF0) lowest = 0x90;
      if (first == 0xF4) highest = 0x8F;
    } else {
      return false;
    }
    if (end - in < continuationBytes || *in < lowest || *in > highest) return false;
    for (int n = 0; n < continuationBytes; ++n) {
      const unsigned char byte = *in++;
      if ((byte & 0xC0) != 0x80) return false;
      value = (value << 6) | (byte & 0x3Fu);
    }
    put(value);
  }
  return true;
}

}  // namespace

void AppendUtf8(std::string& out, std::wstring_view text) {
  // Room for one byte per unit, which is all that ASCII needs; longer forms make more room as
  // they come. Plain pointers on both sides: a store through char* may alias anything, so
  // reading the input through the string would reload its data pointer after every byte.
  std::size_t used = out.size();
  out.resize(used + text.size());
  char* next = &out[0] + used;
  char* limit = &out[0] + out.size();
  const wchar_t* in = text.data();
  const wchar_t* const end = in + text.size();
  while (in != end) {
    std::uint32_t value = static_cast<std::uint32_t>(*in++);
    if (value < 0x80) {
      *next++ = static_cast<char>(value);
      continue;
    }
    // This unit takes up to 4 bytes, and every unit after it keeps its one.
    const std::size_t needed = 4 + static_cast<std::size_t>(end - in);
    if (static_cast<std::size_t>(limit - next) < needed) {
      used = static_cast<std::size_t>(next - out.data());
      out.resize(std::max(out.size() * 2, used + needed));
      next = &out[0] + used;
      limit = &out[0] + out.size();
    }
    if (kWideIsUtf16) {
      value &= 0xFFFF;
      const std::uint32_t following = in != end ? static_cast<std::uint32_t>(*in) & 0xFFFF : 0;
      if (IsHighSurrogate(value) && IsLowSurrogate(following)) {
        value = 0x10000 + ((value - 0xD800) << 10) + (following - 0xDC00);
        ++in;
      }
    } else if (value > kLargestCodePoint) {
      value = kReplacementCharacter;
    }
    next = PutUtf8(next, value);
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
}

std::string WideToUtf8(std::wstring_view text) { return WideToUtf8(text, 0); }

std::string WideToUtf8(std::wstring_view text, std::size_t spare) {
  std::string out;
  out.reserve(text.size() + spare);  // what ASCII takes
  AppendUtf8(out, text);
  // Longer forms made more room as they came, perhaps without the spare bytes.
  if (out.capacity() - out.size() < spare) out.reserve(out.size() + spare);
  return out;
}

std::wstring Utf8ToWide(const std::string& bytes) {
  // Never more units than bytes: a 4-byte sequence gives at most a pair.
  std::wstring out(bytes.size(), L'\0');
  wchar_t* next = &out[0];
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = in + bytes.size();
  while (in != end) {
    const unsigned char first = *in++;
    if (first < 0x80) {
      *next++ = static_cast<wchar_t>(first);
      continue;
    }
    const LeadByte lead = ReadLeadByte(first);
    if (end - in < lead.continuationBytes) BadConversion();
    std::uint64_t value = lead.bits;
    for (int n = 0; n < lead.continuationBytes; ++n) {
      const unsigned char byte = *in++;
      if ((byte & 0xC0) != 0x80) BadConversion();
      value = (value << 6) | (byte & 0x3Fu);
    }
    if (value > kLargestCodePoint) BadConversion();
    next = PutWide(next, static_cast<std::uint32_t>(value));
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
  return out;
}

std::optional<std::wstring> WellFormedUtf8ToWide(std::string_view bytes) {
  std::wstring out(bytes.size(), L'\0');
  wchar_t* next = &out[0];
  if (!WalkWellFormedUtf8(bytes, [&next](std::uint32_t value) { next = PutWide(next, value); })) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(next - out.data()));
  return out;
}

bool IsWellFormedUtf8(std::string_view bytes) {
  return WalkWellFormedUtf8(bytes, [](std::uint32_t) {});
}

std::wstring DecimalText(unsigned long long value) {
  wchar_t digits[20];  // 2^64 - 1 has 20
  wchar_t* first = digits + 20;
  do {
    *--first = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  return std::wstring(first, digits + 20);
}

bool IsWellFormedWide(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<std::uint32_t>(text[i]);
    if (unit > 0x10FFFF) return false;
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    const bool pairs = sizeof(wchar_t) == 2 && unit <= 0xDBFF && i + 1 < text.size() &&
                       static_cast<std::uint32_t>(text[i + 1]) >= 0xDC00 &&
                       static_cast<std::uint32_t>(text[i + 1]) <= 0xDFFF;
    if (!pairs) return false;
    ++i;
  }
  return true;
}

}  // namespace Tamsel
