#include "network/event_framing.h"

#include "util/text_conversion.h"

namespace Tamsel::Network {

namespace {

void AppendField(std::string& frame, const char* key, const std::wstring& value) {
  const std::string text = WideToUtf8(value);
  if (text.empty()) return;
  frame += key;
  frame += text;
  frame += ' ';
}

}  // namespace

std::string FrameEvent(const std::wstring& event, const std::wstring& host,
                       const std::wstring& index, const std::wstring& source,
                       const std::wstring& sourcetype) {
  std::string frame = "***SPLUNK*** ";
  AppendField(frame, "host=", host);
  AppendField(frame, "index=", index);
  AppendField(frame, "source=", source);
  AppendField(frame, "sourcetype=", sourcetype);
  frame += '\n';
  frame += WideToUtf8(event);
  frame += '\n';
  return frame;
}

}  // namespace Tamsel::Network
