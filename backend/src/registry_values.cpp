/*
 * Turns a registry value's type and raw bytes into the number or text the proxy switch saves. Any
 * type or size it does not read gives 0 or the empty text.
 */
#include "registry_values.hpp"

#include <algorithm>

#include "win32/utf.hpp"

namespace talvo_windows {

std::uint32_t registry_dword(const RegistryValue& value) {
  // Example: the bytes 01 00 00 00 give 1 as REG_DWORD and 16777216 as REG_DWORD_BIG_ENDIAN.
  if (value.data.size() != 4) return 0;
  const auto* b = value.data.data();
  if (value.type == reg_type::kDword) {
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
  }
  if (value.type == reg_type::kDwordBigEndian) {
    return std::uint32_t{b[3]} | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 |
           std::uint32_t{b[0]} << 24;
  }
  return 0;
}

std::string registry_text(const RegistryValue& value) {
  if (value.type != reg_type::kSz && value.type != reg_type::kExpandSz &&
      value.type != reg_type::kMultiSz) {
    return {};
  }
  std::u16string units(value.data.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(value.data[2 * i] | value.data[2 * i + 1] << 8);
  }
  // When every unit is NUL, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased.
  units.erase(units.find_last_not_of(u'\0') + 1);
  if (value.type == reg_type::kMultiSz) std::replace(units.begin(), units.end(), u'\0', u'\n');
  return win32::utf16_to_utf8(units);
}

}  // namespace talvo_windows
