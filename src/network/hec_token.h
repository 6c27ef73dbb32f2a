#pragma once

#include <string>

namespace Tamsel::Network {

enum class TokenProblem {
  None,
  Empty,    // no token on the first line
  Invalid,  // a character outside visible ASCII, which a header must not carry
};

// The token of a token file's bytes: its first line, without the line end and the blanks around
// it. token is set only where there is no problem.
TokenProblem ExtractHecToken(const std::string& fileBytes, std::string& token);

}  // namespace Tamsel::Network
