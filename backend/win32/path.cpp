/*
 * Joins names onto a base path and splits a path into its parent folder and its last name,
 * treating whatever is_path_separator accepts as a separator. parent_path and file_name return
 * views into the given path, so that string must outlive them.
 */
#include "win32/path.hpp"

namespace win32 {

std::wstring join_path(std::wstring base, std::wstring_view name) {
  // A backslash goes in only between a non-empty base and the name, so ("C:\a", "b") gives
  // "C:\a\b" and ("", "b") gives "b".
  if (!base.empty() && !is_path_separator(base.back())) base.push_back(L'\\');
  base.append(name);
  return base;
}

std::wstring join_path(std::wstring base, std::initializer_list<std::wstring_view> names) {
  for (const std::wstring_view name : names) base = join_path(std::move(base), name);
  return base;
}

std::wstring_view parent_path(std::wstring_view path) noexcept {
  std::size_t end = path.size();
  while (end > 0 && !is_path_separator(path[end - 1])) --end;
  // A path with no separator at all has no parent, so the result is empty.
  if (end == 0) return {};
  const std::size_t separators_end = end;
  while (end > 0 && is_path_separator(path[end - 1])) --end;
  // "\x" and "\\x": the separators are the root.
  if (end == 0) return path.substr(0, separators_end);
  // "C:\x": the drive's root directory.
  if (end == 2 && path[1] == L':') return path.substr(0, 3);
  // Runs of separators before the last name are dropped, so "C:\a\\b" gives "C:\a".
  return path.substr(0, end);
}

std::wstring_view file_name(std::wstring_view path) noexcept {
  std::size_t start = path.size();
  while (start > 0 && !is_path_separator(path[start - 1])) --start;
  // Everything after the last separator; this is empty when the path ends in one.
  return path.substr(start);
}

}  // namespace win32
