#include "network/hec_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Tamsel::Network {
namespace {

struct HecAnswerCase {
  const char* name;
  std::string body;
  bool isObject;
  std::string text;
  std::optional<long long> code;
  std::optional<unsigned long long> ackId;
};

class HecAnswers : public testing::TestWithParam<HecAnswerCase> {};

TEST_P(HecAnswers, AreReadFieldByField) {
  const HecAnswerCase& c = GetParam();
  const HecAnswer answer = ParseHecAnswer(c.body);
  EXPECT_EQ(answer.isObject, c.isObject);
  EXPECT_EQ(answer.text, c.text);
  EXPECT_EQ(answer.code, c.code);
  EXPECT_EQ(answer.ackId, c.ackId);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HecAnswers,
    testing::Values(
        HecAnswerCase{"Success", R"({"text":"Success","code":0})", true, "Success", 0,
                      std::nullopt},
        HecAnswerCase{"WithAckId", R"({"text":"Success","code":0,"ackId":7})", true, "Success", 0,
                      7},
        HecAnswerCase{"Busy", R"({"text":"Server is busy","code":9})", true, "Server is busy", 9,
                      std::nullopt},
        HecAnswerCase{"Spaced", " \n{ \"code\" : 4 , \"text\" : \"Invalid token\" }\r\n", true,
                      "Invalid token", 4, std::nullopt},
        HecAnswerCase{"EscapedText", R"({"text":"a\"b\u00e9","code":6})", true, "a\"b\xc3\xa9", 6,
                      std::nullopt},
        HecAnswerCase{"FieldsOfOtherTypes", R"({"text":5,"code":"0","ackId":-1})", true, "",
                      std::nullopt, std::nullopt},
        HecAnswerCase{"Empty", "", false, "", std::nullopt, std::nullopt},
        HecAnswerCase{"NotJson", "<html>busy</html>", false, "", std::nullopt, std::nullopt},
        HecAnswerCase{"Truncated", R"({"text":"Success","co)", false, "", std::nullopt,
                      std::nullopt},
        HecAnswerCase{"AnArray", R"([{"code":0}])", false, "", std::nullopt, std::nullopt},
        HecAnswerCase{"TrailingGarbage", R"({"code":0}x)", false, "", std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<HecAnswerCase>& info) { return std::string(info.param.name); });

struct AckCase {
  const char* body;
  unsigned long long id;
  std::optional<bool> state;
};

TEST(HecAckAnswers, GiveTheStateOfTheAskedId) {
  for (const AckCase& c : {AckCase{R"({"acks":{"3":true}})", 3, true},
                           AckCase{R"({"acks":{"3":false}})", 3, false},
                           AckCase{R"({"acks":{"2":true,"3":false}})", 3, false},
                           AckCase{R"({"acks":{"2":true}})", 3, std::nullopt},
                           AckCase{R"({"acks":{"3":"true"}})", 3, std::nullopt},
                           AckCase{R"({"acks":[true]})", 0, std::nullopt},
                           AckCase{R"({"text":"Invalid token","code":4})", 3, std::nullopt},
                           AckCase{"nonsense", 3, std::nullopt}}) {
    EXPECT_EQ(ParseAckState(c.body, c.id), c.state) << c.body;
  }
}

struct VerdictCase {
  int status;
  const char* body;
  HecVerdict verdict;
};

TEST(HecVerdicts, SortAnswersIntoDeliveredRetryRefusedAndNotACollectors) {
  const char* success = R"({"text":"Success","code":0})";
  for (const VerdictCase& c : {
           VerdictCase{200, success, HecVerdict::Delivered},
           VerdictCase{200, R"({"text":"Success","code":0,"ackId":0})", HecVerdict::AwaitAck},
           VerdictCase{200, R"({"text":"Odd","code":3})", HecVerdict::Retry},
           VerdictCase{200, "not json", HecVerdict::NotACollector},
           VerdictCase{200, "{}", HecVerdict::NotACollector},
           VerdictCase{200, R"({"status":"ok"})", HecVerdict::NotACollector},
           VerdictCase{200, R"({"text":"Success","code":"0"})", HecVerdict::NotACollector},
           VerdictCase{200, R"({"text":"Success","code":0.5})", HecVerdict::NotACollector},
           VerdictCase{204, "", HecVerdict::Retry},
           VerdictCase{503, R"({"text":"Server is busy","code":9})", HecVerdict::Retry},
           VerdictCase{500, "", HecVerdict::Retry},
           VerdictCase{429, "", HecVerdict::Retry},
           VerdictCase{408, "", HecVerdict::Retry},
           VerdictCase{400, R"({"text":"No data","code":5})", HecVerdict::Refused},
           VerdictCase{401, R"({"text":"Token is required","code":2})", HecVerdict::Refused},
           VerdictCase{403, R"({"text":"Invalid token","code":4})", HecVerdict::Refused},
           VerdictCase{404, "", HecVerdict::Refused},
           VerdictCase{413, "", HecVerdict::Refused},
           VerdictCase{418, "", HecVerdict::Refused},
           VerdictCase{301, success, HecVerdict::Refused},
           VerdictCase{302, "", HecVerdict::Refused},
       }) {
    EXPECT_EQ(JudgeHecAnswer(c.status, ParseHecAnswer(c.body)), c.verdict)
        << c.status << " " << c.body;
  }
}

}  // namespace
}  // namespace Tamsel::Network
