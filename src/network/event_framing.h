#pragma once

#include <cstddef>
#include <string>

namespace Tamsel::Network {

// Room that an event's buffer keeps after the event for the header line and the final line feed,
// so that the frame is made in it: enough for all but very long metadata values.
inline constexpr std::size_t kRoomForTheFrame = 4096;

// The bytes of one event for a Splunk TCP data input, in UTF-8: the header line "***SPLUNK*** "
// with "key=value " for each metadata value that is not empty (host, index, source, sourcetype,
// in that order), a line feed, the event, and a line feed. Values go out verbatim; the event is
// UTF-8 already. The frame is made in the event's own buffer when that has room for the rest.
std::string FrameEvent(std::string event, const std::wstring& host, const std::wstring& index,
                       const std::wstring& source, const std::wstring& sourcetype);

}  // namespace Tamsel::Network
