#pragma once
// The application context that the start-up hands the framework: the configuration of the
// Brenvik VPN client and its package information.

#include "weft/context.hpp"

namespace talvo_windows {

inline constexpr const char* kIdentifier = "dur.edurodirev.orizori";
inline constexpr const char* kProductName = "Brenvik VPN";
inline constexpr const char* kVersion = "0.1.0";

// Builds the context. Its fixed values are parsed here (the development-server address as a
// URL, the version as a semantic version); a value that does not parse ends it by throwing.
weft::ApplicationContext build_context();

}  // namespace talvo_windows
