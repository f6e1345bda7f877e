#pragma once
// The full name of a type as written in the source, e.g. "talvo_windows::AppState".

#include <string_view>

namespace weft {

template <class T>
constexpr std::string_view type_name() {
#if defined(_MSC_VER) && !defined(__clang__)
  std::string_view s = __FUNCSIG__;
  const std::string_view open = "type_name<";
  const std::string_view close = ">(void)";
#else
  std::string_view s = __PRETTY_FUNCTION__;
  const std::string_view open = "T = ";
  const std::string_view close = "]";
#endif
  s.remove_prefix(s.find(open) + open.size());
  s = s.substr(0, s.rfind(close));
  // GCC appends "; std::string_view = ..." to the template argument list.
  if (const auto semi = s.find(';'); semi != std::string_view::npos) s = s.substr(0, semi);
  for (std::string_view tag : {"struct ", "class "}) {
    if (s.substr(0, tag.size()) == tag) s.remove_prefix(tag.size());
  }
  return s;
}

}  // namespace weft
