#include "network/payload.h"

#include <algorithm>

namespace Tamsel::Network {

asio::error_code WritePayload(const Payload& payload, const PayloadSink& sink,
                              std::size_t pieceSize) {
  PieceWriter out(sink, pieceSize, payload.Size());
  payload.PutInto(out);
  return out.Finish();
}

PieceWriter::PieceWriter(const PayloadSink& sink, std::size_t pieceSize,
                         std::size_t expectedSize)
    : sink(sink),
      pieceSize(std::max<std::size_t>(pieceSize, 1)),
      bufferSize(std::min(this->pieceSize, expectedSize)) {}

void PieceWriter::Put(std::string_view bytes) {
  // The buffer is made once something is to be gathered, at most the payload's size.
  if (piece.capacity() < bufferSize) piece.reserve(bufferSize);
  while (!bytes.empty() && !error) {
    const std::size_t taken = std::min(bytes.size(), pieceSize - piece.size());
    piece.append(bytes.data(), taken);
    bytes.remove_prefix(taken);
    if (piece.size() == pieceSize) Flush();
  }
}

void PieceWriter::PutWhole(std::string_view bytes) {
  if (!piece.empty() && piece.size() + bytes.size() <= pieceSize) return Put(bytes);
  Flush();
  Hand(bytes);
}

asio::error_code PieceWriter::Finish() {
  Flush();
  return error;
}

void PieceWriter::Hand(std::string_view bytes) {
  if (!error && !bytes.empty()) error = sink(bytes);
}

void PieceWriter::Flush() {
  Hand(piece);
  piece.clear();
}

}  // namespace Tamsel::Network
