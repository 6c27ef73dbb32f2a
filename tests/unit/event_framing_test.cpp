#include "network/event_framing.h"

#include <gtest/gtest.h>

#include <string>

#include "util/text_conversion.h"

namespace Tamsel::Network {
namespace {

struct FramingCase {
  const char* name;
  std::wstring event, host, index, source, sourcetype;
  std::string expected;
};

class EventFraming : public testing::TestWithParam<FramingCase> {};

TEST_P(EventFraming, GivesTheWireBytes) {
  const FramingCase& c = GetParam();
  EXPECT_EQ(FrameEvent(WideToUtf8(c.event), c.host, c.index, c.source, c.sourcetype), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventFraming,
    testing::Values(
        FramingCase{"FieldsInFixedOrderEachWithABlank", L"usercount=4 processcount=35", L"web01",
                    L"main", L"", L"app",
                    "***SPLUNK*** host=web01 index=main sourcetype=app \n"
                    "usercount=4 processcount=35\n"},
        FramingCase{"NoFields", L"hello", L"", L"", L"", L"", "***SPLUNK*** \nhello\n"},
        FramingCase{"AllFields", L"e", L"h", L"i", L"s", L"t",
                    "***SPLUNK*** host=h index=i source=s sourcetype=t \ne\n"},
        FramingCase{"NonAsciiAsUtf8", L"\u00c4nderung", L"Z\u00fcrich", L"", L"", L"",
                    "***SPLUNK*** host=Z\xc3\xbcrich \n\xc3\x84nderung\n"},
        FramingCase{"AstralCharacterAsFourBytes", L"\U0001F600", L"", L"", L"", L"",
                    "***SPLUNK*** \n\xf0\x9f\x98\x80\n"},
        FramingCase{"ValuesGoOutVerbatim", L"a\nb\n", L"a b", L"x=y", L"", L"",
                    "***SPLUNK*** host=a b index=x=y \na\nb\n\n"},
        FramingCase{"EmptyEvent", L"", L"", L"", L"", L"", "***SPLUNK*** \n\n"},
        FramingCase{"HeaderKeywordInsideTheEventIsNotTouched", L"x\n***SPLUNK*** host=evil",
                    L"", L"", L"", L"", "***SPLUNK*** \nx\n***SPLUNK*** host=evil\n"}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST(EventFramingSize, MatchesTheDocumentedLengths) {
  EXPECT_EQ(FrameEvent("usercount=4 processcount=35", L"web01", L"main", L"", L"app").size(), 79u);
  EXPECT_EQ(FrameEvent("hello", L"", L"", L"", L"").size(), 20u);
  EXPECT_EQ(FrameEvent("\xc3\x84nderung", L"Z\u00fcrich", L"", L"", L"").size(), 37u);
}

// With room in the event's buffer the frame is made in it; without, in a buffer of its own. The
// bytes are the same either way.
TEST(EventFramingBuffer, IsTheEventsOwnWhereThatHasRoomForTheRest) {
  const std::string expected = "***SPLUNK*** host=web01 \n" + std::string(1000, 'e') + "\n";
  std::string roomy(1000, 'e');
  roomy.reserve(1000 + 64);
  const char* const roomyBuffer = roomy.data();
  const std::string inPlace = FrameEvent(std::move(roomy), L"web01", L"", L"", L"");
  EXPECT_EQ(inPlace, expected);
  EXPECT_EQ(inPlace.data(), roomyBuffer);

  std::string tight(1000, 'e');
  tight.shrink_to_fit();
  EXPECT_EQ(FrameEvent(std::move(tight), L"web01", L"", L"", L""), expected);
}

}  // namespace
}  // namespace Tamsel::Network
