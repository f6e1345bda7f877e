/*
 * File-system helpers over the wide Windows API, each giving 0 or a system error code.
 * create_directories climbs with parent_path to make missing parents. write_whole_file opens
 * through create_for_writing and writes in chunks. read_whole_file sizes its buffer from the file
 * size before reading in chunks. create_for_writing and duplicate_inheritable can produce handles
 * that a child process inherits.
 */
#include "win32/win32.file.hpp"

#include <algorithm>

#include "win32/path.hpp"

namespace win32 {

namespace {

bool is_existing_directory(const std::wstring& p) {
  const DWORD attributes = ::GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD make_directory(const std::wstring& dir) {
  if (::CreateDirectoryW(dir.c_str(), nullptr)) return 0;
  return ::GetLastError();
}

}  // namespace

DWORD create_directories(const std::wstring& dir) {
  if (dir.empty()) return 0;
  // Tries the directory itself first and climbs only on "not found". For "C:\a\b" without C:\a,
  // "C:\a" is made recursively and then "C:\a\b" is retried.
  DWORD error = make_directory(dir);
  if (error == 0) return 0;
  if (error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND) {
    // Any other failure, such as ERROR_ALREADY_EXISTS, counts as success when a directory is
    // there. A file of that name keeps the error.
    return is_existing_directory(dir) ? 0 : error;
  }
  const std::wstring parent(parent_path(dir));
  // A root whose parent is empty or itself stops the recursion.
  if (parent.empty() || parent == dir) return error;
  if (const DWORD parent_error = win32::create_directories(parent); parent_error != 0) {
    return parent_error;
  }
  error = make_directory(dir);
  // A directory that appeared meanwhile counts as success.
  if (error == 0 || is_existing_directory(dir)) return 0;
  return error;
}

DWORD write_whole_file(const std::wstring& file, std::string_view bytes) {
  UniqueFile out;
  if (const DWORD error = create_for_writing(file, false, out); error != 0) return error;
  while (!bytes.empty()) {
    // Chunks of at most 1 GiB keep the count within a DWORD.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(out.get(), bytes.data(), chunk, &written, nullptr)) return ::GetLastError();
    // A partial write advances only by the bytes written, and the loop retries the rest.
    bytes.remove_prefix(written);
  }
  // Closing is where a delayed write error would show.
  if (!::CloseHandle(out.release())) return ::GetLastError();
  return 0;
}

DWORD read_whole_file(const std::wstring& file, std::uint64_t max_bytes,
                      std::vector<std::uint8_t>& out) {
  out.clear();
  // Full sharing lets the file be read while others write, rename or delete it.
  const UniqueFile in(::CreateFileW(file.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in) return ::GetLastError();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(in.get(), &size)) return ::GetLastError();
  // An oversized file is refused before any allocation, both above max_bytes and above what size_t
  // can hold.
  if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes ||
      static_cast<std::uint64_t>(size.QuadPart) > SIZE_MAX) {
    return ERROR_FILE_TOO_LARGE;
  }
  out.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t filled = 0;
  while (filled < out.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size() - filled, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(in.get(), out.data() + filled, chunk, &n, nullptr)) {
      const DWORD error = ::GetLastError();
      out.clear();
      return error;
    }
    // A zero-byte read before the buffer is full means the file shrank. On every failure out is
    // left empty.
    if (n == 0) {
      out.clear();
      return ERROR_HANDLE_EOF;
    }
    filled += n;
  }
  return 0;
}

DWORD create_for_writing(const std::wstring& file, bool inheritable, UniqueFile& out) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, inheritable ? TRUE : FALSE};
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  out.reset(h);
  return 0;
}

DWORD duplicate_inheritable(HANDLE h, UniqueFile& out) {
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  // The copy is inheritable with the same access. The caller still owns h.
  if (!::DuplicateHandle(self, h, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return ::GetLastError();
  }
  out.reset(copy);
  return 0;
}

bool path_exists(const std::wstring& p) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // True for anything whose attributes can be read, directories included.
  return ::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data) != 0;
}

bool is_regular_file(const std::wstring& p) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return ::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data) != 0 &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace win32
