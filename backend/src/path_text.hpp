#pragma once
// A file path as UTF-8 text. On Windows the UTF-16 name is converted and every unpaired
// surrogate in it becomes U+FFFD; elsewhere the name's bytes are taken as they are.

#include <filesystem>
#include <string>

#include "win32/utf.hpp"

namespace talvo_windows {

inline std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  return win32::to_utf8(path.native());
#else
  return path.native();
#endif
}

}  // namespace talvo_windows
