#include "weft/permissions.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace weft {
namespace {

using namespace std::string_view_literals;

// Command names are snake_case, as the framework's own API names them; the permissions that
// allow and deny one command are "allow-" and "deny-" followed by its name in kebab-case.

constexpr std::array kPathCommands = {
    "resolve_directory"sv, "resolve"sv, "normalize"sv, "join"sv,
    "dirname"sv,           "extname"sv, "basename"sv,  "is_absolute"sv,
};

constexpr std::array kEventCommands = {"listen"sv, "unlisten"sv, "emit"sv, "emit_to"sv};

// The queries of window state come first, then the internal maximise toggle, then every
// command that creates, closes, shows, hides, moves, resizes or otherwise changes a window.
constexpr std::array kWindowCommands = {
    // queries
    "get_all_windows"sv, "scale_factor"sv, "inner_position"sv, "outer_position"sv,
    "inner_size"sv, "outer_size"sv, "is_fullscreen"sv, "is_minimized"sv, "is_maximized"sv,
    "is_focused"sv, "is_decorated"sv, "is_resizable"sv, "is_maximizable"sv, "is_minimizable"sv,
    "is_closable"sv, "is_visible"sv, "is_enabled"sv, "is_always_on_top"sv, "title"sv, "theme"sv,
    "current_monitor"sv, "primary_monitor"sv, "available_monitors"sv, "monitor_from_point"sv,
    "cursor_position"sv, "native_window_handle"sv, "native_instance_handle"sv,
    // the title bar's maximise toggle
    "internal_toggle_maximize"sv,
    // changes
    "create"sv, "close"sv, "destroy"sv, "show"sv, "hide"sv, "minimize"sv, "unminimize"sv,
    "maximize"sv, "unmaximize"sv, "toggle_maximize"sv, "set_focus"sv, "set_focusable"sv,
    "set_enabled"sv, "set_resizable"sv, "set_maximizable"sv, "set_minimizable"sv,
    "set_closable"sv, "set_title"sv, "set_decorations"sv, "set_shadow"sv, "set_effects"sv,
    "set_always_on_top"sv, "set_always_on_bottom"sv, "set_visible_on_all_workspaces"sv,
    "set_content_protected"sv, "set_size"sv, "set_min_size"sv, "set_max_size"sv,
    "set_size_constraints"sv, "set_position"sv, "set_fullscreen"sv, "set_simple_fullscreen"sv,
    "set_skip_taskbar"sv, "set_cursor_grab"sv, "set_cursor_visible"sv, "set_cursor_icon"sv,
    "set_cursor_position"sv, "set_ignore_cursor_events"sv, "start_dragging"sv,
    "start_resize_dragging"sv, "set_progress_bar"sv, "set_badge_count"sv, "set_badge_label"sv,
    "set_overlay_icon"sv, "set_icon"sv, "set_title_bar_style"sv, "set_theme"sv,
    "set_background_color"sv, "request_user_attention"sv, "center"sv,
};
constexpr std::size_t kWindowDefaultCount = 28;  // the queries and the maximise toggle

constexpr std::array kWebviewCommands = {
    // granted by default
    "get_all_webviews"sv, "webview_position"sv, "webview_size"sv, "internal_toggle_devtools"sv,
    // changes
    "create_webview"sv, "create_webview_window"sv, "webview_close"sv, "webview_show"sv,
    "webview_hide"sv, "set_webview_position"sv, "set_webview_size"sv, "set_webview_focus"sv,
    "set_webview_zoom"sv, "reparent"sv, "print"sv, "clear_all_browsing_data"sv,
    "set_webview_background_color"sv, "set_webview_auto_resize"sv,
};
constexpr std::size_t kWebviewDefaultCount = 4;

constexpr std::array kAppCommands = {
    // granted by default
    "name"sv, "version"sv, "identifier"sv, "bundle_type"sv, "framework_version"sv,
    "supports_multiple_windows"sv, "register_listener"sv, "remove_listener"sv,
    // not granted
    "app_hide"sv, "app_show"sv, "default_window_icon"sv, "fetch_data_store_identifiers"sv,
    "remove_data_store"sv, "set_app_theme"sv, "set_dock_visibility"sv,
};
constexpr std::size_t kAppDefaultCount = 8;

constexpr std::array kImageCommands = {"new"sv, "from_bytes"sv, "from_path"sv, "rgba"sv,
                                       "size"sv};

constexpr std::array kResourcesCommands = {"close"sv};

constexpr std::array kMenuCommands = {
    "new"sv, "append"sv, "prepend"sv, "insert"sv, "remove"sv, "remove_at"sv, "items"sv, "get"sv,
    "popup"sv, "create_default"sv, "set_as_app_menu"sv, "set_as_window_menu"sv, "text"sv,
    "set_text"sv, "is_enabled"sv, "set_enabled"sv, "set_accelerator"sv,
    "set_as_windows_menu_for_app"sv, "set_as_help_menu_for_app"sv, "is_checked"sv,
    "set_checked"sv, "set_icon"sv,
};

constexpr std::array kTrayCommands = {
    "new"sv, "get_by_id"sv, "remove_by_id"sv, "set_icon"sv, "set_menu"sv, "set_tooltip"sv,
    "set_title"sv, "set_visible"sv, "set_temp_dir_path"sv, "set_icon_as_template"sv,
    "set_show_menu_on_left_click"sv, "set_show_menu_on_right_click"sv,
};

template <std::size_t N>
constexpr CommandSetInfo all_granted(std::string_view name,
                                     const std::array<std::string_view, N>& commands) {
  return {name, commands, commands};
}
template <std::size_t N>
constexpr CommandSetInfo first_granted(std::string_view name,
                                       const std::array<std::string_view, N>& commands,
                                       std::size_t granted) {
  return {name, commands, std::span<const std::string_view>(commands).first(granted)};
}

const std::array kSets = {
    all_granted("path", kPathCommands),
    all_granted("event", kEventCommands),
    first_granted("window", kWindowCommands, kWindowDefaultCount),
    first_granted("webview", kWebviewCommands, kWebviewDefaultCount),
    first_granted("app", kAppCommands, kAppDefaultCount),
    all_granted("image", kImageCommands),
    all_granted("resources", kResourcesCommands),
    all_granted("menu", kMenuCommands),
    all_granted("tray", kTrayCommands),
};

std::string kebab(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// "<set>:<name>" -> (set, name); a bare name refers to `own_set`.
std::pair<std::string_view, std::string_view> split_permission(std::string_view ref,
                                                               std::string_view own_set) {
  if (const auto colon = ref.find(':'); colon != std::string_view::npos) {
    return {ref.substr(0, colon), ref.substr(colon + 1)};
  }
  return {own_set, ref};
}

bool matches_origin(std::string_view pattern, const CallSite& site) {
  if (pattern == kLocalOrigin) return site.local_origin;
  return !site.local_origin && label_matches(pattern, site.origin);
}

bool grant_matches(const ResolvedGrant& grant, const CallSite& site) {
  if (!matches_origin(grant.origin, site)) return false;
  for (const auto& p : grant.window_patterns) {
    if (label_matches(p, site.window_label)) return true;
  }
  for (const auto& p : grant.webview_patterns) {
    if (label_matches(p, site.webview_label)) return true;
  }
  return false;
}

}  // namespace

std::span<const CommandSetInfo> builtin_command_sets() { return kSets; }

std::map<std::string, PermissionManifest, std::less<>> builtin_manifests() {
  std::map<std::string, PermissionManifest, std::less<>> manifests;
  PermissionManifest umbrella;
  for (const auto& set : kSets) {
    PermissionManifest m;
    for (const auto command : set.default_allowed) m.default_grant.push_back("allow-" + kebab(command));
    for (const auto command : set.commands) {
      m.permissions.push_back({"allow-" + kebab(command), {std::string(command)}, {}});
      m.permissions.push_back({"deny-" + kebab(command), {}, {std::string(command)}});
    }
    umbrella.default_grant.push_back(std::string(set.name) + ":default");
    manifests.emplace(std::string(set.name), std::move(m));
  }
  manifests.emplace(std::string(kUmbrellaSet), std::move(umbrella));
  return manifests;
}

Result<PermissionTables> resolve_permissions(
    std::map<std::string, PermissionManifest, std::less<>> manifests,
    const std::vector<Capability>& capabilities) {
  PermissionTables tables;
  for (const auto& cap : capabilities) {
    const ResolvedGrant grant{cap.origin, cap.windows, cap.webviews, std::nullopt};
    // Expand permission names depth first; "default" stands for a manifest's default grant.
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<std::pair<std::string, std::string>> pending;
    for (const auto& ref : cap.permissions) {
      const auto [set, name] = split_permission(ref, "");
      pending.emplace_back(std::string(set), std::string(name));
    }
    std::set<CommandKey> allowed_here;
    std::set<CommandKey> denied_here;
    while (!pending.empty()) {
      auto [set, name] = pending.back();
      pending.pop_back();
      if (!seen.emplace(set, name).second) continue;
      const auto manifest = manifests.find(set);
      if (manifest == manifests.end()) {
        return Error{"permission " + set + ":" + name + " names an unknown command set"};
      }
      if (name == "default") {
        for (const auto& ref : manifest->second.default_grant) {
          const auto [s, n] = split_permission(ref, set);
          pending.emplace_back(std::string(s), std::string(n));
        }
        continue;
      }
      const auto& perms = manifest->second.permissions;
      const auto perm = std::find_if(perms.begin(), perms.end(),
                                     [&](const Permission& p) { return p.identifier == name; });
      if (perm == perms.end()) {
        return Error{"permission " + set + ":" + name + " is not in the manifest of " + set};
      }
      for (const auto& c : perm->allow) allowed_here.insert({set, c});
      for (const auto& c : perm->deny) denied_here.insert({set, c});
    }
    for (const auto& key : allowed_here) tables.allowed[key].push_back(grant);
    for (const auto& key : denied_here) tables.denied[key].push_back(grant);
  }
  tables.manifests = std::move(manifests);
  return tables;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking to the last "*".
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<void> authorize_builtin(const PermissionTables& tables, const CallSite& site,
                               std::string_view set, std::string_view command) {
  const CommandKey key{std::string(set), std::string(command)};
  const auto refuse = [&] {
    return Error{"command " + key.set + ":" + key.command +
                 " is not allowed for this window and origin"};
  };
  if (const auto denied = tables.denied.find(key); denied != tables.denied.end()) {
    for (const auto& g : denied->second) {
      if (grant_matches(g, site)) return refuse();
    }
  }
  const auto allowed = tables.allowed.find(key);
  if (allowed == tables.allowed.end()) return refuse();
  for (const auto& g : allowed->second) {
    if (grant_matches(g, site)) return {};
  }
  return refuse();
}

std::optional<CommandKey> split_builtin_command(std::string_view name) {
  const auto colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) {
    return std::nullopt;
  }
  return CommandKey{std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

}  // namespace weft
