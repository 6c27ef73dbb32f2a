#pragma once

// The cases that need a privilege (a network namespace, a privileged port) skip without it,
// except where the run says that they may not.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace Tamsel::Testing {

// scripts/test run as root (as CI runs it), with ip and tc installed, sets it: there a case that
// needs root (a namespace, a privileged port, another user) fails where elsewhere it would skip,
// so that no such run passes without them.
inline bool PrivilegeRequired() {
  const char* required = std::getenv("QUENNICK_REQUIRE_PRIVILEGE");
  return required != nullptr && std::string(required) == "1";
}

}  // namespace Tamsel::Testing

#define SKIP_OR_FAIL_WITHOUT_PRIVILEGE(why)                      \
  do {                                                           \
    if (::Tamsel::Testing::PrivilegeRequired()) FAIL() << (why); \
    GTEST_SKIP() << (why);                                       \
  } while (false)
