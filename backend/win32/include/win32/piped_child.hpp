#pragma once
// Runs a child program with its standard input, output and error each on a pipe: the input is
// written and closed while both outputs are read to their end, all in one wait loop on
// overlapped pipes, so that neither side can stall on a full pipe whatever the sizes; then the
// child's exit is awaited.

#include <windows.h>

#include <string>
#include <string_view>

namespace win32 {

struct PipedChildResult {
  // Why the child could not be started (pipes or process creation), 0 when it ran.
  DWORD start_error = 0;
  // Why talking to the running child failed, 0 when its streams were read to their end.
  DWORD io_error = 0;
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

// application: the full path of the program (no search takes place); command_line: the whole
// command line, program first. The child inherits the environment, working directory and
// console; no creation flags are requested. Nothing is written when input is empty.
PipedChildResult run_piped_child(const std::wstring& application, std::wstring command_line,
                                 std::string_view input);

}  // namespace win32
