// Fuzzes the spool's file format with arbitrary bytes. Checked for every input:
// - bytes that decode are exactly what the writer makes of the event they decode to, so that a
//   file has one reading and anything else (cut short, a byte more, another spelling) is none;
// - an event made from the bytes (its text, its metadata, a moment) decodes back from what the
//   writer makes of it, the same in every field.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/spool_record.h"
#include "fuzz_support.h"
#include "util/text_conversion.h"

namespace {

using Tamsel::Fuzzing::Require;

// Metadata as the command line gives it: well-formed text. Bytes that are not UTF-8 stand for
// one character each.
std::wstring TextOf(const std::string& bytes) {
  if (std::optional<std::wstring> text = Tamsel::WellFormedUtf8ToWide(bytes)) return *text;
  std::wstring text;
  for (const unsigned char byte : bytes) text.push_back(static_cast<wchar_t>(byte));
  return text;
}

bool Same(const Tamsel::SpooledEvent& a, const Tamsel::SpooledEvent& b) {
  return a.event == b.event && a.host == b.host && a.index == b.index && a.source == b.source &&
         a.sourcetype == b.sourcetype && a.givenAt == b.givenAt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (const std::optional<Tamsel::SpooledEvent> event = Tamsel::DecodeSpooledEvent(bytes)) {
    Require(Tamsel::EncodeSpooledEvent(*event) == bytes, "a file that reads is the writer's");
  }

  // The bytes cut in five, for the text and the metadata; the moment from the first eight.
  Tamsel::SpooledEvent event;
  std::uint64_t moment = 0;
  for (std::size_t i = 0; i < 8 && i < size; ++i) moment = (moment << 8) | data[i];
  // Milliseconds from 1970 to the end of 9999, the years the text has.
  event.givenAt = static_cast<std::int64_t>(moment % 253402300800000ull);
  const std::size_t piece = size / 5;
  event.event = bytes.substr(0, piece);
  event.host = TextOf(bytes.substr(piece, piece));
  event.index = TextOf(bytes.substr(2 * piece, piece));
  event.source = TextOf(bytes.substr(3 * piece, piece));
  event.sourcetype = TextOf(bytes.substr(4 * piece));
  const std::optional<Tamsel::SpooledEvent> back =
      Tamsel::DecodeSpooledEvent(Tamsel::EncodeSpooledEvent(event));
  Require(back && Same(*back, event), "what the writer makes reads back the same");
  return 0;
}
