#pragma once
// What an application tells the framework about itself before anything runs: its identity,
// its windows, its build-time settings, its security policy and its packaging. Plain values,
// fixed when the executable is built.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weft/result.hpp"

namespace weft {

// A semantic version: MAJOR.MINOR.PATCH with optional "-pre-release" and "+build" parts.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

// An absolute URL with an http or https scheme: scheme://host[:port]/path[?query]
struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  std::optional<std::uint16_t> port;
  std::string path = "/";
  std::string query;  // without the "?"; empty when none

  static Result<Url> parse(std::string_view text);
  std::uint16_t port_or_default() const { return port.value_or(scheme == "https" ? 443 : 80); }
  std::string to_string() const;
  bool operator==(const Url&) const = default;
};

// The page a window loads: a path of the application's own origin, or an outside URL.
struct WindowUrl {
  enum class Kind { app, external };
  Kind kind = Kind::app;
  std::string app_path = "index.html";  // when kind is app
  std::optional<Url> external;          // when kind is external
};

enum class Theme { light, dark };

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

enum class WindowEffect { mica, mica_dark, mica_light, acrylic, blur, tabbed };

struct WindowEffects {
  std::vector<WindowEffect> effects;
  std::optional<Color> color;
};

// One window. Sizes are logical pixels of the inner (client) area.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<Theme> theme;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;  // label of the parent window
  std::optional<Url> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  bool javascript_disabled = false;
  std::optional<std::string> data_directory;  // a path, in UTF-8
  bool general_autofill = true;
};

struct BuildConfig {
  // Where a development build loads its page from; a release build never contacts it.
  std::optional<Url> dev_url;
  // The page's build output, relative to the backend folder; embedded when building.
  std::string frontend_dist;
};

struct SecurityConfig {
  // The content-security policy sent with the page; none when not set.
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
};

struct BundleConfig {
  std::vector<std::string> icons;  // relative to the backend folder, in order
};

struct AppConfig {
  std::string product_name;
  std::string version;  // as text; the package information holds it parsed
  std::string identifier;
  std::vector<WindowConfig> windows;
  BuildConfig build;
  SecurityConfig security;
  BundleConfig bundle;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;  // the build's name of the package (the executable's stem)
};

// Whether the configuration can run: an identifier of letters, digits, '-' and '.' separated
// segments, unique non-empty window labels, and a parent label that names another window.
Result<void> validate(const AppConfig& config);

}  // namespace weft
