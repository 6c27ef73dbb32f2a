#include "platform/process_start.h"

namespace Tamsel::Platform {

// Nothing to do: see the header.
void PrepareProcess() {}

}  // namespace Tamsel::Platform
