/*
 * Checks the Windows path helpers on plain strings. join_path puts a separator between base and
 * part only when the base is not empty and does not already end in a slash or backslash.
 * parent_path and file_name split at the last separator, keeping the separator when the parent is
 * a drive root or a lone root.
 */
#include "win32/path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Path, JoinPutsOneSeparatorBetween) {
  EXPECT_EQ(win32::join_path(L"C:\\Users\\Ana", L"sing-box.log"), L"C:\\Users\\Ana\\sing-box.log");
  EXPECT_EQ(win32::join_path(L"C:\\", L"x"), L"C:\\x");
  EXPECT_EQ(win32::join_path(L"C:/data/", L"x"), L"C:/data/x");
  EXPECT_EQ(win32::join_path(L"", L"x"), L"x");
  EXPECT_EQ(win32::join_path(L"C:\\a", {L"..", L"resources", L"sing-box.exe"}),
            L"C:\\a\\..\\resources\\sing-box.exe");
  EXPECT_EQ(win32::join_path(L"C:\\a", {}), L"C:\\a");
}

TEST(Path, ParentAndFileName) {
  struct Case {
    std::wstring path, parent, name;
  };
  // A doubled separator is dropped from the parent, a trailing separator leaves an empty name, and
  // a text with no separator has an empty parent even when it holds dots.
  const Case cases[] = {
      {L"Z:\\work\\bin\\talvo-windows.exe", L"Z:\\work\\bin", L"talvo-windows.exe"},
      {L"C:\\x.exe", L"C:\\", L"x.exe"},
      {L"C:/dir//x", L"C:/dir", L"x"},
      {L"\\\\server\\share\\x", L"\\\\server\\share", L"x"},
      {L"\\x", L"\\", L"x"},
      {L"C:\\dir\\", L"C:\\dir", L""},
      {L"131.0.2903.70", L"", L"131.0.2903.70"},
      {L"", L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32::parent_path(c.path), c.parent);
    EXPECT_EQ(win32::file_name(c.path), c.name);
  }
}

}  // namespace
