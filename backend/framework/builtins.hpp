#pragma once
// The framework's built-in commands ("<set>:<command>"), as far as the framework owns what they
// act on: the environment a host fills in for a call, and the entry points that run, check and
// route the calls. The host supplies the windows, web views and platform services through
// BuiltinEnvironment; run_builtin is called only after authorize_builtin allowed the call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.hpp"
#include "event_hub.hpp"
#include "weft/invoke.hpp"
#include "weft/json.hpp"
#include "weft/permissions.hpp"
#include "weft/resource_table.hpp"
#include "weft/result.hpp"
#include "window_access.hpp"

namespace weft {

struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;
};

// What the built-in commands act on, filled in by the host for one call.
struct BuiltinEnvironment {
  AppIdentity app;
  // Base directories by name ("app_data", "resource", "temp", ...).
  std::function<Result<std::string>(std::string_view name)> base_directory;
  // Decodes an encoded image (PNG, ICO, BMP, ...) into RGBA.
  std::function<Result<Image>(const std::vector<std::uint8_t>& bytes)> decode_image;
  std::function<Result<std::vector<std::uint8_t>>(const std::string& path)> read_file;
  std::vector<WindowAccess*> windows;
  std::vector<WebviewAccess*> webviews;
  WindowAccess* calling_window = nullptr;
  WebviewAccess* calling_webview = nullptr;
  EventHub* events = nullptr;
  ResourceTable* resources = nullptr;
  // The icon that windows without one of their own get.
  std::shared_ptr<Image> default_window_icon;
};

// The version of the framework, reported by "app:framework_version".
inline constexpr std::string_view kFrameworkVersion = "0.1.0";

// Runs one built-in command; the value as JSON text, or an error text.
Result<std::string> run_builtin(BuiltinEnvironment& env, const CommandKey& command,
                                const Json& args);

// The bridge's permission check: a built-in command passes only where `tables` grant it for
// the call's origin and its window or web view; the application's own commands pass (the bridge
// has already refused every call that is not from the application's origin).
PermissionCheck builtin_permission_check(const PermissionTables& tables);

// A command handler in front of the application's: built-in command names run in the framework
// with the environment the host gives for the call; every other name goes to `app_handler`.
CommandHandler route_builtins(CommandHandler app_handler,
                              std::function<BuiltinEnvironment*(const Invoke&)> environment);

}  // namespace weft
