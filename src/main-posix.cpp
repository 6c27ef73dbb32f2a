#include "app/run.h"
#include "platform/process_start.h"

int main(int argc, char** argv) {
  Tamsel::Platform::PrepareProcess();
  return Tamsel::RunProgram(
      [argc, argv] { return Tamsel::Platform::ReadLocaleArguments(argc, argv); });
}
