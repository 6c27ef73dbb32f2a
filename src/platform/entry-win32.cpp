#include "app/run.h"

int wmain(int argc, wchar_t** argv) {
  return Tamsel::RunProgram([argc, argv] {
    Tamsel::Platform::ProgramArguments arguments;
    arguments.values.assign(argv, argv + argc);
    return arguments;
  });
}
