// The operating-system error text: the system's message, trailing white space removed, then the
// code.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "win32/utf.hpp"
#include "win32/win32.error.hpp"

namespace {

// The system's own message, as FormatMessageW gives it (with its line end).
std::string raw_message(DWORD code) {
  // n is the number of characters FormatMessageW wrote, or 0 on failure. A failure gives an empty
  // string, which the ASSERT below catches.
  wchar_t buffer[512];
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, buffer, 512, nullptr);
  return win32::to_utf8(std::wstring_view(buffer, n));
}

}  // namespace

TEST(OsErrorText, MessageTrimmedThenTheCode) {
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE,
                           ERROR_ALREADY_EXISTS, ERROR_SHARING_VIOLATION}) {
    std::string message = raw_message(code);
    ASSERT_FALSE(message.empty()) << code;
    // This check makes sure the raw message really ends in white space, so the trimming is
    // actually exercised.
    EXPECT_TRUE(message.back() == '\n' || message.back() == ' ') << "nothing to trim for " << code;
    // The expected text is built the same way the function should build it: trailing newlines,
    // carriage returns, spaces and tabs are removed, then " (os error N)" is appended with N in
    // decimal.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '\t')) {
      message.pop_back();
    }
    const std::string want = message + " (os error " + std::to_string(code) + ")";
    EXPECT_EQ(win32::os_error_text(code), want);
    ::SetLastError(code);
    // last_error_text reads the thread's last error, which is why SetLastError is called just
    // before it.
    EXPECT_EQ(win32::last_error_text(), want);
  }
}

TEST(OsErrorText, CodesWithoutAMessage) {
  // A code with no system message gives "Unknown error" followed by the code in decimal.
  EXPECT_EQ(win32::os_error_text(0x2FFFFFFF), "Unknown error (os error 805306367)");
  const std::string e_fail = win32::hresult_text(E_FAIL);
  // HRESULTs end in the code as eight upper-case hex digits. " (0x80004005)" is 13 characters
  // long, and the next check requires some message text in front of it.
  EXPECT_EQ(e_fail.substr(e_fail.size() - 13), " (0x80004005)") << e_fail;
  EXPECT_GT(e_fail.size(), 13u);
  EXPECT_EQ(win32::hresult_text(static_cast<HRESULT>(0xA0FF0FFF)), "Unknown error (0xA0FF0FFF)");
}
