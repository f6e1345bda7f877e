/*
 * Starts a program with three anonymous pipes as its standard handles, feeds it input and collects
 * its output, error and exit code into ProgramRun. make_pipe leaves only the child's end of each
 * pipe inheritable. run_program closes its copies of the child's ends right after the start and
 * drains both output pipes on threads while it writes the input. It then closes the input, waits
 * up to the timeout, terminates the program if it has not exited, and joins the readers.
 * own_folder gives the directory of the running executable.
 */
#pragma once
// Runs a Windows program with the given standard input and collects its standard output,
// standard error and exit code. For tests under Wine.

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "win32/command_line.hpp"
#include "win32/utf.hpp"
#include "win32/win32.handle.hpp"
#include "win32/win32.process.hpp"

namespace talvo_test {

struct ProgramRun {
  DWORD start_error = 0;  // non-zero when the program could not be started
  DWORD exit_code = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Loops until ReadFile fails or returns zero bytes. That happens only after every write end is
// closed, so the parent's own write end must already be gone.
inline void read_all(HANDLE pipe, std::string& into) {
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
}

// child_reads is true for standard input, where the child gets the read end, so the write end is
// made non-inheritable. For the output pipes it is the read end.
inline bool make_pipe(win32::UniqueHandle& read, win32::UniqueHandle& write, bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(read.put(), write.put(), &sa, 0)) return false;
  // Only the child's end is inherited.
  SetHandleInformation(child_reads ? write.get() : read.get(), HANDLE_FLAG_INHERIT, 0);
  return true;
}

inline ProgramRun run_program(const std::wstring& program, const std::vector<std::wstring>& args,
                              const std::string& input = {}, DWORD timeout_ms = 30000) {
  ProgramRun run;
  win32::UniqueHandle in_read, in_write, out_read, out_write, err_read, err_write;
  if (!make_pipe(in_read, in_write, true) || !make_pipe(out_read, out_write, false) ||
      !make_pipe(err_read, err_write, false)) {
    run.start_error = GetLastError();
    return run;
  }
  win32::Process process;
  const std::wstring line = win32::build_command_line(std::wstring_view(program), args);
  run.start_error = win32::start_process(
      program, line, {in_read.get(), out_write.get(), err_write.get()}, process);
  // Closing the parent's copies of the child's ends matters. Otherwise the readers would never see
  // end of file, because an open write end keeps the pipe alive.
  in_read.reset();
  out_write.reset();
  err_write.reset();
  if (run.start_error != 0) return run;
  // The readers start before the input is written, so a child that fills its output pipe cannot
  // block while the parent sits in WriteFile.
  std::thread out_reader(read_all, out_read.get(), std::ref(run.out));
  std::thread err_reader(read_all, err_read.get(), std::ref(run.err));
  DWORD written = 0;
  if (!input.empty()) {
    WriteFile(in_write.get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  }
  in_write.reset();
  // On timeout the program is killed with exit code 1. The second wait makes sure the exit code
  // read next is final.
  if (WaitForSingleObject(process.process.get(), timeout_ms) != WAIT_OBJECT_0) {
    run.timed_out = true;
    TerminateProcess(process.process.get(), 1);
    WaitForSingleObject(process.process.get(), INFINITE);
  }
  GetExitCodeProcess(process.process.get(), &run.exit_code);
  out_reader.join();
  err_reader.join();
  return run;
}

// The folder of this test executable.
inline std::wstring own_folder() {
  // Sizes the buffer at MAX_PATH * 4 wide characters and trims it to the length returned. The cut
  // at the last separator drops the file name.
  std::wstring path(MAX_PATH * 4, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path.substr(0, path.find_last_of(L"\\/"));
}

}  // namespace talvo_test
