#pragma once
// Byte encodings: UTF-16LE (standard Base64 is the framework's, weft/base64.hpp).

#include <string>
#include <string_view>

namespace talvo_windows {

// The UTF-16LE bytes of a UTF-8 text: two bytes per code unit, low byte first, no byte-order mark
// and no terminating NUL. Every invalid UTF-8 sequence becomes U+FFFD.
std::string utf16le_bytes(std::string_view utf8);

}  // namespace talvo_windows
