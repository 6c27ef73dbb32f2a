#include "network/server_text.h"

#include <optional>
#include <utility>

#include "util/base64.h"
#include "util/text_conversion.h"

namespace Tamsel::Network {

namespace {

// The most of a server's own text that a message shows.
constexpr std::size_t kLongestServerText = 200;

}  // namespace

std::wstring ServerText(std::string text) {
  if (text.size() > kLongestServerText) text.resize(kLongestServerText);
  for (char& byte : text) {
    if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) byte = ' ';
  }
  if (std::optional<std::wstring> wide = WellFormedUtf8ToWide(text)) return std::move(*wide);
  for (char& byte : text) {
    if (static_cast<unsigned char>(byte) >= 0x80) byte = '?';
  }
  return Utf8ToWide(text);
}

void HideSecret(std::string& text, const std::string& secret, const std::string& standIn) {
  if (secret.empty()) return;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + standIn.size())) {
    text.replace(at, secret.size(), standIn);
  }
}

void HideCredentials(std::string& text, const std::string& credentials) {
  static const std::string kStandIn = "<credentials>";
  HideSecret(text, Base64Text(credentials), kStandIn);
  HideSecret(text, credentials, kStandIn);
}

}  // namespace Tamsel::Network
