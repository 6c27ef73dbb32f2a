#include "util/event_text.h"

#include <cstdint>

namespace Tamsel {

namespace {

constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

bool StartsWith(std::string_view bytes, std::string_view mark) {
  return bytes.substr(0, mark.size()) == mark;
}

// Writes one character at out and returns the end: a pair above U+FFFF where wide text is UTF-16.
wchar_t* PutCharacter(wchar_t* out, std::uint32_t value) {
  if (kWideIsUtf16 && value > 0xFFFF) {
    value -= 0x10000;
    *out++ = static_cast<wchar_t>(0xD800 + (value >> 10));
    *out++ = static_cast<wchar_t>(0xDC00 + (value & 0x3FF));
  } else {
    *out++ = static_cast<wchar_t>(value);
  }
  return out;
}

// What a lead byte of strict UTF-8 starts: the number of continuation bytes, the value bits it
// carries, and the range of the byte after it. The narrower ranges after E0, ED, F0 and F4 are
// what keeps out overlong forms, surrogate halves and values above U+10FFFF; C0, C1 and F5 to FF
// start nothing.
struct Sequence {
  int continuation;
  std::uint32_t bits;
  unsigned char secondLow;
  unsigned char secondHigh;
};

bool ReadSequenceStart(unsigned char lead, Sequence& sequence) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    sequence = {1, lead & 0x1Fu, 0x80, 0xBF};
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    sequence = {2, lead & 0x0Fu, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    sequence = {3, lead & 0x07u, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  } else {
    return false;
  }
  return true;
}

std::optional<std::wstring> DecodeStrictUtf8(std::string_view bytes) {
  // Never more units than bytes: four bytes give at most a pair.
  std::wstring text(bytes.size(), L'\0');
  wchar_t* out = text.data();
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = in + bytes.size();
  while (in != end) {
    const unsigned char lead = *in++;
    if (lead < 0x80) {
      *out++ = static_cast<wchar_t>(lead);
      continue;
    }
    Sequence sequence;
    if (!ReadSequenceStart(lead, sequence)) return std::nullopt;
    if (end - in < sequence.continuation) return std::nullopt;
    if (*in < sequence.secondLow || *in > sequence.secondHigh) return std::nullopt;
    std::uint32_t value = sequence.bits;
    for (int n = 0; n < sequence.continuation; ++n) {
      const unsigned char byte = *in++;
      if ((byte & 0xC0) != 0x80) return std::nullopt;
      value = (value << 6) | (byte & 0x3Fu);
    }
    out = PutCharacter(out, value);
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
  return text;
}

std::optional<std::wstring> DecodeUtf16(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  const std::size_t units = bytes.size() / 2;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto unitAt = [in, bigEndian](std::size_t i) -> std::uint32_t {
    const std::uint32_t first = in[2 * i];
    const std::uint32_t second = in[2 * i + 1];
    return bigEndian ? (first << 8) | second : (second << 8) | first;
  };
  std::wstring text(units, L'\0');
  wchar_t* out = text.data();
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t unit = unitAt(i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      *out++ = static_cast<wchar_t>(unit);
      continue;
    }
    if (unit > 0xDBFF || i + 1 == units) return std::nullopt;
    const std::uint32_t low = unitAt(++i);
    if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
    out = PutCharacter(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
  return text;
}

}  // namespace

std::optional<std::wstring> DecodeUnicodeFileText(std::string_view bytes) {
  if (StartsWith(bytes, "\xEF\xBB\xBF")) return DecodeStrictUtf8(bytes.substr(3));
  if (StartsWith(bytes, "\xFF\xFE")) return DecodeUtf16(bytes.substr(2), false);
  if (StartsWith(bytes, "\xFE\xFF")) return DecodeUtf16(bytes.substr(2), true);
  return DecodeStrictUtf8(bytes);
}

void DropFinalLineEnd(std::wstring& text) {
  if (text.empty() || text.back() != L'\n') return;
  text.pop_back();
  if (!text.empty() && text.back() == L'\r') text.pop_back();
}

}  // namespace Tamsel
