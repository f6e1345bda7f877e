#pragma once
// Windows paths held as UTF-16 text (std::wstring), put together and taken apart as text: "\"
// and "/" both separate, and nothing is normalized ("..", "." and repeated separators stay as
// written). Platform-neutral; nothing here asks the file system (win32.file.hpp does).

#include <initializer_list>
#include <string>
#include <string_view>

namespace win32 {

constexpr bool is_path_separator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

// `base` and `name` with one "\" between them; none is added after a separator that ends
// `base`, nor to an empty `base`.
std::wstring join_path(std::wstring base, std::wstring_view name);
// The names joined one after the other.
std::wstring join_path(std::wstring base, std::initializer_list<std::wstring_view> names);

// The path without its last component and the separators before it; a root keeps its
// separator ("C:\x" gives "C:\", "\x" gives "\"). Empty when the path holds no separator.
std::wstring_view parent_path(std::wstring_view path) noexcept;

// The last component: what follows the last separator (empty when a separator ends the path).
std::wstring_view file_name(std::wstring_view path) noexcept;

}  // namespace win32
