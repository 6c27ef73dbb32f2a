#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Tamsel::Network {

class PieceWriter;

// The UTF-8 text as a JSON string, quotes included: '"', '\' and the control characters U+0000
// to U+001F escaped, every other byte as it stands, so that non-ASCII and astral characters keep
// their UTF-8 form. Appended to out, or put into a payload's writer as it goes out; the three
// make the same bytes, and JsonStringSize counts them.
void AppendJsonString(std::string& out, std::string_view utf8);
void PutJsonString(PieceWriter& out, std::string_view utf8);
std::size_t JsonStringSize(std::string_view utf8);

}  // namespace Tamsel::Network
