/*
 * Thin wrappers over the registry API. query_registry_string builds on query_registry_value, and
 * both writers lay out their bytes explicitly rather than copying memory as it stands.
 */
#include "win32/win32.registry.hpp"

namespace win32 {

LSTATUS open_registry_key(HKEY parent, const std::wstring& sub_key, REGSAM access,
                          UniqueHkey& key) {
  return ::RegOpenKeyExW(parent, sub_key.c_str(), 0, access, key.put());
}

LSTATUS query_registry_value(HKEY key, const std::wstring& name, DWORD& type,
                             std::vector<BYTE>& data) {
  DWORD size = 0;
  // With no buffer, this first call only reports the type and size.
  LSTATUS status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
  // The value may grow between asking its size and reading it: ask again until it fits.
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    data.resize(size);
    // An empty value succeeds with no data, without a second read.
    if (size == 0) return ERROR_SUCCESS;
    status = ::RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
    // On ERROR_MORE_DATA, size already holds the new need, and the loop retries with it.
    if (status == ERROR_SUCCESS) {
      data.resize(size);
      return ERROR_SUCCESS;
    }
  }
  data.clear();
  return status;
}

LSTATUS query_registry_string(HKEY key, const std::wstring& name, std::wstring& text) {
  text.clear();
  DWORD type = 0;
  std::vector<BYTE> data;
  if (const LSTATUS status = query_registry_value(key, name, type, data); status != ERROR_SUCCESS) {
    return status;
  }
  if (type != REG_SZ) return ERROR_UNSUPPORTED_TYPE;
  // An odd last byte is no whole code unit.
  text.resize(data.size() / sizeof(wchar_t));
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Little-endian units: bytes 0x41 0x00 give L'A'.
    text[i] = static_cast<wchar_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return ERROR_SUCCESS;
}

LSTATUS set_registry_dword(HKEY key, const std::wstring& name, DWORD value) {
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                         static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
  return ::RegSetValueExW(key, name.c_str(), 0, REG_DWORD, bytes, sizeof bytes);
}

LSTATUS set_registry_string(HKEY key, const std::wstring& name, std::wstring_view text) {
  const std::wstring terminated(text);
  // For "ab" this is (2 + 1) * 2 = 6 bytes.
  const DWORD size = static_cast<DWORD>((terminated.size() + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(terminated.c_str()), size);
}

}  // namespace win32
