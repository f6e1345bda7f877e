#include "win32/win32.error.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "win32/utf.hpp"
#include "win32/win32.handle.hpp"

namespace win32 {

namespace {

// The system's message for a code in the user's language, trailing white space removed; empty
// when the system has none.
std::string system_message(DWORD code) {
  UniqueLocalString buffer;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is where the address goes.
  const DWORD n = ::FormatMessageW(flags, nullptr, code, 0,
                                   reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  if (n == 0 || !buffer) return {};
  std::wstring_view text(buffer.get(), n);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t' || text.back() == L'\r' ||
                           text.back() == L'\n' || text.back() == L'\v' || text.back() == L'\f')) {
    text.remove_suffix(1);
  }
  return to_utf8(text);
}

}  // namespace

std::string os_error_text(DWORD code) {
  std::string message = system_message(code);
  if (message.empty()) message = "Unknown error";
  return message + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() { return os_error_text(::GetLastError()); }

std::string hresult_text(HRESULT hr) {
  std::string message = system_message(static_cast<DWORD>(hr));
  if (message.empty()) message = "Unknown error";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return message + " (" + code + ")";
}

}  // namespace win32
