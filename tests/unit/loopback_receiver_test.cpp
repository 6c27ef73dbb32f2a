#include "loopback_receiver.h"

#include <gtest/gtest.h>

namespace Tamsel::Receiver {
namespace {

// The receiver's parser is what the end-to-end checks read deliveries with, so it must split
// exactly what the client writes and refuse what is not a framed event.
struct ParseCase {
  const char* name;
  std::string bytes;
  bool wellFormed;
  std::string host, index, source, sourcetype, event;
};

class ParseFramed : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseFramed, SplitsTheHeaderFields) {
  const ParseCase& c = GetParam();
  const FramedEvent parsed = ParseFramedEvent(c.bytes);
  EXPECT_EQ(parsed.wellFormed, c.wellFormed);
  EXPECT_EQ(parsed.host, c.host);
  EXPECT_EQ(parsed.index, c.index);
  EXPECT_EQ(parsed.source, c.source);
  EXPECT_EQ(parsed.sourcetype, c.sourcetype);
  EXPECT_EQ(parsed.event, c.event);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFramed,
    testing::Values(
        ParseCase{"AllFields", "***SPLUNK*** host=h index=i source=s sourcetype=t \ne\n", true,
                  "h", "i", "s", "t", "e"},
        ParseCase{"NoFields", "***SPLUNK*** \nhello\n", true, "", "", "", "", "hello"},
        ParseCase{"ValueWithBlanks", "***SPLUNK*** host=a b sourcetype=x y \nl1\nl2\n", true,
                  "a b", "", "", "x y", "l1\nl2"},
        ParseCase{"EmptyEvent", "***SPLUNK*** \n\n", true, "", "", "", "", ""},
        ParseCase{"NoKeyword", "host=h \ne\n", false, "", "", "", "", ""},
        ParseCase{"NoFinalLineFeed", "***SPLUNK*** \ne", false, "", "", "", "", ""},
        ParseCase{"UnknownField", "***SPLUNK*** color=red \ne\n", false, "", "", "", "", ""},
        // Values may hold blanks, so an earlier key after a later one is part of the value.
        ParseCase{"EarlierKeyInsideAValue", "***SPLUNK*** index=i host=h \ne\n", true, "",
                  "i host=h", "", "", "e"},
        ParseCase{"EmptyValue", "***SPLUNK*** host= \ne\n", false, "", "", "", "", ""},
        ParseCase{"CutShort", "***SPLUNK*** host=h", false, "", "", "", "", ""}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tamsel::Receiver
