#pragma once

#include <asio/error_code.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace Tamsel::Network {

// Where the bytes of a write go, a piece at a time and in order: a connection, or a buffer. The
// first error ends the write.
using PayloadSink = std::function<asio::error_code(std::string_view piece)>;

// The most bytes that a payload made as it goes out gathers into one piece for its sink.
inline constexpr std::size_t kPieceSize = 64 * 1024;

class PieceWriter;

// The bytes of one write to a server. A payload may hold them whole, or make them as they go
// out from a text it holds once (the JSON of an event), so that they never need a buffer as
// large as they are; a payload written again makes the same bytes again.
class Payload {
 public:
  virtual ~Payload() = default;
  // How many bytes there are, known before the first of them goes out.
  virtual std::size_t Size() const = 0;
  // Puts every byte, first to last, into out.
  virtual void PutInto(PieceWriter& out) const = 0;
};

// Hands every byte of the payload to the sink, in order: what the payload makes in pieces of
// pieceSize (the last one shorter), what it holds whole as it lies. The sink's first error,
// after which nothing more goes to it; {} once every byte has gone.
asio::error_code WritePayload(const Payload& payload, const PayloadSink& sink,
                              std::size_t pieceSize = kPieceSize);

// Gathers the bytes that a payload puts into pieces for a sink, so that many small writes (the
// escapes of an event's JSON) go out as few large ones.
class PieceWriter {
 public:
  PieceWriter(const PayloadSink& sink, std::size_t pieceSize, std::size_t expectedSize);
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // Appends the bytes, handing each piece on as it fills.
  void Put(std::string_view bytes);
  // Bytes that lie whole in memory for as long as the write lasts: joined to what is gathered
  // before them where they fit into its piece, else handed on as they lie, with no copy. What
  // is put after them goes into a piece of its own.
  void PutWhole(std::string_view bytes);
  // Whether the sink has failed: whatever is put from then on goes nowhere, and a payload may
  // stop making it.
  bool Failed() const { return static_cast<bool>(error); }
  // Hands the last piece on; the sink's first error, else {}.
  asio::error_code Finish();

 private:
  void Hand(std::string_view bytes);
  void Flush();

  const PayloadSink& sink;
  const std::size_t pieceSize;
  const std::size_t bufferSize;  // a payload smaller than a piece needs no more
  std::string piece;
  asio::error_code error;
};

// A payload held whole in memory, the one copy of its bytes.
class WholePayload final : public Payload {
 public:
  explicit WholePayload(std::string bytes) : bytes(std::move(bytes)) {}
  std::size_t Size() const override { return bytes.size(); }
  void PutInto(PieceWriter& out) const override { out.PutWhole(bytes); }

 private:
  const std::string bytes;
};

}  // namespace Tamsel::Network
