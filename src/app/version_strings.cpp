#include "app/version_strings.h"

#include <cstdint>
#include <cstring>

#include "platform/version_info.h"

namespace Tamsel {

namespace {

// A text value is held as 16-bit units, which a wide character holds one by one or, where it
// is 32 bits wide, pair by pair.
std::wstring TextOfUnits(const void* value, unsigned length) {
  const auto* bytes = static_cast<const unsigned char*>(value);
  std::wstring text;
  for (unsigned i = 0; i < length; ++i) {
    std::uint16_t unit;
    std::memcpy(&unit, bytes + 2 * i, sizeof unit);
    if (unit == 0) break;
    text.push_back(static_cast<wchar_t>(unit));
  }
  if constexpr (sizeof(wchar_t) == 4) {
    std::wstring joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const wchar_t high = text[i];
      const wchar_t low = i + 1 < text.size() ? text[i + 1] : 0;
      if (high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
        joined.push_back(static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00)));
        ++i;
      } else {
        joined.push_back(high);
      }
    }
    return joined;
  }
  return text;
}

// The four hexadecimal digits of a 16-bit value, as a version block's paths spell them.
std::wstring FourHexDigits(unsigned value, const wchar_t* digits) {
  std::wstring text(4, L'0');
  for (int i = 3; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = digits[value & 0xF];
  return text;
}

std::wstring LowerHex(unsigned value) { return FourHexDigits(value, L"0123456789abcdef"); }
std::wstring UpperHex(unsigned value) { return FourHexDigits(value, L"0123456789ABCDEF"); }

}  // namespace

std::wstring QueryVersionString(const void* block, const std::wstring& name) {
  const void* value = nullptr;
  unsigned length = 0;
  std::wstring table;  // the string table's key: its language and code page
  if (Platform::QueryVersionValue(block, L"\\VarFileInfo\\Translation", &value, &length) &&
      length >= 4) {
    std::uint16_t translation[2];
    std::memcpy(translation, value, sizeof translation);
    table = LowerHex(translation[0]) + LowerHex(translation[1]);
  } else {
    table = UpperHex(Platform::UserDefaultLanguageId()) + L"04B0";
  }
  const std::wstring path = L"\\StringFileInfo\\" + table + L"\\" + name;
  if (!Platform::QueryVersionValue(block, path, &value, &length)) return {};
  return TextOfUnits(value, length);
}

std::wstring ReadVersionString(const void* block, const std::wstring& name) {
  std::wstring text = QueryVersionString(block, name);
  for (std::size_t at = text.find(L", "); at != std::wstring::npos; at = text.find(L", ", at + 1)) {
    text.replace(at, 2, L".");
  }
  return text;
}

std::wstring GetVersionResourceString(const std::wstring& name) {
  Platform::ResourceInfo* info = Platform::FindOwnVersionResource();
  if (!info) return {};
  Platform::ResourceData* data = Platform::LoadResourceData(info);
  if (!data) return {};
  std::wstring result;
  if (const void* block = Platform::LockResourceData(data)) result = ReadVersionString(block, name);
  Platform::FreeResourceData(data);
  return result;
}

}  // namespace Tamsel
