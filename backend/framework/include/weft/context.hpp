#pragma once
// Everything the application hands the framework when it is built: the configuration, the
// package information and the pieces that come with them. Made once and owned by the framework
// for the life of the process.

#include <memory>
#include <optional>

#include "weft/assets.hpp"
#include "weft/config.hpp"
#include "weft/permissions.hpp"
#include "weft/resource_table.hpp"

namespace weft {

struct ApplicationContext {
  AppConfig config;
  PackageInfo package_info;
  // The permission tables of the framework's built-in command sets.
  PermissionTables permissions;
  // The embedded page that the application origin serves.
  std::optional<AssetProvider> assets;
  // The icon of every window that names none of its own.
  std::shared_ptr<Image> default_window_icon;
};

}  // namespace weft
