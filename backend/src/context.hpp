#pragma once
// The application context that the start-up hands the framework: the configuration of the
// Brenvik VPN client and its package information.

#include "talvo_version.h"
#include "weft/context.hpp"

namespace talvo_windows {

inline constexpr const char* kIdentifier = "dur.edurodirev.orizori";
inline constexpr const char* kProductName = "Brenvik VPN";
inline constexpr const char* kVersion = TALVO_VERSION;

// The page build output embedded at build time (generated; linked from talvo_asset_table).
extern const weft::AssetTable ASSET_TABLE;

// Builds the context around the asset provider that main made over ASSET_TABLE (tools and tests
// that serve no page leave it out). Its fixed values are parsed here (the development-server
// address as a URL, the version as a semantic version); a value that does not parse ends it by
// throwing.
weft::ApplicationContext build_context(
    weft::AssetProvider assets = weft::AssetProvider(weft::NO_ASSETS));

}  // namespace talvo_windows
