#pragma once
// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks), both ways.

#include <optional>
#include <string>
#include <string_view>

namespace weft {

std::string base64_encode(std::string_view bytes);
// Appends the Base64 text of the bytes to out.
void append_base64(std::string& out, std::string_view bytes);

// Strict decoding: the text's length is a multiple of four, it holds only the alphabet, and at
// most two "=" end it. None when the text is not Base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace weft
