// Whole files read and written, directories made, and what a path names, on Windows paths.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "win32/path.hpp"
#include "win32/win32.file.hpp"

namespace {

// The root folder sits under the temp folder with a non-ASCII character and the process id in its
// name. SetUp only computes the path and does not create it.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    root_ =
        win32::join_path(temp, L"talvo files \u00e9 " + std::to_wstring(::GetCurrentProcessId()));
  }
  void TearDown() override {
    for (const wchar_t* name : {L"a\\b\\data.bin", L"a\\b\\empty"}) {
      ::DeleteFileW(win32::join_path(root_, name).c_str());
    }
    // Directories are removed deepest first, because RemoveDirectoryW fails on a folder that is
    // not empty.
    for (const wchar_t* name : {L"a\\b", L"a", L""}) {
      ::RemoveDirectoryW(win32::join_path(root_, name).c_str());
    }
  }
  std::wstring root_;
};

TEST_F(Files, WrittenAndReadWhole) {
  const std::wstring dir = win32::join_path(root_, {L"a", L"b"});
  // The return value is a Windows error code: 0 means success, and a folder that already exists
  // also gives 0.
  EXPECT_EQ(win32::create_directories(dir), 0u);
  EXPECT_EQ(win32::create_directories(dir), 0u);  // already there
  const std::wstring file = win32::join_path(dir, L"data.bin");
  // The length is given explicitly so that the leading NUL byte stays part of the data.
  const std::string bytes("\0\x01\xff text \r\n", 10);
  ASSERT_EQ(win32::write_whole_file(file, bytes), 0u);

  // The buffer starts filled so the test can show that a read replaces its contents rather than
  // appending to them.
  std::vector<std::uint8_t> read{1, 2, 3};
  EXPECT_EQ(win32::read_whole_file(file, bytes.size(), read), 0u);
  EXPECT_EQ(std::string(read.begin(), read.end()), bytes);
  // A limit one byte below the file size gives ERROR_FILE_TOO_LARGE and leaves the buffer empty.
  EXPECT_EQ(win32::read_whole_file(file, bytes.size() - 1, read),
            static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
  EXPECT_TRUE(read.empty());

  const std::wstring empty = win32::join_path(dir, L"empty");
  ASSERT_EQ(win32::write_whole_file(empty, ""), 0u);
  read = {1};
  // An empty file is read successfully even with a limit of 0.
  EXPECT_EQ(win32::read_whole_file(empty, 0, read), 0u);
  EXPECT_TRUE(read.empty());

  EXPECT_EQ(win32::read_whole_file(win32::join_path(dir, L"absent"), 100, read),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A directory cannot be read as a file, so some non-zero error code comes back.
  EXPECT_NE(win32::read_whole_file(dir, 100, read), 0u);  // a directory is no file
}

TEST_F(Files, WhatAPathNames) {
  const std::wstring dir = win32::join_path(root_, {L"a", L"b"});
  ASSERT_EQ(win32::create_directories(dir), 0u);
  const std::wstring file = win32::join_path(dir, L"data.bin");
  ASSERT_EQ(win32::write_whole_file(file, "x"), 0u);
  EXPECT_TRUE(win32::is_regular_file(file));
  EXPECT_TRUE(win32::path_exists(file));
  // is_regular_file is false for a directory, while path_exists is true for both files and
  // directories.
  EXPECT_FALSE(win32::is_regular_file(dir));
  EXPECT_TRUE(win32::path_exists(dir));
  const std::wstring absent = win32::join_path(dir, L"absent");
  EXPECT_FALSE(win32::is_regular_file(absent));
  EXPECT_FALSE(win32::path_exists(absent));
  // A directory below a file cannot be made.
  EXPECT_NE(win32::create_directories(win32::join_path(file, L"below")), 0u);
}

}  // namespace
