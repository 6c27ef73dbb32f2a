#include "app/run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/arguments.h"
#include "support/redirected_console.h"

namespace Tamsel {
namespace {

// Arguments as Windows hands them over, where a surrogate unit out of its pair gets through: the
// run refuses the argument as it refuses one that is not text in the locale elsewhere, before
// anything is sent, instead of sending bytes that are no UTF-8.
TEST(RunProgram, RefusesAWideArgumentWithASurrogateOutOfItsPair) {
  const std::wstring lone(1, static_cast<wchar_t>(0xDC00));
  const std::wstring event = L"before" + lone + L"after";
  // With a time limit, so that a run that wrongly goes on ends too (port 9 on loopback refuses).
  const std::vector<const wchar_t*> values = {L"quennick", L"-server", L"127.0.0.1:9",
                                              L"-timeout", L"1", L"-event", event.c_str()};
  Testing::RedirectedConsole console;
  const int result = RunProgram([&values] {
    return std::make_unique<Platform::WideArguments>(static_cast<int>(values.size()),
                                                     values.data());
  });
  console.Stop();
  EXPECT_EQ(result, 3);
  EXPECT_EQ(console.Error(), "Argument 6 is not valid text in the current locale\n");
  EXPECT_EQ(console.Output(), "");
}

}  // namespace
}  // namespace Tamsel
