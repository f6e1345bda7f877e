#pragma once
// Access control for the framework's built-in command sets.
//
// The framework offers pages commands of its own, grouped in sets (path, event, window, ...).
// Each set has a permission manifest: a default grant (a list of permission names) and, per
// command, one permission that allows exactly that command and one that denies it. An
// application grants its windows permissions in a capability; resolving the capabilities gives
// the resolved command table, which is what a call is checked against. Built-in commands are
// called as "<set>:<command>", for example "window:title".

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "weft/result.hpp"

namespace weft {

// One built-in command set as the framework offers it.
struct CommandSetInfo {
  std::string_view name;
  std::span<const std::string_view> commands;
  // The commands that the set's default grant allows, in the order of `commands`.
  std::span<const std::string_view> default_allowed;
};

// The nine built-in sets, in their fixed order, as their tables of commands list them (each set
// names its commands once, beside their handlers).
std::span<const CommandSetInfo> builtin_command_sets();
// The name of the umbrella set, whose default grant is every set's default grant.
inline constexpr std::string_view kUmbrellaSet = "builtin";
// The origin pattern that stands for the application's own origin.
inline constexpr std::string_view kLocalOrigin = "local";

struct Permission {
  std::string identifier;          // e.g. "allow-title"
  std::vector<std::string> allow;  // commands it allows
  std::vector<std::string> deny;   // commands it denies
};

struct PermissionManifest {
  // Permission names, "<set>:<permission>" when they refer to another set.
  std::vector<std::string> default_grant;
  std::vector<Permission> permissions;
};

// Which windows (or web views) may use a set of permissions, and from where.
struct Capability {
  std::string identifier;
  std::string origin = std::string(kLocalOrigin);
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;  // "<set>:<permission>", or "<set>:default"
};

struct CommandKey {
  std::string set;
  std::string command;
  auto operator<=>(const CommandKey&) const = default;
};

struct ResolvedGrant {
  std::string origin;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::string> scope;
};

struct PermissionTables {
  std::map<std::string, PermissionManifest, std::less<>> manifests;
  std::map<CommandKey, std::vector<ResolvedGrant>> allowed;
  std::map<CommandKey, std::vector<ResolvedGrant>> denied;
  std::map<CommandKey, std::string> command_scopes;
  std::vector<std::string> global_scopes;
};

// The manifests of the nine sets and of the umbrella set.
std::map<std::string, PermissionManifest, std::less<>> builtin_manifests();

// Resolves capabilities against the manifests into the command tables. Fails on a permission
// name that no manifest holds.
Result<PermissionTables> resolve_permissions(
    std::map<std::string, PermissionManifest, std::less<>> manifests,
    const std::vector<Capability>& capabilities);

// Where a call comes from.
struct CallSite {
  bool local_origin = false;  // the application's own origin
  std::string origin;         // as the web view reported it
  std::string window_label;
  std::string webview_label;
};

// True when `pattern` matches `label`; "*" matches any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);

// Whether a built-in command may run for this call. The refusal names the command.
Result<void> authorize_builtin(const PermissionTables& tables, const CallSite& site,
                               std::string_view set, std::string_view command);

// Splits "<set>:<command>"; none when the name is not a built-in command name.
std::optional<CommandKey> split_builtin_command(std::string_view name);

}  // namespace weft
