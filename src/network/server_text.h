#pragma once

#include <string>

namespace Tamsel::Network {

// A text that a server or a proxy chose, fit for a console line: control characters become
// blanks, it is cut short, and bytes that are not UTF-8 become question marks.
std::wstring ServerText(std::string text);

// Every occurrence of secret in text becomes standIn, so that the log never shows it: a
// collector may echo the token it was given ("Invalid token: Splunk <the token>").
void HideSecret(std::string& text, const std::string& secret, const std::string& standIn);

// The proxy's credentials ("user:password"), as given and in the Base64 form that the
// Proxy-Authorization header carries, become "<credentials>" in text.
void HideCredentials(std::string& text, const std::string& credentials);

}  // namespace Tamsel::Network
