#include "platform/version_info.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace Tamsel::Platform {

// The product's version block, written at build time in the layout a Windows executable carries.
extern const unsigned char kOwnVersionBlock[];

struct ResourceInfo {
  const unsigned char* bytes;
};
struct ResourceData {
  const unsigned char* bytes;
};

namespace {

ResourceInfo ownResource{kOwnVersionBlock};
ResourceData ownResourceData{kOwnVersionBlock};

constexpr std::uint16_t kTextValue = 1;

std::uint16_t ReadWord(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::size_t AlignToDword(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// One node of the block, as offsets from the block's start.
struct Node {
  std::size_t start = 0;
  std::size_t end = 0;
  std::u16string key;
  std::uint16_t valueLength = 0;
  std::size_t value = 0;
  std::size_t children = 0;
};

// Reads the node at offset, which must lie wholly before limit; nothing when it is malformed.
std::optional<Node> ReadNode(const unsigned char* block, std::size_t offset, std::size_t limit) {
  if (offset + 6 > limit) return std::nullopt;
  Node node;
  node.start = offset;
  node.end = offset + ReadWord(block + offset);
  if (node.end < offset + 6 || node.end > limit) return std::nullopt;
  node.valueLength = ReadWord(block + offset + 2);
  const std::uint16_t type = ReadWord(block + offset + 4);
  std::size_t at = offset + 6;
  for (;;) {
    if (at + 2 > node.end) return std::nullopt;
    const std::uint16_t unit = ReadWord(block + at);
    at += 2;
    if (unit == 0) break;
    node.key.push_back(static_cast<char16_t>(unit));
  }
  node.value = AlignToDword(at);
  const std::size_t valueBytes = type == kTextValue ? node.valueLength * 2u : node.valueLength;
  if (node.value + valueBytes > node.end) return std::nullopt;
  node.children = AlignToDword(node.value + valueBytes);
  return node;
}

char32_t FoldAscii(char32_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

bool SameKey(const std::u16string& key, const std::wstring& name) {
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (FoldAscii(key[i]) != FoldAscii(static_cast<char32_t>(name[i]))) return false;
  }
  return true;
}

std::optional<Node> FindChild(const unsigned char* block, const Node& parent,
                              const std::wstring& name) {
  std::size_t at = parent.children;
  while (at < parent.end) {
    std::optional<Node> child = ReadNode(block, at, parent.end);
    if (!child) return std::nullopt;
    if (SameKey(child->key, name)) return child;
    at = AlignToDword(child->end);
  }
  return std::nullopt;
}

}  // namespace

ResourceInfo* FindOwnVersionResource() { return &ownResource; }
ResourceData* LoadResourceData(ResourceInfo* info) { return info ? &ownResourceData : nullptr; }
const void* LockResourceData(ResourceData* data) { return data ? data->bytes : nullptr; }
void FreeResourceData(ResourceData*) {}

bool QueryVersionValue(const void* block, const std::wstring& subBlock, const void** value,
                       unsigned* length) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  std::optional<Node> node = ReadNode(bytes, 0, ReadWord(bytes));
  std::size_t nameStart = 0;
  while (node && nameStart < subBlock.size()) {
    const std::size_t nameEnd = std::min(subBlock.find(L'\\', nameStart), subBlock.size());
    if (nameEnd > nameStart) node = FindChild(bytes, *node, subBlock.substr(nameStart, nameEnd - nameStart));
    nameStart = nameEnd + 1;
  }
  if (!node) return false;
  *value = bytes + node->value;
  *length = node->valueLength;
  return true;
}

// The POSIX systems have no language identifier of the user's; the lookup that needs one serves
// blocks without a translation, which this product's never is. English (United States).
std::uint16_t UserDefaultLanguageId() { return 0x0409; }

}  // namespace Tamsel::Platform
