#pragma once
// Finding a child program without the current directory in the search: a program planted in
// whatever folder the process happens to run in must never be started.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

// The folders searched for a child program, in order: the folder of this executable, the system
// folder followed by each of system_subfolders below it, the Windows folder, then every absolute
// folder of PATH. Relative PATH entries (".", "bin") are left out, as they would name folders
// below the current directory.
std::vector<std::wstring> program_search_folders(
    const std::vector<std::wstring_view>& system_subfolders = {});

// The full path of the first regular file named file_name in the folders, or none.
std::optional<std::wstring> find_program(std::wstring_view file_name,
                                         const std::vector<std::wstring>& folders);

}  // namespace win32
