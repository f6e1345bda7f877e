#pragma once
// The icon that window "main" shows: 32 x 32 pixels, 8-bit RGBA with straight alpha, rows top
// to bottom. Drawn like the executable's icon group.

#include <array>
#include <cstddef>
#include <cstdint>

namespace talvo_windows {

inline constexpr int DEFAULT_WINDOW_ICON_SIZE = 32;
inline constexpr std::size_t DEFAULT_WINDOW_ICON_BYTES =
    std::size_t{DEFAULT_WINDOW_ICON_SIZE} * DEFAULT_WINDOW_ICON_SIZE * 4;

extern const std::array<std::uint8_t, DEFAULT_WINDOW_ICON_BYTES> DEFAULT_WINDOW_ICON_RGBA;

}  // namespace talvo_windows
