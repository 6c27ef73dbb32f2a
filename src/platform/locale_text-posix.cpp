#include "platform/locale_text-posix.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "util/text_conversion.h"

namespace Tamsel::Platform {

namespace {

// Both set by SelectUserLocale before any other thread starts, and only read afterwards.
bool userLocaleSelected = false;
// The locale's name says UTF-8 (or C): its LC_CTYPE is not loaded at the start, as the encoding
// is known without it.
bool encodingUtf8ByName = false;

constexpr wchar_t kReplacementCharacter = 0xFFFD;

// Decodes in the locale's own multibyte encoding; a byte that does not decode either ends the
// conversion or, when lenient, stands as U+FFFD.
std::optional<std::wstring> DecodeMultibyte(std::string_view bytes, bool lenient) {
  std::wstring text;
  std::mbstate_t state{};
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    wchar_t character = 0;
    const std::size_t used =
        std::mbrtowc(&character, bytes.data() + offset, bytes.size() - offset, &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      if (!lenient) return std::nullopt;
      text.push_back(kReplacementCharacter);
      state = std::mbstate_t{};
      ++offset;
      continue;
    }
    text.push_back(character);
    offset += used == 0 ? 1 : used;
  }
  return text;
}

// The process's locale with the user's LC_MESSAGES (and LC_CTYPE, if it was not loaded at the
// start: the library converts a translated text to the LC_CTYPE encoding), as setlocale would
// select them category by category. Made for the calling thread alone, because the other threads
// may be converting console text with the process's locale meanwhile.
locale_t UserTextLocale() {
  locale_t locale = duplocale(LC_GLOBAL_LOCALE);
  if (locale == nullptr) return nullptr;
  if (encodingUtf8ByName) {
    if (locale_t withCtype = newlocale(LC_CTYPE_MASK, "", locale)) locale = withCtype;
  }
  if (locale_t withMessages = newlocale(LC_MESSAGES_MASK, "", locale)) locale = withMessages;
  return locale;
}

// The calling thread's locale for as long as this object lives.
class ThreadLocale {
 public:
  explicit ThreadLocale(locale_t locale) : previous(uselocale(locale)) {}
  ~ThreadLocale() { uselocale(previous); }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t previous;
};

}  // namespace

bool LocaleTextIsUtf8() {
  if (encodingUtf8ByName) return true;
  const char* codeset = nl_langinfo(CODESET);
  return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
}

std::optional<std::wstring> DecodeLocaleText(std::string_view bytes) {
  if (!LocaleTextIsUtf8()) return DecodeMultibyte(bytes, false);
  // Only well-formed UTF-8 is text in the locale. Overlong forms are not: C0 80 would hide a
  // zero inside an argument and cut the value short. Nor are encoded surrogate halves (ED A0 80
  // to ED BF BF, as CESU-8 writes them): they are no characters, and the event would carry them
  // on as invalid UTF-8.
  return WellFormedUtf8ToWide(bytes);
}

std::wstring DecodeLocaleTextLeniently(const std::string& bytes) {
  if (!LocaleTextIsUtf8()) return *DecodeMultibyte(bytes, true);
  if (std::optional<std::wstring> text = WellFormedUtf8ToWide(bytes)) return *text;
  std::wstring text;
  for (unsigned char byte : bytes) text.push_back(byte < 0x80 ? byte : kReplacementCharacter);
  return text;
}

std::string EncodeLocaleText(const std::wstring& text) {
  if (LocaleTextIsUtf8()) return WideToUtf8(text);
  std::string bytes;
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (wchar_t character : text) {
    const std::size_t size = std::wcrtomb(buffer, character, &state);
    if (size == static_cast<std::size_t>(-1)) {
      bytes.push_back('?');
      state = std::mbstate_t{};
    } else {
      bytes.append(buffer, size);
    }
  }
  return bytes;
}

bool LocaleNameIsUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
  const auto present = [](const char* value) { return value != nullptr && value[0] != '\0'; };
  const std::string_view name = present(lcAll)     ? lcAll
                                : present(lcCtype) ? lcCtype
                                : present(lang)    ? lang
                                                   : "C";
  if (name == "C" || name == "POSIX") return true;
  // language[_territory][.codeset][@modifier], split as the C library splits it: a name without
  // a language is taken as it stands, and a "." after the "@" is part of the modifier.
  std::size_t at = name.find_first_of("_.@");
  if (at == 0 || at == std::string_view::npos) return false;
  if (name[at] == '_') at = name.find_first_of(".@", at + 1);
  if (at == std::string_view::npos || name[at] != '.') return false;
  const std::size_t end = std::min(name.find('@', at + 1), name.size());
  // The library's normal form of a codeset: its letters in lower case and its digits.
  std::string codeset;
  for (const char c : name.substr(at + 1, end - at - 1)) {
    if (c >= 'A' && c <= 'Z') {
      codeset.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      codeset.push_back(c);
    }
  }
  return codeset == "utf8";
}

// The program's text depends on two of the user's locale categories: the character encoding of
// arguments and console, and the language of the system's error texts. Loading a category reads
// its files, which would be most of the start-up of a run that delivers at once, so neither is
// loaded before it is needed. The encoding is known without loading when the locale's name says
// UTF-8: the library refuses a locale directory whose data has another encoding than its name,
// and then stays in the C locale, which is read as UTF-8 as well (only a locale built into the
// archive under a misleading name would be taken at its name's word). The language matters only
// once a system text is made (SelectedSystemText).
void SelectLocaleFromEnvironment() {
  encodingUtf8ByName =
      LocaleNameIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  if (!encodingUtf8ByName) std::setlocale(LC_CTYPE, "");
  userLocaleSelected = true;
}

std::string SelectedSystemText(const std::function<std::string()>& make) {
  if (!userLocaleSelected) return make();
  static const locale_t locale = UserTextLocale();  // kept for the rest of the process
  if (locale == nullptr) return make();
  const ThreadLocale selected(locale);
  return make();
}

}  // namespace Tamsel::Platform
