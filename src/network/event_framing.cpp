#include "network/event_framing.h"

#include "util/text_conversion.h"

namespace Tamsel::Network {

namespace {

// A value is left out exactly when it is empty, and a wide value is empty exactly when its UTF-8
// form is.
void AppendField(std::string& frame, const char* key, const std::wstring& value) {
  if (value.empty()) return;
  frame += key;
  AppendUtf8(frame, value);
  frame += ' ';
}

}  // namespace

std::string FrameEvent(std::string event, const std::wstring& host, const std::wstring& index,
                       const std::wstring& source, const std::wstring& sourcetype) {
  std::string header = "***SPLUNK*** ";
  AppendField(header, "host=", host);
  AppendField(header, "index=", index);
  AppendField(header, "source=", source);
  AppendField(header, "sourcetype=", sourcetype);
  header += '\n';
  // Where the event's buffer has room for the header line and the final line feed, the frame is
  // made in it: the event's bytes move up, and no other buffer as large as the event is needed.
  if (event.capacity() - event.size() > header.size()) {
    event.insert(0, header);
    event += '\n';
    return event;
  }
  header.reserve(header.size() + event.size() + 1);
  header += event;
  header += '\n';
  return header;
}

}  // namespace Tamsel::Network
