// Fuzzes FrameEvent with arbitrary wide texts. The input, after its first byte, is split at every
// 0xFF byte (which no UTF-8 text holds) into the event, host, index, source and sourcetype, in
// that order; missing pieces are empty. With an even first byte each piece is decoded as UTF-8
// (one wide unit per byte when it is not UTF-8); with an odd one every three bytes of a piece are
// one unit, so that lone surrogates, zero units and values above U+10FFFF occur as well.
//
// Checked for every input:
// - The frame starts with "***SPLUNK*** ", ends with a line feed, and holds WideToUtf8(event).
// - More exactly, it is the keyword, "key=value " for each non-empty value in the fixed order, a
//   line feed, the event's bytes and a line feed.
// - Each value converts back: Utf8ToWide(WideToUtf8(value)) is the value, with every unit that no
//   UTF-8 form has (above U+10FFFF) read as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "network/event_framing.h"
#include "fuzz_support.h"
#include "util/text_conversion.h"

namespace {

using Tamsel::Fuzzing::Require;

constexpr char kKeyword[] = "***SPLUNK*** ";

std::wstring DecodeUnitPiece(const std::string& bytes) {
  std::wstring text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t unit = 0;
    for (std::size_t n = i; n < i + 3 && n < bytes.size(); ++n) {
      unit = (unit << 8) | static_cast<unsigned char>(bytes[n]);
    }
    text.push_back(static_cast<wchar_t>(unit));
  }
  return text;
}

std::vector<std::wstring> FieldsOf(const std::uint8_t* data, std::size_t size) {
  std::vector<std::wstring> fields;
  if (size == 0) return std::vector<std::wstring>(5);
  const bool asUnits = data[0] & 1;
  std::string piece;
  const auto finishPiece = [&] {
    fields.push_back(asUnits ? DecodeUnitPiece(piece) : Tamsel::Fuzzing::DecodeLeniently(piece));
    piece.clear();
  };
  for (std::size_t i = 1; i < size && fields.size() < 5; ++i) {
    if (data[i] == 0xFF) {
      finishPiece();
    } else {
      piece.push_back(static_cast<char>(data[i]));
    }
  }
  if (fields.size() < 5) finishPiece();
  fields.resize(5);
  return fields;
}

// What Utf8ToWide gives back for the UTF-8 that WideToUtf8 writes.
std::wstring AsItComesBack(const std::wstring& text) {
  if (sizeof(wchar_t) == 2) return text;
  std::wstring result = text;
  for (wchar_t& unit : result) {
    if (static_cast<std::uint32_t>(unit) > 0x10FFFF) unit = static_cast<wchar_t>(0xFFFD);
  }
  return result;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::wstring> fields = FieldsOf(data, size);
  const std::wstring& event = fields[0];
  const std::string eventBytes = Tamsel::WideToUtf8(event);
  const std::string frame = Tamsel::Network::FrameEvent(eventBytes, fields[1], fields[2],
                                                        fields[3], fields[4]);

  Require(StartsWith(frame, kKeyword), "the frame starts with the keyword");
  Require(EndsWith(frame, "\n"), "the frame ends with a line feed");
  Require(frame.find(eventBytes) != std::string::npos, "the frame holds the event's bytes");

  std::string expected = kKeyword;
  const char* const keys[] = {"host=", "index=", "source=", "sourcetype="};
  for (int n = 0; n < 4; ++n) {
    const std::string value = Tamsel::WideToUtf8(fields[n + 1]);
    if (!value.empty()) expected += keys[n] + value + " ";
  }
  expected += "\n" + eventBytes + "\n";
  Require(frame == expected, "the frame is the header line, the event and a line feed");

  for (const std::wstring& field : fields) {
    Require(Tamsel::Utf8ToWide(Tamsel::WideToUtf8(field)) == AsItComesBack(field),
            "every value converts back");
  }
  return 0;
}
