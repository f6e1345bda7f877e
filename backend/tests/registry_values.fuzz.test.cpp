// Random registry values of every type and length through the reading rules: nothing may crash
// (the sanitizers watch), and the text is always well-formed.
#include "registry_values.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "win32/utf.hpp"

namespace talvo_windows {
namespace {

TEST(RegistryValuesFuzz, AnyTypeAndBytesGiveWellFormedResults) {
  std::mt19937_64 rng(0x5eed'2026);
  // Bytes that matter most to the decoder: NULs, surrogate halves, ASCII.
  const std::uint8_t interesting[] = {0x00, 0xD8, 0xDB, 0xDC, 0xDF, 0x41, 0x0A, 0xFF};
  for (int round = 0; round < 200000; ++round) {
    RegistryValue value;
    const auto pick = rng() % 16;
    value.type = pick < 13 ? static_cast<std::uint32_t>(pick) : static_cast<std::uint32_t>(rng());
    value.data.resize(rng() % 40);
    for (auto& b : value.data) {
      b = rng() % 2 ? interesting[rng() % std::size(interesting)]
                    : static_cast<std::uint8_t>(rng());
    }

    const std::uint32_t number = registry_dword(value);
    if (value.data.size() != 4 ||
        (value.type != reg_type::kDword && value.type != reg_type::kDwordBigEndian)) {
      ASSERT_EQ(number, 0u);
    }

    const std::string text = registry_text(value);
    const bool textual = value.type == reg_type::kSz || value.type == reg_type::kExpandSz ||
                         value.type == reg_type::kMultiSz;
    if (!textual) {
      ASSERT_TRUE(text.empty());
      continue;
    }
    // Valid UTF-8 survives a round trip unchanged; anything else would gain a U+FFFD.
    ASSERT_EQ(win32::utf16_to_utf8(win32::utf8_to_utf16(text)), text);
    ASSERT_LE(text.size(), 3 * (value.data.size() / 2));
    if (!text.empty()) ASSERT_NE(text.back(), '\0');
    if (value.type == reg_type::kMultiSz) ASSERT_EQ(text.find('\0'), std::string::npos);
  }
}

}  // namespace
}  // namespace talvo_windows
