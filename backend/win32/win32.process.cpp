/*
 * Starts a child with redirected standard handles and opens the null device to serve as an empty
 * standard input. Process receives the process and thread handles only on success.
 */
#include "win32/win32.process.hpp"

namespace win32 {

DWORD start_process(const std::wstring& program, std::wstring command_line,
                    const StandardHandles& handles, Process& out) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles.input;
  startup.hStdOutput = handles.output;
  startup.hStdError = handles.error;

  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command-line buffer, hence the mutable copy. Inheritance
  // TRUE is what passes the standard handles on.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return ::GetLastError();
  }
  out.process.reset(info.hProcess);
  out.thread.reset(info.hThread);
  return 0;
}

DWORD open_null_input(UniqueFile& out) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Sharing lets other opens of NUL, for reading or writing, succeed alongside this one.
  HANDLE h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  out.reset(h);
  return 0;
}

}  // namespace win32
