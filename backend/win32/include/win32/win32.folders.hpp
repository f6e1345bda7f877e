#pragma once
// Where things are: the user's Known Folders and this program's own file.

#include <windows.h>
// windows.h first.
#include <shtypes.h>

#include <optional>
#include <string>

namespace win32 {

// The current path of a Known Folder of the user (FOLDERID_RoamingAppData and the like), or
// none when the system cannot give it.
std::optional<std::wstring> known_folder_path(REFKNOWNFOLDERID id);

// The full path of this program's executable file, or none when the system cannot give it.
std::optional<std::wstring> executable_path();

}  // namespace win32
