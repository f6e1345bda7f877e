#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "weft/paths.hpp"

namespace {

std::filesystem::path known(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw)));
  std::filesystem::path p(raw);
  CoTaskMemFree(raw);
  return p;
}

TEST(PathResolver, KnownFoldersJoinedWithTheIdentifier) {
  const weft::PathResolver paths("dur.edurodirev.orizori");
  EXPECT_EQ(paths.app_data_dir().value(),
            known(FOLDERID_RoamingAppData) / L"dur.edurodirev.orizori");
  EXPECT_EQ(paths.app_local_data_dir().value(),
            known(FOLDERID_LocalAppData) / L"dur.edurodirev.orizori");
  EXPECT_NE(paths.app_data_dir().value(), paths.app_local_data_dir().value());
}

TEST(PathResolver, ResourceDirIsTheExecutablesFolder) {
  weft::PathResolver paths("x.y");
  wchar_t exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  EXPECT_EQ(paths.resource_dir().value(), std::filesystem::path(exe).parent_path());

  paths.override_resource_dir(L"C:\\elsewhere");
  paths.override_app_data_dir(L"C:\\data");
  EXPECT_EQ(paths.resource_dir().value(), std::filesystem::path(L"C:\\elsewhere"));
  EXPECT_EQ(paths.app_data_dir().value(), std::filesystem::path(L"C:\\data"));
}

}  // namespace
