#include "util/event_text.h"

#include <cstdint>

#include "util/text_conversion.h"

namespace Tamsel {

namespace {

constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

bool StartsWith(std::string_view bytes, std::string_view mark) {
  return bytes.substr(0, mark.size()) == mark;
}

// Writes one character at out and returns the end: a pair above U+FFFF where wide text is
// UTF-16.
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

// Every character in four bytes (what PowerShell's -Encoding UTF32 writes); a surrogate value is
// no character, in this form as in UTF-8.
std::optional<std::wstring> DecodeUtf32(std::string_view bytes, bool bigEndian) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::wstring text(bytes.size() / 4 * (kWideIsUtf16 ? 2 : 1), L'\0');
  wchar_t* out = text.data();
  for (std::size_t at = 0; at < bytes.size(); at += 4) {
    std::uint32_t value = 0;
    for (int n = 0; n < 4; ++n) {
      const std::uint32_t byte = in[at + (bigEndian ? n : 3 - n)];
      value = (value << 8) | byte;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    out = PutCharacter(out, value);
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
  return text;
}

bool IsUtf32Mark(std::string_view bytes) {
  return StartsWith(bytes, std::string_view("\xFF\xFE\0\0", 4)) ||
         StartsWith(bytes, std::string_view("\0\0\xFE\xFF", 4));
}

}  // namespace

bool UnicodeFileTextToUtf8(std::string& bytes) {
  // FF FE 00 00 is read as UTF-32LE, not as UTF-16LE text that starts with a zero character.
  if (IsUtf32Mark(bytes)) {
    const std::optional<std::wstring> text =
        DecodeUtf32(std::string_view(bytes).substr(4), bytes[0] == '\0');
    if (!text) return false;
    bytes = WideToUtf8(*text);
    return true;
  }
  const bool utf16 = StartsWith(bytes, "\xFF\xFE") || StartsWith(bytes, "\xFE\xFF");
  if (utf16) {
    const std::optional<std::wstring> text =
        DecodeUtf16(std::string_view(bytes).substr(2), bytes[0] == '\xFE');
    if (!text) return false;
    bytes = WideToUtf8(*text);
    return true;
  }
  const std::size_t mark = StartsWith(bytes, "\xEF\xBB\xBF") ? 3 : 0;
  if (!IsWellFormedUtf8(std::string_view(bytes).substr(mark))) return false;
  bytes.erase(0, mark);  // the text stays in the buffer it was read into
  return true;
}

const wchar_t* ByteOrderMarkForm(std::string_view bytes) {
  if (StartsWith(bytes, "\xEF\xBB\xBF")) return L"UTF-8";
  if (IsUtf32Mark(bytes)) return bytes[0] == '\0' ? L"UTF-32BE" : L"UTF-32LE";
  if (StartsWith(bytes, "\xFF\xFE")) return L"UTF-16LE";
  if (StartsWith(bytes, "\xFE\xFF")) return L"UTF-16BE";
  return nullptr;
}

std::size_t FirstLineEnd(std::string_view bytes) {
  const wchar_t* form = ByteOrderMarkForm(bytes);
  const std::wstring_view name = form ? form : L"UTF-8";
  std::size_t unit = 1;
  if (name.substr(0, 6) == L"UTF-16") unit = 2;
  if (name.substr(0, 6) == L"UTF-32") unit = 4;
  if (unit == 1) return bytes.find('\n');
  const bool bigEndian = name.substr(name.size() - 2) == L"BE";
  std::string lineFeed(unit, '\0');
  lineFeed[bigEndian ? unit - 1 : 0] = '\n';
  for (std::size_t at = 0; at + unit <= bytes.size(); at += unit) {
    if (bytes.substr(at, unit) == lineFeed) return at;
  }
  return std::string_view::npos;
}

void DropFinalLineEnd(std::string& text) {
  if (text.empty() || text.back() != '\n') return;
  text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
}

}  // namespace Tamsel
