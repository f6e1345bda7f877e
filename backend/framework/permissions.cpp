/*
 * Builds permission manifests for the built-in command sets, resolves capabilities into
 * per-command tables of grants, and checks calls against those tables. builtin_manifests gives
 * each set an allow and a deny permission per command plus a default grant, and adds an umbrella
 * set whose default pulls in each set's default. resolve_permissions expands every capability's
 * permission names and records the capability's origin and label patterns against each command it
 * allows or denies. authorize_builtin consults those tables, and label_matches is the glob used
 * for origins, windows and webviews.
 */
#include "weft/permissions.hpp"

#include <algorithm>
#include <set>

namespace weft {
namespace {

// Command names are snake_case, as the framework's own API names them; the permissions that
// allow and deny one command are "allow-" and "deny-" followed by its name in kebab-case.

std::string kebab(std::string_view command) {
  // For example, "read_file" becomes "read-file".
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// "<set>:<name>" -> (set, name); a bare name refers to `own_set`.
std::pair<std::string_view, std::string_view> split_permission(std::string_view ref,
                                                               std::string_view own_set) {
  // Only the first colon splits, so "fs:a:b" gives ("fs", "a:b").
  if (const auto colon = ref.find(':'); colon != std::string_view::npos) {
    return {ref.substr(0, colon), ref.substr(colon + 1)};
  }
  return {own_set, ref};
}

bool matches_origin(std::string_view pattern, const CallSite& site) {
  // The local-origin pattern matches only local calls. Any other pattern is globbed against the
  // origin of non-local calls only.
  if (pattern == kLocalOrigin) return site.local_origin;
  return !site.local_origin && label_matches(pattern, site.origin);
}

// The origin must match, and then either a window pattern or a webview pattern must match. A grant
// with no patterns never matches.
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

std::map<std::string, PermissionManifest, std::less<>> builtin_manifests() {
  std::map<std::string, PermissionManifest, std::less<>> manifests;
  PermissionManifest umbrella;
  for (const auto& set : builtin_command_sets()) {
    PermissionManifest m;
    for (const auto command : set.default_allowed)
      m.default_grant.push_back("allow-" + kebab(command));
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
      // A bare name here gets an empty set name, so it is reported as an unknown command set
      // unless some manifest is keyed by the empty string.
      const auto [set, name] = split_permission(ref, "");
      pending.emplace_back(std::string(set), std::string(name));
    }
    std::set<CommandKey> allowed_here;
    std::set<CommandKey> denied_here;
    while (!pending.empty()) {
      auto [set, name] = pending.back();
      pending.pop_back();
      // The `seen` set stops names from being expanded twice and stops cycles between default
      // grants.
      if (!seen.emplace(set, name).second) continue;
      const auto manifest = manifests.find(set);
      if (manifest == manifests.end()) {
        return Error{"permission " + set + ":" + name + " names an unknown command set"};
      }
      if (name == "default") {
        for (const auto& ref : manifest->second.default_grant) {
          // Bare names inside a default grant resolve against the manifest being expanded.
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
    // Allows and denies are first gathered per capability, so a command reached twice within one
    // capability gets its grant only once.
    for (const auto& key : allowed_here) tables.allowed[key].push_back(grant);
    for (const auto& key : denied_here) tables.denied[key].push_back(grant);
  }
  tables.manifests = std::move(manifests);
  return tables;
}

// Only "*" is special and it matches any run, including an empty one. "main-*" matches "main-1",
// and "*" matches "".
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
  // Denies are checked first, so a matching deny refuses even when an allow also matches. A
  // command with no allow entries is refused.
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
  // Both sides must be non-empty, so ":x", "fs:" and "fs" give nothing, while "fs:a:b" gives
  // ("fs", "a:b").
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) {
    return std::nullopt;
  }
  return CommandKey{std::string(name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

}  // namespace weft
