// Path resolution on Windows: the Known Folders of the user, and the folder of the running
// executable.

#include <windows.h>
// After windows.h:
#include <knownfolders.h>

#include <string>

#include "weft/paths.hpp"
#include "win32/utf.hpp"
#include "win32/win32.folders.hpp"

namespace weft {
namespace {

Error unknown_path() { return Error{"unknown path"}; }

Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  auto folder = win32::known_folder_path(id);
  if (!folder) return unknown_path();
  return std::filesystem::path(std::move(*folder));
}

}  // namespace

Result<std::filesystem::path> PathResolver::app_data_dir() const {
  if (app_data_override_) return *app_data_override_;
  auto base = known_folder(FOLDERID_RoamingAppData);
  if (!base) return base;
  return base.value() / std::filesystem::path(win32::to_wide(identifier_));
}

Result<std::filesystem::path> PathResolver::app_local_data_dir() const {
  auto base = known_folder(FOLDERID_LocalAppData);
  if (!base) return base;
  return base.value() / std::filesystem::path(win32::to_wide(identifier_));
}

Result<std::filesystem::path> PathResolver::resource_dir() const {
  if (resource_override_) return *resource_override_;
  auto file = win32::executable_path();
  if (!file) return unknown_path();
  const std::filesystem::path exe(std::move(*file));
  if (!exe.has_parent_path()) return unknown_path();
  return exe.parent_path();
}

}  // namespace weft
