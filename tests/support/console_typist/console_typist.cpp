// Windows only: types a line into the console, as a user at the keyboard would, then runs the
// quennick.exe beside it with the remaining arguments, which reads the line as typed input, and
// ends with its exit code.
//   console_typist.exe <line> <argument of quennick.exe>...
// The line ends with Enter, and a second line with Ctrl+Z and Enter ends the input.

#include <windows.h>

#include <string>
#include <vector>

namespace {

void Type(std::vector<INPUT_RECORD>& records, wchar_t unit) {
  for (const BOOL down : {TRUE, FALSE}) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = unit == L'\r' ? VK_RETURN : 0;
    record.Event.KeyEvent.uChar.UnicodeChar = unit;
    records.push_back(record);
  }
}

// One argument as CommandLineToArgvW reads it back (the arguments here hold no quotes).
std::wstring Quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 100;
  std::vector<INPUT_RECORD> records;
  for (const wchar_t unit : std::wstring(argv[1]) + L"\r\x1A\r") Type(records, unit);
  DWORD written = 0;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written) ||
      written != records.size()) {
    return 101;
  }
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 102;
  std::wstring program(self, length);
  program.erase(program.find_last_of(L'\\') + 1);
  program += L"quennick.exe";
  std::wstring line = Quoted(program);
  for (int i = 2; i < argc; ++i) line += L" " + Quoted(argv[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 103;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 104;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exitCode);
}
