#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tamsel::VersionBlock {

// The contents of a version-information block in the 32-bit Unicode layout (VS_VERSIONINFO).
struct Fields {
  std::uint16_t fileVersion[4] = {0, 0, 0, 0};
  std::uint16_t productVersion[4] = {0, 0, 0, 0};
  std::u16string stringTableKey = u"000904b0";
  std::vector<std::pair<std::u16string, std::u16string>> strings;
  // The raw bytes of the VarFileInfo\Translation value; none leaves VarFileInfo out altogether.
  std::optional<std::vector<std::uint8_t>> translation =
      std::vector<std::uint8_t>{0x09, 0x00, 0xb0, 0x04};
};

std::vector<std::uint8_t> Build(const Fields& fields);

// The block this product carries in its executable.
Fields ProductFields();

}  // namespace Tamsel::VersionBlock
