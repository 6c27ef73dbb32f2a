// Windows only: a program that links VERSION.dll, for the check of the import table to refuse.

#include <windows.h>

int wmain() {
  LPVOID value = nullptr;
  UINT size = 0;
  return VerQueryValueW(nullptr, L"\\", &value, &size) ? 0 : 1;
}
