#include "version_block.h"

#include "product_info.h"

namespace Tamsel::VersionBlock {

namespace {

constexpr std::uint16_t kBinaryValue = 0;
constexpr std::uint16_t kTextValue = 1;

void AppendWord(std::vector<std::uint8_t>& out, std::uint16_t word) {
  out.push_back(static_cast<std::uint8_t>(word & 0xFF));
  out.push_back(static_cast<std::uint8_t>(word >> 8));
}

void AppendDword(std::vector<std::uint8_t>& out, std::uint32_t dword) {
  AppendWord(out, static_cast<std::uint16_t>(dword & 0xFFFF));
  AppendWord(out, static_cast<std::uint16_t>(dword >> 16));
}

void AppendText(std::vector<std::uint8_t>& out, const std::u16string& text) {
  for (char16_t unit : text) AppendWord(out, unit);
  AppendWord(out, 0);
}

void PadToDword(std::vector<std::uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// One node: wLength, wValueLength, wType, the key, padding, the value, padding, the children.
// Offsets are relative to the node, which always starts on a 32-bit boundary of the block.
std::vector<std::uint8_t> Node(const std::u16string& key, std::uint16_t type,
                               const std::vector<std::uint8_t>& value, std::uint16_t valueLength,
                               const std::vector<std::vector<std::uint8_t>>& children) {
  std::vector<std::uint8_t> node(6, 0);
  AppendText(node, key);
  PadToDword(node);
  node.insert(node.end(), value.begin(), value.end());
  for (const auto& child : children) {
    PadToDword(node);
    node.insert(node.end(), child.begin(), child.end());
  }
  node[0] = static_cast<std::uint8_t>(node.size() & 0xFF);
  node[1] = static_cast<std::uint8_t>(node.size() >> 8);
  node[2] = static_cast<std::uint8_t>(valueLength & 0xFF);
  node[3] = static_cast<std::uint8_t>(valueLength >> 8);
  node[4] = static_cast<std::uint8_t>(type);
  node[5] = 0;
  return node;
}

std::vector<std::uint8_t> TextNode(const std::u16string& key, const std::u16string& text) {
  std::vector<std::uint8_t> value;
  AppendText(value, text);
  return Node(key, kTextValue, value, static_cast<std::uint16_t>(text.size() + 1), {});
}

std::uint32_t High(const std::uint16_t version[4]) { return (std::uint32_t{version[0]} << 16) | version[1]; }
std::uint32_t Low(const std::uint16_t version[4]) { return (std::uint32_t{version[2]} << 16) | version[3]; }

std::vector<std::uint8_t> FixedFileInfo(const Fields& fields) {
  std::vector<std::uint8_t> info;
  AppendDword(info, 0xFEEF04BD);  // signature
  AppendDword(info, 0x00010000);  // structure version 1.0
  AppendDword(info, High(fields.fileVersion));
  AppendDword(info, Low(fields.fileVersion));
  AppendDword(info, High(fields.productVersion));
  AppendDword(info, Low(fields.productVersion));
  AppendDword(info, 0x3F);     // flags mask
  AppendDword(info, 0);        // flags
  AppendDword(info, 0x40004);  // VOS_NT_WINDOWS32
  AppendDword(info, 1);        // VFT_APP
  AppendDword(info, 0);        // subtype
  AppendDword(info, 0);        // date, high
  AppendDword(info, 0);        // date, low
  return info;
}

}  // namespace

std::vector<std::uint8_t> Build(const Fields& fields) {
  std::vector<std::vector<std::uint8_t>> strings;
  for (const auto& [name, text] : fields.strings) strings.push_back(TextNode(name, text));
  std::vector<std::vector<std::uint8_t>> sections = {
      Node(u"StringFileInfo", kTextValue, {}, 0,
           {Node(fields.stringTableKey, kTextValue, {}, 0, strings)})};
  if (fields.translation) {
    const auto& translation = *fields.translation;
    sections.push_back(Node(u"VarFileInfo", kTextValue, {}, 0,
                            {Node(u"Translation", kBinaryValue, translation,
                                  static_cast<std::uint16_t>(translation.size()), {})}));
  }
  const std::vector<std::uint8_t> fixed = FixedFileInfo(fields);
  return Node(u"VS_VERSION_INFO", kBinaryValue, fixed, static_cast<std::uint16_t>(fixed.size()),
              sections);
}

Fields ProductFields() {
  Fields fields;
  for (int i = 0; i < 4; ++i) fields.fileVersion[i] = fields.productVersion[i] = Product::kVersion[i];
  fields.strings = {
      {u"CompanyName", Product::kCompanyName},
      {u"FileDescription", Product::kFileDescription},
      {u"FileVersion", Product::kVersionText},
      {u"InternalName", Product::kInternalName},
      {u"LegalCopyright", Product::kLegalCopyright},
      {u"OriginalFilename", Product::kOriginalFilename},
      {u"ProductName", Product::kProductName},
      {u"ProductVersion", Product::kVersionText},
  };
  return fields;
}

}  // namespace Tamsel::VersionBlock
