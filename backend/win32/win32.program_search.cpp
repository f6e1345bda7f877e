/*
 * Builds the ordered list of folders to search for a program, then finds the first that holds it
 * as a regular file. The order is this executable's folder, the system directory and its given
 * subfolders, the Windows directory, then each PATH entry. Empty and relative entries are dropped;
 * duplicates stay. find_program tries folders in that order.
 */
#include <algorithm>

#include "win32/program_search.hpp"
#include "win32/win32.file.hpp"
#include "win32/win32.folders.hpp"

namespace win32 {

namespace {

// Calls a Windows function that fills a buffer and returns the length it needs or wrote.
template <class F>
std::wstring fill(F f) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = f(buf.data(), static_cast<DWORD>(buf.size()));
    // A result of 0 means failure or an empty value, and both give an empty string.
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    // A result at least the buffer size is the length needed. The buffer grows to that plus one or
    // to double, whichever is larger: at 260 with n = 300, the next size is 520.
    buf.resize(static_cast<std::size_t>(n) + 1 > buf.size() * 2 ? n + 1 : buf.size() * 2);
  }
}

std::wstring own_folder() {
  const std::optional<std::wstring> exe = executable_path();
  if (!exe) return {};
  const std::size_t slash = exe->find_last_of(L"\\/");
  // Empty when the executable path has no separator.
  return slash == std::wstring::npos ? std::wstring() : exe->substr(0, slash);
}

bool is_absolute(std::wstring_view p) {
  // "C:\..." or "\\server\share\...", not "C:relative" nor "\rooted-on-current-drive".
  if (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) return true;
  return p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/');
}

void add(std::vector<std::wstring>& out, std::wstring folder) {
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  if (folder.empty() || !is_absolute(folder)) return;
  out.push_back(std::move(folder));
}

}  // namespace

std::vector<std::wstring> program_search_folders(
    const std::vector<std::wstring_view>& system_subfolders) {
  std::vector<std::wstring> out;
  add(out, own_folder());
  const std::wstring system = fill([](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); });
  if (!system.empty()) {
    add(out, system);
    for (std::wstring_view sub : system_subfolders) add(out, system + L"\\" + std::wstring(sub));
  }
  add(out, fill([](wchar_t* b, DWORD n) { return GetWindowsDirectoryW(b, n); }));
  const std::wstring path =
      fill([](wchar_t* b, DWORD n) { return GetEnvironmentVariableW(L"PATH", b, n); });
  std::size_t start = 0;
  // Using <= yields a final entry after a trailing ';'. "a;;b;" gives a, empty, b, empty, and add
  // drops the empties.
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring entry = path.substr(start, end - start);
    // Quotes around an entry are allowed and not part of the folder.
    entry.erase(std::remove(entry.begin(), entry.end(), L'"'), entry.end());
    add(out, std::move(entry));
    start = end + 1;
  }
  return out;
}

std::optional<std::wstring> find_program(std::wstring_view file_name,
                                         const std::vector<std::wstring>& folders) {
  for (const std::wstring& folder : folders) {
    std::wstring candidate = folder;
    // This relies on folders being non-empty, as add keeps them.
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate.push_back(L'\\');
    candidate.append(file_name);
    if (is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace win32
