#include <memory>

#include "app/run.h"
#include "platform/process_start.h"

int wmain(int argc, wchar_t** argv) {
  Tamsel::Platform::PrepareProcess();
  return Tamsel::RunProgram([argc, argv] {
    return std::make_unique<Tamsel::Platform::WideArguments>(argc, argv);
  });
}
