#pragma once
// Tables generated at build time from the Unicode Character Database (unicode-table-gen).

#include <cstdint>
#include <span>

namespace talvo_windows::unicode_tables {

// Code points first, first + stride, ... (length of them). When pool_length is 0 each maps to
// itself plus value; otherwise the run is one code point mapping to pool_length code points of
// upper_pool() starting at index value.
struct UpperRun {
  char32_t first;
  std::uint16_t length;
  std::uint8_t stride;
  std::uint8_t pool_length;
  std::int32_t value;
};

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The full upper-case mapping without conditions, sorted by first code point; code points not
// covered map to themselves.
std::span<const UpperRun> upper_runs() noexcept;
std::span<const char32_t> upper_pool() noexcept;
// The White_Space property, sorted.
std::span<const CodePointRange> white_space_ranges() noexcept;

}  // namespace talvo_windows::unicode_tables
