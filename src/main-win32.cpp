#include <memory>

#include "app/run.h"

int wmain(int argc, wchar_t** argv) {
  return Tamsel::RunProgram([argc, argv] {
    return std::make_unique<Tamsel::Platform::WideArguments>(argc, argv);
  });
}
