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

std::string FrameEvent(std::string_view event, const std::wstring& host,
                       const std::wstring& index, const std::wstring& source,
                       const std::wstring& sourcetype) {
  // Room for the whole frame when the metadata is ASCII, one byte a unit, so that it is made in
  // one allocation; longer forms make more room as they come.
  std::string frame;
  frame.reserve(sizeof "***SPLUNK*** host= index= source= sourcetype= \n\n" + host.size() +
                index.size() + source.size() + sourcetype.size() + event.size());
  frame = "***SPLUNK*** ";
  AppendField(frame, "host=", host);
  AppendField(frame, "index=", index);
  AppendField(frame, "source=", source);
  AppendField(frame, "sourcetype=", sourcetype);
  frame += '\n';
  frame += event;
  frame += '\n';
  return frame;
}

}  // namespace Tamsel::Network
