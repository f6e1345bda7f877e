#pragma once
// Starting a child process whose standard streams are given handles.

#include <windows.h>

#include <string>

#include "win32/win32.handle.hpp"

namespace win32 {

struct StandardHandles {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

struct Process {
  UniqueHandle process;
  UniqueHandle thread;
};

// Starts `program` (a full path: nothing is searched) with `command_line` (which begins with the
// program path, see command_line.hpp), in this program's environment and working directory, with
// no creation flags. The three standard handles must be inheritable; the child inherits every
// inheritable handle of this process, so callers keep handles inheritable only for the moment
// of a start. Gives 0 and fills `out`, or the system's error code.
DWORD start_process(const std::wstring& program, std::wstring command_line,
                    const StandardHandles& handles, Process& out);

// The null device, opened for reading and inheritable: standard input of a child that gets none.
DWORD open_null_input(UniqueFile& out);

}  // namespace win32
