#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Tamsel::Network {

// Reads one HTTP/1.1 response as its bytes arrive: the status line, the headers, and the body by
// Content-Length, in chunks, or up to the server's close. Interim (1xx) responses are skipped.
class HttpResponseReader {
 public:
  static constexpr std::size_t kHeaderLimit = 16 * 1024;
  static constexpr std::size_t kBodyLimit = 64 * 1024;

  enum class State {
    Incomplete,  // more bytes are needed
    Complete,    // status, reason and body are known; bytes after the response are ignored
    Malformed,   // not an HTTP/1.x response, or its framing is broken
    TooLarge,    // the headers or the body are beyond their limits
  };

  // Ends the response at the end of its headers, as for the answer to a CONNECT, whose bytes
  // after them belong to the tunnel: before the first Add.
  void EndAtHeaders() { headersOnly = true; }
  // Takes the next bytes the server sent.
  State Add(std::string_view bytes);
  // How many bytes at the end of the last Add came after the response, once it is complete.
  std::size_t Unused() const { return unused; }
  // The server has closed the connection: completes a body that runs to the close, and leaves
  // any other unfinished response malformed.
  State End();

  State Current() const { return state; }
  int Status() const { return status; }
  const std::string& Reason() const { return reason; }
  const std::string& Body() const { return body; }

 private:
  enum class Part { StatusLine, Headers, FixedBody, ChunkSize, ChunkData, ChunkEnd, Trailers,
                    BodyToClose, Done };

  // Takes one line (without its line end) of the status line, the headers or the chunk framing.
  void TakeLine(std::string_view line);
  void TakeStatusLine(std::string_view line);
  void TakeHeader(std::string_view line);
  void EndOfHeaders();
  void TakeChunkSize(std::string_view line);
  // Appends body bytes, within the limit.
  bool AppendBody(std::string_view bytes);
  State Fail(State failure);

  State state = State::Incomplete;
  Part part = Part::StatusLine;
  std::string pending;      // a line not ended yet
  std::size_t headerBytes = 0;
  int status = 0;
  std::string reason;
  std::string body;
  bool headersOnly = false;
  std::size_t unused = 0;
  bool chunked = false;
  bool transferEncoded = false;
  bool hasLength = false;
  unsigned long long remaining = 0;  // of a fixed body or of the current chunk
};

}  // namespace Tamsel::Network
