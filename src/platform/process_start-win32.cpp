#include "platform/process_start.h"

namespace Tamsel::Platform {

// Nothing to do on Windows: see the header.
void PrepareProcess() {}

}  // namespace Tamsel::Platform
