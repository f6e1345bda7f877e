/*
 * Checks the path resolver and the folder helpers against the shell's own answers. The app data
 * folders are the roaming and local Known Folders with the identifier appended, the resource
 * folder is this executable's folder, and overrides replace both. The helpers must return an
 * existing absolute roaming folder, nothing for an unknown identifier, and this test's own path.
 */
#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "weft/paths.hpp"
#include "win32/win32.folders.hpp"

namespace {

// SHGetKnownFolderPath allocates the path with the COM task allocator, so it is copied and then
// freed with CoTaskMemFree.
std::wstring known(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw)));
  std::wstring p(raw);
  CoTaskMemFree(raw);
  return p;
}

TEST(PathResolver, KnownFoldersJoinedWithTheIdentifier) {
  const weft::PathResolver paths("dur.edurodirev.orizori");
  EXPECT_EQ(paths.app_data_dir().value(),
            known(FOLDERID_RoamingAppData) + L"\\dur.edurodirev.orizori");
  EXPECT_EQ(paths.app_local_data_dir().value(),
            known(FOLDERID_LocalAppData) + L"\\dur.edurodirev.orizori");
  EXPECT_NE(paths.app_data_dir().value(), paths.app_local_data_dir().value());
}

TEST(PathResolver, ResourceDirIsTheExecutablesFolder) {
  weft::PathResolver paths("x.y");
  wchar_t exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  std::wstring folder = exe;
  // Removes the last backslash and the file name after it.
  folder.erase(folder.find_last_of(L'\\'));
  EXPECT_EQ(paths.resource_dir().value(), folder);

  paths.override_resource_dir(L"C:\\elsewhere");
  paths.override_app_data_dir(L"C:\\data");
  EXPECT_EQ(paths.resource_dir().value(), L"C:\\elsewhere");
  EXPECT_EQ(paths.app_data_dir().value(), L"C:\\data");
}

TEST(Folders, KnownFoldersAndThisExecutable) {
  const auto roaming = win32::known_folder_path(FOLDERID_RoamingAppData);
  ASSERT_TRUE(roaming.has_value());
  // Characters 1 and 2 reading ":\" mark an absolute path that starts with a drive letter.
  EXPECT_EQ(roaming->substr(1, 2), L":\\") << *roaming;
  const DWORD attributes = GetFileAttributesW(roaming->c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  // An identifier that names no Known Folder.
  const KNOWNFOLDERID none = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(win32::known_folder_path(none), std::nullopt);

  const auto exe = win32::executable_path();
  ASSERT_TRUE(exe.has_value());
  const std::wstring name = L"\\test_win32_paths.exe";
  ASSERT_GT(exe->size(), name.size());
  EXPECT_EQ(_wcsicmp(exe->substr(exe->size() - name.size()).c_str(), name.c_str()), 0) << *exe;
}

}  // namespace
