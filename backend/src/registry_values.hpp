#pragma once
// Registry values as the proxy switch reads them: a value's type and raw bytes, and the rules
// that turn them into the number and the text the switch saves.

#include <cstdint>
#include <string>
#include <vector>

namespace talvo_windows {

// The registry's value types that the reading rules know by number.
namespace reg_type {
inline constexpr std::uint32_t kSz = 1;
inline constexpr std::uint32_t kExpandSz = 2;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kDword = 4;
inline constexpr std::uint32_t kDwordBigEndian = 5;
inline constexpr std::uint32_t kMultiSz = 7;
inline constexpr std::uint32_t kQword = 11;
}  // namespace reg_type

struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// A 4-byte REG_DWORD as it is, a 4-byte REG_DWORD_BIG_ENDIAN with its byte order reversed;
// any other type or length gives 0.
std::uint32_t registry_dword(const RegistryValue& value);

// REG_SZ, REG_EXPAND_SZ (not expanded) and REG_MULTI_SZ as UTF-8 text: the data decoded as
// UTF-16LE (an odd last byte ignored, an unpaired surrogate as U+FFFD), every NUL at its end
// removed, and for REG_MULTI_SZ every NUL left inside turned into a line feed. Any other type
// gives the empty text.
std::string registry_text(const RegistryValue& value);

}  // namespace talvo_windows
