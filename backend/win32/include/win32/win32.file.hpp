#pragma once
// File-system operations that report the system's error code (0 on success).

#include <windows.h>

#include <filesystem>
#include <string_view>

#include "win32/win32.handle.hpp"

namespace win32 {

// Creates the directory and any missing parents; an existing directory is no error.
DWORD create_directories(const std::filesystem::path& dir);

// Creates or empties the file, writes all of `bytes` and closes it.
DWORD write_whole_file(const std::filesystem::path& file, std::string_view bytes);

// Creates or empties the file and opens it for writing, shared for reading, writing and
// deleting; the handle is inheritable when asked.
DWORD create_for_writing(const std::filesystem::path& file, bool inheritable, UniqueFile& out);

// A second handle to the same open file (same access and file position), inheritable.
DWORD duplicate_inheritable(HANDLE h, UniqueFile& out);

// Whether the path's metadata can be read (a directory passes too).
bool path_exists(const std::filesystem::path& p);

}  // namespace win32
