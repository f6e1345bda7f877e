#pragma once
// A Linux path as a Windows program under Wine sees it: "/" is drive Z:.

#include <filesystem>
#include <string>

#include "win32/utf.hpp"

namespace talvo_test {

inline std::filesystem::path windows_path(std::string p) {
  if (!p.empty() && p.front() == '/') p = "Z:" + p;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return std::filesystem::path(win32::to_wide(p));
}

}  // namespace talvo_test
