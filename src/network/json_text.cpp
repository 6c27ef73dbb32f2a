#include "network/json_text.h"

#include "network/payload.h"

namespace Tamsel::Network {

namespace {

// The escape of every byte that JSON requires escaped; none for the others.
class JsonEscapes {
 public:
  constexpr JsonEscapes() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int byte = 0; byte < 0x20; ++byte) {
      Set(byte, {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]}, 6);
    }
    Set('\b', {'\\', 'b'}, 2);
    Set('\f', {'\\', 'f'}, 2);
    Set('\n', {'\\', 'n'}, 2);
    Set('\r', {'\\', 'r'}, 2);
    Set('\t', {'\\', 't'}, 2);
    Set('"', {'\\', '"'}, 2);
    Set('\\', {'\\', '\\'}, 2);
  }
  // Empty for a byte that stands as it is.
  constexpr std::string_view Of(unsigned char byte) const { return {texts[byte], sizes[byte]}; }

 private:
  struct Text {
    char bytes[6];
  };
  constexpr void Set(int byte, Text text, unsigned char size) {
    for (int i = 0; i < 6; ++i) texts[byte][i] = text.bytes[i];
    sizes[byte] = size;
  }

  char texts[256][6] = {};
  unsigned char sizes[256] = {};
};

constexpr JsonEscapes kEscapes;

// The one escaping that every output shares, so that what is counted is what is written. The
// stretches between escapes go out whole.
template <typename Output>
void EscapeInto(Output& out, std::string_view utf8) {
  out.Put("\"");
  std::size_t plainFrom = 0;
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    const std::string_view escape = kEscapes.Of(static_cast<unsigned char>(utf8[at]));
    if (escape.empty()) continue;
    out.Put(utf8.substr(plainFrom, at - plainFrom));
    out.Put(escape);
    plainFrom = at + 1;
    if (out.Failed()) return;  // the rest would go nowhere
  }
  out.Put(utf8.substr(plainFrom));
  out.Put("\"");
}

struct StringOutput {
  std::string& text;
  void Put(std::string_view bytes) { text.append(bytes.data(), bytes.size()); }
  bool Failed() const { return false; }
};

struct CountingOutput {
  std::size_t size = 0;
  void Put(std::string_view bytes) { size += bytes.size(); }
  bool Failed() const { return false; }
};

}  // namespace

void AppendJsonString(std::string& out, std::string_view utf8) {
  StringOutput output{out};
  EscapeInto(output, utf8);
}

void PutJsonString(PieceWriter& out, std::string_view utf8) { EscapeInto(out, utf8); }

std::size_t JsonStringSize(std::string_view utf8) {
  CountingOutput output;
  EscapeInto(output, utf8);
  return output.size;
}

}  // namespace Tamsel::Network
