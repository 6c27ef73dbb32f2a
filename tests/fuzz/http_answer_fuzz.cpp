// Fuzzes the reading of a collector's answer: the HTTP response reader and the JSON answer
// parsers over what it read. The first byte of the input chooses the size of the pieces (1 to
// 256 bytes) in which the rest arrives; the second, whether the server closes after it.
//
// Checked for every input:
// - The state, status, reason and body are the same whether the bytes come whole or in pieces.
// - A complete response has a final status (200 to 999) and a body within the 64 KiB limit.
// - The answer parsers take any body without failing, and an answer that is no JSON object
//   gives no fields.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "network/hec_answer.h"
#include "network/http_response.h"

namespace {

using Tamsel::Fuzzing::Require;
using Tamsel::Network::HttpResponseReader;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t pieceSize = static_cast<std::size_t>(data[0]) + 1;
  const bool closes = data[1] & 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  HttpResponseReader whole;
  whole.Add(bytes);
  HttpResponseReader pieces;
  for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
    pieces.Add(bytes.substr(at, std::min(pieceSize, bytes.size() - at)));
  }
  if (closes) {
    whole.End();
    pieces.End();
  }
  Require(whole.Current() == pieces.Current(), "the state depends on the pieces");
  if (whole.Current() != HttpResponseReader::State::Complete) return 0;
  Require(whole.Status() == pieces.Status() && whole.Reason() == pieces.Reason() &&
              whole.Body() == pieces.Body(),
          "the response depends on the pieces");
  Require(whole.Status() >= 200 && whole.Status() <= 999,
          "a complete response without a final status");
  Require(whole.Body().size() <= HttpResponseReader::kBodyLimit, "a body beyond the limit");

  const Tamsel::Network::HecAnswer answer = Tamsel::Network::ParseHecAnswer(whole.Body());
  Require(answer.isObject || (answer.text.empty() && !answer.code && !answer.ackId),
          "fields from an answer that is no object");
  Tamsel::Network::JudgeHecAnswer(whole.Status(), answer);
  Tamsel::Network::ParseAckState(whole.Body(), answer.ackId.value_or(0));
  return 0;
}
