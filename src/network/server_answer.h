#pragma once

#include <asio/error_code.hpp>
#include <cstddef>
#include <string>

namespace Tamsel::Network {

// A TCP data input never sends anything back, so the first bytes of an answer that is HTTP (a
// collector port) or a TLS record (a TLS input) name the likely mistake in the command line.
// Other bytes (a banner, a greeting) are nobody's business but the server's.
class ServerAnswer {
 public:
  // Takes the next bytes the server sent; an error that names the mistake once they show an
  // answer in HTTP or in TLS, and {} for everything else.
  asio::error_code Take(const char* bytes, std::size_t count);

 private:
  std::string start;  // the first bytes, until they have decided
  bool decided = false;
};

enum class AnswerMistake { Http = 1, Tls };

asio::error_code MakeErrorCode(AnswerMistake mistake);

// Whether error is one that MakeErrorCode made: the server answered, and took no event.
bool IsAnswerMistake(const asio::error_code& error);

}  // namespace Tamsel::Network
