#pragma once
// Everything the application hands the framework when it is built: the configuration, the
// package information and the pieces that come with them. Made once and owned by the framework
// for the life of the process.

#include "weft/config.hpp"
#include "weft/permissions.hpp"

namespace weft {

struct ApplicationContext {
  AppConfig config;
  PackageInfo package_info;
  // The permission tables of the framework's built-in command sets.
  PermissionTables permissions;
};

}  // namespace weft
