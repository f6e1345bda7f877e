// Reading string values: the text without its terminating NULs, whatever the writer stored.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "win32/win32.handle.hpp"
#include "win32/win32.registry.hpp"

namespace {

constexpr const wchar_t* kKey = L"Software\\Talvo\\Tests\\Registry";

class RegistryStrings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creates the key, or opens it if an earlier run left it behind; RegCreateKeyExW writes the
    // handle into key_, and every test stores its values under it.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                key_.put(), nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // The handle is closed first, then the key and all its values are deleted, so each test starts
    // from an empty key; the delete's result is not checked.
    key_.reset();
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
  }
  // Stores exactly the given bytes; what follows them is not NUL, so that the registry adds no
  // terminator of its own.
  void store(const wchar_t* name, DWORD type, std::vector<BYTE> bytes) {
    // The size is taken before the padding is appended, so RegSetValueExW stores only the caller's
    // bytes and the 0xFF bytes only sit after them in memory.
    const DWORD size = static_cast<DWORD>(bytes.size());
    bytes.insert(bytes.end(), 4, 0xFF);
    ASSERT_EQ(::RegSetValueExW(key_.get(), name, 0, type, bytes.data(), size), ERROR_SUCCESS);
  }
  win32::UniqueHkey key_;
};

// Encodes each wchar_t as two bytes, low byte first: "ab" becomes 61 00 62 00, with no terminator
// unless the text itself holds one.
std::vector<BYTE> utf16le(const std::wstring& text) {
  std::vector<BYTE> out;
  for (wchar_t c : text) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

TEST_F(RegistryStrings, TextWithoutItsTerminatorsOrAnOddLastByte) {
  struct Case {
    const wchar_t* name;
    std::vector<BYTE> bytes;
    std::wstring text;
  };
  // "ab" plus one stray byte is five bytes, half a character too many; the expected text drops
  // that byte.
  std::vector<BYTE> odd = utf16le(L"ab");
  odd.push_back(0x41);
  const Case cases[] = {
      {L"terminated", utf16le(std::wstring(L"C:\\\u00c5sa") + L'\0'), L"C:\\\u00c5sa"},
      {L"unterminated", utf16le(L"131.0.2903.70"), L"131.0.2903.70"},
      {L"many NULs", utf16le(std::wstring(L"x\0\0\0", 4)), L"x"},
      {L"inner NUL", utf16le(std::wstring(L"a\0b", 3)), std::wstring(L"a\0b", 3)},
      {L"odd length", odd, L"ab"},
      {L"empty", {}, L""},
  };
  for (const Case& c : cases) {
    store(c.name, REG_SZ, c.bytes);
    // Starting from a non-empty string shows that the call replaces the output rather than
    // appending to it, including for the empty value.
    std::wstring text = L"left over";
    EXPECT_EQ(win32::query_registry_string(key_.get(), c.name, text), ERROR_SUCCESS);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(RegistryStrings, OtherTypesAndMissingValuesAreRefused) {
  store(L"expand", REG_EXPAND_SZ, utf16le(std::wstring(L"%TEMP%") + L'\0'));
  store(L"dword", REG_DWORD, {1, 0, 0, 0});
  std::wstring text = L"left over";
  EXPECT_EQ(win32::query_registry_string(key_.get(), L"expand", text), ERROR_UNSUPPORTED_TYPE);
  // A refused type still clears the output string.
  EXPECT_EQ(text, L"");
  EXPECT_EQ(win32::query_registry_string(key_.get(), L"dword", text), ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(win32::query_registry_string(key_.get(), L"absent", text), ERROR_FILE_NOT_FOUND);
}

}  // namespace
