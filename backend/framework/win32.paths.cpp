// Path resolution on Windows: the Known Folders of the user, and the folder of the running
// executable.

#include <windows.h>
// After windows.h:
#include <knownfolders.h>

#include <string>

#include "weft/paths.hpp"
#include "win32/path.hpp"
#include "win32/utf.hpp"
#include "win32/win32.folders.hpp"

namespace weft {
namespace {

Error unknown_path() { return Error{"unknown path"}; }

// Opens the user's Known Folder for `id` and appends `name`, converted to UTF-16; any failure to
// find the folder becomes the same "unknown path" error, with no detail of the cause.
Result<std::wstring> known_folder_with(const KNOWNFOLDERID& id, const std::string& name) {
  auto folder = win32::known_folder_path(id);
  if (!folder) return unknown_path();
  return win32::join_path(std::move(*folder), win32::to_wide(name));
}

}  // namespace

// An override wins and is returned exactly as set, without appending the identifier; otherwise the
// roaming Known Folder is used.
Result<std::wstring> PathResolver::app_data_dir() const {
  if (app_data_override_) return *app_data_override_;
  return known_folder_with(FOLDERID_RoamingAppData, identifier_);
}

Result<std::wstring> PathResolver::app_local_data_dir() const {
  return known_folder_with(FOLDERID_LocalAppData, identifier_);
}

// Without an override, this is the folder holding the running executable; a path with no parent
// part is reported as unknown rather than returned empty.
Result<std::wstring> PathResolver::resource_dir() const {
  if (resource_override_) return *resource_override_;
  const auto exe = win32::executable_path();
  if (!exe) return unknown_path();
  const std::wstring_view folder = win32::parent_path(*exe);
  if (folder.empty()) return unknown_path();
  return std::wstring(folder);
}

}  // namespace weft
