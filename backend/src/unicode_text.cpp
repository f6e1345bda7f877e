/*
 * Upper-cases, trims and checks UTF-8 text with the generated Unicode tables. Each function walks
 * the bytes with win32::utf8_sequence_at, which gives the code point, length and validity at a
 * position. to_upper and decode_utf8_lossy build a new string sequence by sequence.
 * trim_white_space returns a view into its input, so the result lives only as long as that text.
 * find_utf8_error gives the first invalid spot, and utf8_error_text turns it into words.
 */
#include "unicode_text.hpp"

#include <algorithm>

#include "unicode_tables.hpp"
#include "win32/utf.hpp"

namespace talvo_windows {

namespace {

// upper_bound finds the first run that starts after cp, so the run before it is the only one that
// can hold cp. cp belongs to it only when its distance from the run's start is a multiple of the
// stride and fewer than length steps. Example: a run with first 0x100, stride 2 and length 3
// covers 0x100, 0x102 and 0x104, but not 0x101 or 0x106.
void append_upper(std::string& out, char32_t cp) {
  const auto runs = unicode_tables::upper_runs();
  auto it =
      std::upper_bound(runs.begin(), runs.end(), cp,
                       [](char32_t c, const unicode_tables::UpperRun& r) { return c < r.first; });
  if (it != runs.begin()) {
    const unicode_tables::UpperRun& r = *std::prev(it);
    const char32_t offset = cp - r.first;
    if (offset % r.stride == 0 && offset / r.stride < r.length) {
      if (r.pool_length == 0) {
        // The sum is taken in 64 bits because value may be negative.
        win32::append_utf8(out, static_cast<char32_t>(static_cast<std::int64_t>(cp) + r.value));
      } else {
        for (char32_t c : unicode_tables::upper_pool().subspan(r.value, r.pool_length)) {
          win32::append_utf8(out, c);
        }
      }
      return;
    }
  }
  win32::append_utf8(out, cp);
}

}  // namespace

std::string to_upper(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char c = utf8[i];
    // ASCII is upper-cased directly, without a table lookup.
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      ++i;
      continue;
    }
    const win32::Utf8Sequence seq = win32::utf8_sequence_at(utf8, i);
    if (seq.valid) {
      append_upper(out, seq.code_point);
    } else {
      // Invalid bytes are copied unchanged, seq.length bytes at a time.
      out.append(utf8.substr(i, seq.length));
    }
    i += seq.length;
  }
  return out;
}

bool is_white_space(char32_t code_point) noexcept {
  // The ranges are sorted, so the scan stops at the first range that begins after the code point.
  for (const unicode_tables::CodePointRange& r : unicode_tables::white_space_ranges()) {
    if (code_point < r.first) return false;
    if (code_point <= r.last) return true;
  }
  return false;
}

std::string_view trim_white_space(std::string_view utf8) noexcept {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const win32::Utf8Sequence seq = win32::utf8_sequence_at(utf8, begin);
    if (!seq.valid || !is_white_space(seq.code_point)) break;
    begin += seq.length;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    // Back to the start of the last code point (at most four bytes back).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) {
      --start;
    }
    const win32::Utf8Sequence seq = win32::utf8_sequence_at(utf8, start);
    // start + seq.length != end rejects a lead byte whose sequence would not end exactly at end.
    // Stray continuation bytes are therefore never trimmed as part of a wrong sequence.
    if (!seq.valid || start + seq.length != end || !is_white_space(seq.code_point)) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= bytes.size()) {
      std::uint64_t word = 0;
      for (std::size_t k = 0; k < 8; ++k) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
      }
      // A word with any byte's top bit set ends the fast path, and the decoder checks from that
      // word's first byte.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    const win32::Utf8Sequence seq = win32::utf8_sequence_at(bytes, i);
    if (!seq.valid) {
      Utf8Error e{i, std::nullopt};
      // A sequence cut off by the end of the text leaves error_length empty, which utf8_error_text
      // words as incomplete.
      if (!seq.truncated) e.error_length = seq.length;
      return e;
    }
    i += seq.length;
  }
  return std::nullopt;
}

std::string utf8_error_text(const Utf8Error& error) {
  if (error.error_length) {
    return "invalid utf-8 sequence of " + std::to_string(*error.error_length) +
           " bytes from index " + std::to_string(error.valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(error.valid_up_to);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const win32::Utf8Sequence seq = win32::utf8_sequence_at(bytes, i);
    if (seq.valid) {
      out.append(bytes.substr(i, seq.length));
    } else {
      // U+FFFD in UTF-8 form.
      out.append("\xEF\xBF\xBD");
    }
    i += seq.length;
  }
  return out;
}

}  // namespace talvo_windows
