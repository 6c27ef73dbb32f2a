#include "network/http_response.h"

#include <algorithm>

namespace Tamsel::Network {

namespace {

// A line of chunk framing longer than this is no chunk size a server would send.
constexpr std::size_t kChunkLineLimit = 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

HttpResponseReader::State HttpResponseReader::Fail(State failure) {
  state = failure;
  return state;
}

HttpResponseReader::State HttpResponseReader::Add(std::string_view bytes) {
  unused = 0;
  while (state == State::Incomplete && !bytes.empty()) {
    switch (part) {
      case Part::FixedBody:
      case Part::ChunkData: {
        const std::size_t size =
            static_cast<std::size_t>(std::min<unsigned long long>(remaining, bytes.size()));
        if (!AppendBody(bytes.substr(0, size))) return state;
        bytes.remove_prefix(size);
        remaining -= size;
        if (remaining == 0) {
          if (part == Part::FixedBody) {
            part = Part::Done;
            state = State::Complete;
          } else {
            part = Part::ChunkEnd;
          }
        }
        break;
      }
      case Part::BodyToClose:
        AppendBody(bytes);
        bytes = {};
        break;
      case Part::Done:
        bytes = {};
        break;
      default: {
        const std::size_t end = bytes.find('\n');
        const std::size_t taken = end == std::string_view::npos ? bytes.size() : end + 1;
        const bool headerLine =
            part == Part::StatusLine || part == Part::Headers || part == Part::Trailers;
        if (headerLine) {
          headerBytes += taken;
          if (headerBytes > kHeaderLimit) return Fail(State::TooLarge);
        } else if (pending.size() + taken > kChunkLineLimit) {
          return Fail(State::Malformed);
        }
        pending.append(bytes.data(), end == std::string_view::npos ? bytes.size() : end);
        bytes.remove_prefix(taken);
        if (end == std::string_view::npos) break;
        std::string line;
        line.swap(pending);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        TakeLine(line);
      }
    }
  }
  if (state == State::Complete) unused = bytes.size();
  return state;
}

HttpResponseReader::State HttpResponseReader::End() {
  if (state != State::Incomplete) return state;
  if (part == Part::BodyToClose) {
    part = Part::Done;
    state = State::Complete;
    return state;
  }
  return Fail(State::Malformed);
}

void HttpResponseReader::TakeLine(std::string_view line) {
  switch (part) {
    case Part::StatusLine: TakeStatusLine(line); break;
    case Part::Headers: TakeHeader(line); break;
    case Part::ChunkSize: TakeChunkSize(line); break;
    case Part::ChunkEnd:
      if (!line.empty()) {
        Fail(State::Malformed);
      } else {
        part = Part::ChunkSize;
      }
      break;
    case Part::Trailers:
      if (line.empty()) {
        part = Part::Done;
        state = State::Complete;
      }
      break;
    default: break;
  }
}

// "HTTP/1.x", a blank, three digits and, after another blank, the reason phrase, which may be
// empty.
void HttpResponseReader::TakeStatusLine(std::string_view line) {
  constexpr std::string_view kVersion = "HTTP/1.";
  if (line.size() < 12 || line.substr(0, kVersion.size()) != kVersion || !IsDigit(line[7]) ||
      line[8] != ' ' || !IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]) ||
      (line.size() > 12 && line[12] != ' ')) {
    Fail(State::Malformed);
    return;
  }
  status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  if (status < 100) {
    Fail(State::Malformed);
    return;
  }
  reason.assign(line.size() > 13 ? line.substr(13) : std::string_view());
  part = Part::Headers;
}

void HttpResponseReader::TakeHeader(std::string_view line) {
  if (line.empty()) {
    EndOfHeaders();
    return;
  }
  const std::size_t colon = line.find(':');
  // A continued line (obsolete folding) or a name with blanks in it: no response to trust.
  if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' ||
      line.front() == '\t' || line.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
    Fail(State::Malformed);
    return;
  }
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = TrimBlanks(line.substr(colon + 1));
  if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
    // Only a final chunked coding frames the body; any other runs to the close.
    const std::size_t comma = value.rfind(',');
    chunked = EqualsIgnoringCase(
        TrimBlanks(comma == std::string_view::npos ? value : value.substr(comma + 1)), "chunked");
    transferEncoded = true;
  } else if (EqualsIgnoringCase(name, "Content-Length")) {
    if (value.empty() || value.size() > 18 ||
        value.find_first_not_of("0123456789") != std::string_view::npos) {
      Fail(State::Malformed);
      return;
    }
    unsigned long long length = 0;
    for (const char digit : value) length = length * 10 + static_cast<unsigned>(digit - '0');
    if (hasLength && length != remaining) {
      Fail(State::Malformed);
      return;
    }
    hasLength = true;
    remaining = length;
  }
}

void HttpResponseReader::EndOfHeaders() {
  if (status < 200) {
    // An interim answer: the real one follows.
    part = Part::StatusLine;
    chunked = transferEncoded = hasLength = false;
    remaining = 0;
    return;
  }
  if (headersOnly || status == 204 || status == 304) {
    part = Part::Done;
    state = State::Complete;
  } else if (transferEncoded) {
    part = chunked ? Part::ChunkSize : Part::BodyToClose;
  } else if (!hasLength) {
    part = Part::BodyToClose;
  } else if (remaining > kBodyLimit) {
    Fail(State::TooLarge);
  } else if (remaining == 0) {
    part = Part::Done;
    state = State::Complete;
  } else {
    part = Part::FixedBody;
  }
}

void HttpResponseReader::TakeChunkSize(std::string_view line) {
  std::size_t digits = 0;
  unsigned long long size = 0;
  while (digits < line.size() && HexValue(line[digits]) >= 0) {
    size = size * 16 + static_cast<unsigned>(HexValue(line[digits]));
    if (size > kBodyLimit) {
      Fail(State::TooLarge);
      return;
    }
    ++digits;
  }
  const std::string_view rest = TrimBlanks(line.substr(digits));
  if (digits == 0 || (!rest.empty() && rest.front() != ';')) {
    Fail(State::Malformed);
    return;
  }
  if (size == 0) {
    part = Part::Trailers;
  } else {
    remaining = size;
    part = Part::ChunkData;
  }
}

bool HttpResponseReader::AppendBody(std::string_view bytes) {
  if (body.size() + bytes.size() > kBodyLimit) {
    Fail(State::TooLarge);
    return false;
  }
  body.append(bytes.data(), bytes.size());
  return true;
}

}  // namespace Tamsel::Network
