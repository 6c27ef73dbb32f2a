#pragma once

#include <string>
#include <string_view>

namespace Tamsel {

// The Base64 form of bytes (RFC 4648, with padding), as HTTP's Basic authentication sends them.
std::string Base64Text(std::string_view bytes);

}  // namespace Tamsel
