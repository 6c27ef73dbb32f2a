#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace Tamsel {

// The end of a source is the only end of a read that has this.
struct ReadToTheEnd {
  bool operator()(std::string_view) const { return false; }
};

// Fills bytes from a source until its end or until limit bytes are in, whichever comes first.
// read(buffer, room) puts up to room bytes at buffer and returns their number, 0 at the end, or a
// negative number for an error (which it keeps itself). The buffer starts at firstSize (a known
// size saves every reallocation) and doubles while more comes, never beyond limit. False after
// an error, with bytes emptied. The first buffer has room for spare bytes more, so that a caller
// can add to what fitted in it without another copy. A read also ends once enough(the bytes so
// far) holds, without waiting for more from a source that has not ended (a pipe).
template <typename Read, typename Enough = ReadToTheEnd>
bool ReadUpTo(std::string& bytes, std::size_t firstSize, std::size_t limit, Read read,
              std::size_t spare = 0, Enough enough = {}) {
  const std::size_t first = std::min(std::max<std::size_t>(firstSize, 1), limit);
  bytes.reserve(first + spare);
  bytes.resize(first);
  std::size_t used = 0;
  while (used < limit) {
    if (used == bytes.size()) bytes.resize(std::min(used * 2, limit));
    const long long count = read(&bytes[used], bytes.size() - used);
    if (count < 0) {
      bytes.clear();
      bytes.shrink_to_fit();
      return false;
    }
    if (count == 0) break;
    used += static_cast<std::size_t>(count);
    if (enough(std::string_view(bytes.data(), used))) break;
  }
  bytes.resize(used);
  return true;
}

}  // namespace Tamsel
