#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Text in the encoding of the process locale, which the POSIX side reads the command line in and
// writes the console in. The C and POSIX locales count as UTF-8: cron jobs and containers run in
// them, and their ASCII is a subset of it.
namespace Tamsel::Platform {

// Whether the locale's encoding counts as UTF-8. Its text is then exactly the well-formed UTF-8,
// whose bytes go on as UTF-8 without being decoded.
bool LocaleTextIsUtf8();

// The text decoded, or nothing when it is not valid in the locale's encoding.
std::optional<std::wstring> DecodeLocaleText(std::string_view bytes);

// Like DecodeLocaleText, with U+FFFD for every byte that does not decode.
std::wstring DecodeLocaleTextLeniently(const std::string& bytes);

// The text encoded; a character the encoding lacks becomes "?".
std::string EncodeLocaleText(const std::wstring& text);

// Whether setlocale(LC_CTYPE, "") with these values of LC_ALL, LC_CTYPE and LANG (null: not
// set) selects a locale that encodes in UTF-8 or the C locale, judged by the name alone. False
// means that only loading the locale tells.
bool LocaleNameIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// Selects what the environment says of the encoding (LC_ALL, LC_CTYPE, LANG) and, for the
// system texts, of the language. Called once, before any other thread starts.
void SelectLocaleFromEnvironment();

// The text that make() returns when it makes it in the language that the user's locale selects
// for system texts (strerror and the like), in the locale's encoding. Before SelectUserLocale,
// make() runs in the process's locale as it is. The thread is back in its own locale afterwards,
// also when make() throws.
std::string SelectedSystemText(const std::function<std::string()>& make);

}  // namespace Tamsel::Platform
