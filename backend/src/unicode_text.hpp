#pragma once
// Text rules of the backend that follow Unicode: upper-casing, trimming, and reading UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvo_windows {

// The full upper-case mapping without language or context conditions ("ß" -> "SS").
// Bytes that are not valid UTF-8 are copied unchanged.
std::string to_upper(std::string_view utf8);

// Whether the code point has the White_Space property.
bool is_white_space(char32_t code_point) noexcept;

// Removes the White_Space characters at both ends of a UTF-8 text.
std::string_view trim_white_space(std::string_view utf8) noexcept;

// Where a byte text stops being UTF-8.
struct Utf8Error {
  // Bytes of valid UTF-8 before the error.
  std::size_t valid_up_to = 0;
  // Length of the maximal invalid subpart (1 to 3); none when the text ends inside a sequence
  // that was valid so far.
  std::optional<std::size_t> error_length;
};

// The first error of the text, or none when it is valid UTF-8.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes) noexcept;

// "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
std::string utf8_error_text(const Utf8Error& error);

// Decodes UTF-8, replacing every maximal invalid subpart with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace talvo_windows
