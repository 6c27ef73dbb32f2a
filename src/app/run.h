#pragma once

#include "app/cmdline.h"
#include "platform/arguments.h"

namespace Tamsel {

// The whole run of the program: reads its command line, delivers the event it names, and
// returns the exit code.
int RunProgram(const Platform::ArgumentReader& readArguments);

}  // namespace Tamsel
