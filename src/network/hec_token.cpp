#include "network/hec_token.h"

namespace Tamsel::Network {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool IsVisibleAscii(char c) { return c > ' ' && c < 0x7F; }

}  // namespace

TokenProblem ExtractHecToken(const std::string& fileBytes, std::string& token) {
  std::size_t end = fileBytes.find('\n');
  if (end == std::string::npos) end = fileBytes.size();
  std::size_t begin = 0;
  while (begin < end && IsBlank(fileBytes[begin])) ++begin;
  while (end > begin && IsBlank(fileBytes[end - 1])) --end;
  if (begin == end) return TokenProblem::Empty;
  for (std::size_t i = begin; i < end; ++i) {
    if (!IsVisibleAscii(fileBytes[i])) return TokenProblem::Invalid;
  }
  token.assign(fileBytes, begin, end - begin);
  return TokenProblem::None;
}

}  // namespace Tamsel::Network
