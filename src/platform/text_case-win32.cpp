#include "platform/text_case.h"

#include <boost/algorithm/string/predicate.hpp>
#include <locale>

namespace Tamsel::Platform {

bool EqualsIgnoringCase(const std::wstring& text, const wchar_t* word) {
  return boost::algorithm::iequals(text, word, std::locale::classic());
}

}  // namespace Tamsel::Platform
