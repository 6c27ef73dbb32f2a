#include "network/hec_channel.h"

#include "platform/random.h"

namespace Tamsel::Network {

std::string FormatRandomUuid(std::array<unsigned char, 16> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

std::optional<std::string> NewHecChannel() {
  std::array<unsigned char, 16> bytes{};
  if (!Platform::FillRandomBytes(bytes.data(), bytes.size())) return std::nullopt;
  return FormatRandomUuid(bytes);
}

}  // namespace Tamsel::Network
