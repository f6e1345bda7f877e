#pragma once
// The operating-system error text: the system's message for the code with trailing white space
// removed, then " (os error ", the code and ")". Every such text comes from here.

#include <windows.h>

#include <string>

namespace win32 {

std::string os_error_text(DWORD code);
// os_error_text(GetLastError()).
std::string last_error_text();
// The same for an HRESULT (a failure of a COM call).
std::string hresult_text(HRESULT hr);

}  // namespace win32
