// Path resolution on Windows: the Known Folders of the user, and the folder of the running
// executable.

#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "weft/paths.hpp"
#include "win32/utf.hpp"

namespace weft {
namespace {

Error unknown_path() { return Error{"unknown path"}; }

Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  // The buffer is the caller's to free even when the call fails.
  std::wstring folder = SUCCEEDED(hr) && raw != nullptr ? std::wstring(raw) : std::wstring();
  CoTaskMemFree(raw);
  if (FAILED(hr) || folder.empty()) return unknown_path();
  return std::filesystem::path(folder);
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
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return unknown_path();
    // A full buffer means the name was cut short.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    if (buffer.size() >= 32768) return unknown_path();
    buffer.resize(buffer.size() * 2);
  }
  const std::filesystem::path exe(buffer);
  if (!exe.has_parent_path()) return unknown_path();
  return exe.parent_path();
}

}  // namespace weft
