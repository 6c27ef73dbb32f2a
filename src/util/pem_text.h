#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Tamsel {

// Each block of the PEM text with the given label ("CERTIFICATE"), from its BEGIN line to the
// end of its END line, in order, so that each can be read on its own and one that does not
// parse is passed over instead of ending the text. Blocks with other labels are skipped.
inline std::vector<std::string_view> PemBlocks(std::string_view pem, const std::string& label) {
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string end = "-----END " + label + "-----";
  std::vector<std::string_view> blocks;
  for (std::size_t at = pem.find(begin); at != std::string_view::npos; at = pem.find(begin, at)) {
    const std::size_t endAt = pem.find(end, at);
    if (endAt == std::string_view::npos) break;
    const std::size_t blockEnd = endAt + end.size();
    blocks.push_back(pem.substr(at, blockEnd - at));
    at = blockEnd;
  }
  return blocks;
}

// Whether the PEM text holds a private key encrypted with a pass phrase, in the PKCS #8 form or
// the older one with its Proc-Type header.
inline bool IsEncryptedKey(std::string_view pem) {
  return pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
         pem.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

}  // namespace Tamsel
