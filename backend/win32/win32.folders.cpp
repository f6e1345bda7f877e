#include "win32/win32.folders.hpp"

#include <shlobj.h>

#include "win32/win32.handle.hpp"

namespace win32 {

std::optional<std::wstring> known_folder_path(REFKNOWNFOLDERID id) {
  // The buffer is the caller's to free even when the call fails.
  UniqueCoTaskMemString raw;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, raw.put());
  if (FAILED(hr) || !raw || raw.get()[0] == L'\0') return std::nullopt;
  return std::wstring(raw.get());
}

std::optional<std::wstring> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A full buffer means the name was cut short: ask again with more room, up to the longest
    // path the system has.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace win32
