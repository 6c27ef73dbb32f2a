#include "util/quantity_text.h"

#include <utility>

#include "util/text_conversion.h"

namespace Tamsel {

namespace {

std::wstring Counted(std::wstring number, const wchar_t* one, const wchar_t* many) {
  const bool singular = number == L"1";
  return number + L" " + (singular ? one : many);
}

}  // namespace

std::wstring CountText(unsigned long long count, const wchar_t* one, const wchar_t* many) {
  return Counted(DecimalText(count), one, many);
}

std::wstring DurationText(std::chrono::milliseconds length) {
  const unsigned long long ms = length.count() > 0 ? static_cast<unsigned long long>(length.count())
                                                   : 0;
  std::wstring number = DecimalText(ms / 1000);
  if (unsigned long long fraction = ms % 1000) {
    std::wstring digits = DecimalText(1000 + fraction).substr(1);  // three, leading zeros kept
    digits.erase(digits.find_last_not_of(L'0') + 1);
    number += L"." + digits;
  }
  return Counted(std::move(number), L"second", L"seconds");
}

std::wstring SizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = 1024 * kKiB;
  if (bytes != 0 && bytes % kMiB == 0) return DecimalText(bytes / kMiB) + L" MiB";
  if (bytes != 0 && bytes % kKiB == 0) return DecimalText(bytes / kKiB) + L" KiB";
  return Counted(DecimalText(bytes), L"byte", L"bytes");
}

}  // namespace Tamsel
