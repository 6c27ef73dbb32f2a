#pragma once

#include <string>
#include <string_view>

namespace Tamsel::Network {

// Appends the UTF-8 text as a JSON string, quotes included: '"', '\' and the control characters
// U+0000 to U+001F escaped, every other byte as it stands, so that non-ASCII and astral
// characters keep their UTF-8 form.
void AppendJsonString(std::string& out, std::string_view utf8);

}  // namespace Tamsel::Network
