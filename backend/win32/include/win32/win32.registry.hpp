#pragma once
// The registry: open an existing key, read a value's type and bytes (or a string value's text),
// write a DWORD or a string.
// Each call gives ERROR_SUCCESS or the system's error code.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "win32/win32.handle.hpp"

namespace win32 {

// Opens `sub_key` below `parent` with the given access; never creates it.
LSTATUS open_registry_key(HKEY parent, const std::wstring& sub_key, REGSAM access, UniqueHkey& key);

// The type and the whole data of a value, of any length (ERROR_FILE_NOT_FOUND when missing).
LSTATUS query_registry_value(HKEY key, const std::wstring& name, DWORD& type,
                             std::vector<BYTE>& data);

// A REG_SZ value as text, without the NULs that end it; ERROR_UNSUPPORTED_TYPE for a value of
// any other type.
LSTATUS query_registry_string(HKEY key, const std::wstring& name, std::wstring& text);

// A REG_DWORD of 4 bytes, little-endian.
LSTATUS set_registry_dword(HKEY key, const std::wstring& name, DWORD value);

// A REG_SZ: the text in UTF-16LE followed by one NUL, the data length counting the NUL.
LSTATUS set_registry_string(HKEY key, const std::wstring& name, std::wstring_view text);

}  // namespace win32
