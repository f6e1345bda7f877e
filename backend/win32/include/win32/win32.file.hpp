#pragma once
// File-system operations on Windows paths (see path.hpp) that report the system's error code
// (0 on success).

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win32/win32.handle.hpp"

namespace win32 {

// Creates the directory and any missing parents; an existing directory is no error.
DWORD create_directories(const std::wstring& dir);

// Creates or empties the file, writes all of `bytes` and closes it.
DWORD write_whole_file(const std::wstring& file, std::string_view bytes);

// The whole content of an existing file, opened shared for reading, writing and deleting.
// ERROR_FILE_TOO_LARGE when it holds more than `max_bytes`, ERROR_HANDLE_EOF when it ended
// before the size it had when opened.
DWORD read_whole_file(const std::wstring& file, std::uint64_t max_bytes,
                      std::vector<std::uint8_t>& out);

// Creates or empties the file and opens it for writing, shared for reading, writing and
// deleting; the handle is inheritable when asked.
DWORD create_for_writing(const std::wstring& file, bool inheritable, UniqueFile& out);

// A second handle to the same open file (same access and file position), inheritable.
DWORD duplicate_inheritable(HANDLE h, UniqueFile& out);

// Whether the path's metadata can be read (a directory passes too).
bool path_exists(const std::wstring& p);

// Whether the path names an existing file that is not a directory.
bool is_regular_file(const std::wstring& p);

}  // namespace win32
