#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tamsel {

// One event as a spool keeps it: the event's text and the metadata it was given with, and when.
struct SpooledEvent {
  std::string event;  // UTF-8, as the frame carries it
  std::wstring host;
  std::wstring index;
  std::wstring source;
  std::wstring sourcetype;
  std::int64_t givenAt = 0;  // milliseconds since 1970, UTC
};

// The bytes of a spool file: a header of one line per field, then the event.
//
//   quennick-spool 1
//   given 2027-01-01T23:13:26.123Z
//   host 6:myhost
//   index 4:main
//   source 0:
//   sourcetype 0:
//   event 5:hello
//
// Every line ends in a line feed. The values are UTF-8 behind their length in bytes, so that
// they may hold anything, line breaks included; the file ends right after the event's line feed,
// which tells a whole file from one cut short. No token, no password, no server is kept.
std::string EncodeSpooledEvent(const SpooledEvent& event);

// The event of a whole spool file; nothing for bytes that are not one.
std::optional<SpooledEvent> DecodeSpooledEvent(std::string_view bytes);

// The moment as "2027-01-01T23:13:26.123Z" (UTC, with milliseconds); years 1970 to 9999.
std::string UtcTimeText(std::int64_t milliseconds);

// The milliseconds of such a text; nothing for any other text.
std::optional<std::int64_t> ParseUtcTimeText(std::string_view text);

// Milliseconds since 1970 of a Windows file time (100-ns units since 1601).
std::int64_t UnixMillisecondsOfFileTime(std::uint64_t fileTime);

}  // namespace Tamsel
