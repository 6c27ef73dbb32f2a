#pragma once

// A payload's bytes as a connection's write gets them, gathered: what a test compares.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "network/payload.h"

namespace Tamsel::Testing {

// Every piece that a write of the payload hands over, in order.
inline std::vector<std::string> PiecesOf(const Network::Payload& payload,
                                         std::size_t pieceSize = Network::kPieceSize) {
  std::vector<std::string> pieces;
  Network::WritePayload(
      payload,
      [&pieces](std::string_view piece) {
        pieces.emplace_back(piece);
        return asio::error_code();
      },
      pieceSize);
  return pieces;
}

inline std::string BytesOf(const Network::Payload& payload,
                           std::size_t pieceSize = Network::kPieceSize) {
  std::string bytes;
  for (const std::string& piece : PiecesOf(payload, pieceSize)) bytes += piece;
  return bytes;
}

inline std::unique_ptr<const Network::Payload> WholePayloadOf(std::string bytes) {
  return std::make_unique<Network::WholePayload>(std::move(bytes));
}

}  // namespace Tamsel::Testing
