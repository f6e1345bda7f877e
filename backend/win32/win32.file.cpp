#include "win32/win32.file.hpp"

#include <algorithm>

namespace win32 {

namespace {

bool is_existing_directory(const std::filesystem::path& p) {
  const DWORD attributes = ::GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD make_directory(const std::filesystem::path& dir) {
  if (::CreateDirectoryW(dir.c_str(), nullptr)) return 0;
  return ::GetLastError();
}

}  // namespace

DWORD create_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return 0;
  DWORD error = make_directory(dir);
  if (error == 0) return 0;
  if (error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND) {
    return is_existing_directory(dir) ? 0 : error;
  }
  const std::filesystem::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return error;
  if (const DWORD parent_error = win32::create_directories(parent); parent_error != 0) {
    return parent_error;
  }
  error = make_directory(dir);
  if (error == 0 || is_existing_directory(dir)) return 0;
  return error;
}

DWORD write_whole_file(const std::filesystem::path& file, std::string_view bytes) {
  UniqueFile out;
  if (const DWORD error = create_for_writing(file, false, out); error != 0) return error;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(out.get(), bytes.data(), chunk, &written, nullptr)) return ::GetLastError();
    bytes.remove_prefix(written);
  }
  // Closing is where a delayed write error would show.
  if (!::CloseHandle(out.release())) return ::GetLastError();
  return 0;
}

DWORD create_for_writing(const std::filesystem::path& file, bool inheritable, UniqueFile& out) {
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
  if (!::DuplicateHandle(self, h, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return ::GetLastError();
  }
  out.reset(copy);
  return 0;
}

bool path_exists(const std::filesystem::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return ::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data) != 0;
}

}  // namespace win32
