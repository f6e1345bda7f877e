#pragma once
// Byte encodings: standard Base64 and UTF-16LE.

#include <string>
#include <string_view>

namespace talvo_windows {

// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);
// Appends the Base64 text of the bytes to out.
void append_base64(std::string& out, std::string_view bytes);

// The UTF-16LE bytes of a UTF-8 text: two bytes per code unit, low byte first, no byte-order mark
// and no terminating NUL. Every invalid UTF-8 sequence becomes U+FFFD.
std::string utf16le_bytes(std::string_view utf8);

}  // namespace talvo_windows
