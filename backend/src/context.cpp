/*
 * Assembles the application context handed to the framework: one window labelled "main", the build
 * and bundle settings, the embedded window icon, the package information and the resolved
 * permissions. Each fixed value that has to be parsed goes through parsed_or_throw, so
 * build_context either returns a complete context or throws std::runtime_error before returning.
 * The permissions come from resolving the built-in manifests against the single capability from
 * main_capability, whose window list names the label that main_window sets.
 */
#include "context.hpp"

#include <stdexcept>
#include <utility>

#include "default_window_icon.hpp"

namespace talvo_windows {
namespace {

// Takes the Result by value so the success value can be moved out; a failed result throws with the
// parse error as its message.
template <class T>
T parsed_or_throw(weft::Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(result).value();
}

// Sets every field it touches explicitly, optional ones by reset(). The label must stay "main" to
// match the window list in main_capability; the window opens at 1120 x 760, cannot shrink below
// 980 x 680 and has no maximum size.
weft::WindowConfig main_window() {
  weft::WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url.kind = weft::WindowUrl::Kind::app;
  w.url.app_path = "index.html";
  w.user_agent.reset();
  w.drag_drop_enabled = true;
  w.center = false;
  w.x.reset();
  w.y.reset();
  w.width = 1120;
  w.height = 760;
  w.min_width = 980;
  w.min_height = 680;
  w.max_width.reset();
  w.max_height.reset();
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.title = kProductName;
  w.fullscreen = false;
  w.focus = true;
  w.focusable = true;
  w.transparent = false;
  w.maximized = false;
  w.visible = true;
  w.decorations = true;
  w.always_on_bottom = false;
  w.always_on_top = false;
  w.content_protected = false;
  w.skip_taskbar = false;
  w.theme.reset();
  w.additional_browser_args.reset();
  w.shadow = true;
  w.window_effects.reset();
  w.incognito = false;
  w.parent.reset();
  w.proxy_url.reset();
  w.zoom_hotkeys_enabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  w.devtools.reset();
  w.background_color.reset();
  w.javascript_disabled = false;
  w.data_directory.reset();
  w.general_autofill = true;
  return w;
}

// Window "main" may use the default grant of every built-in command set, from the
// application's own origin only; nothing else is granted.
weft::Capability main_capability() {
  weft::Capability c;
  c.identifier = "main-window";
  c.origin = std::string(weft::kLocalOrigin);
  c.windows = {"main"};
  c.permissions = {std::string(weft::kUmbrellaSet) + ":default"};
  return c;
}

}  // namespace

weft::ApplicationContext build_context(weft::AssetProvider assets) {
  weft::ApplicationContext context;
  weft::AppConfig& config = context.config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = kIdentifier;
  config.windows = {main_window()};
  // The development-server address is parsed at run time, so a malformed literal throws here.
  config.build.dev_url = parsed_or_throw(weft::Url::parse("http://127.0.0.1:5173/"));
  config.build.frontend_dist = "../dist";
  config.security.csp.reset();
  config.security.dev_csp.reset();
  config.bundle.icons = {"icons/icon.ico", "icons/icon.png"};

  // The provider is copied into the context; main.cpp reads it back through
  // app.handle().context().assets.
  context.assets.emplace(assets);
  // The pixel bytes are copied from the constant array into the image's own vector: 32 x 32 x 4 =
  // 4096 bytes.
  context.default_window_icon = std::make_shared<weft::Image>(weft::Image{
      DEFAULT_WINDOW_ICON_SIZE, DEFAULT_WINDOW_ICON_SIZE,
      std::vector<std::uint8_t>(DEFAULT_WINDOW_ICON_RGBA.begin(), DEFAULT_WINDOW_ICON_RGBA.end())});

  weft::PackageInfo& package = context.package_info;
  package.name = kProductName;
  package.version = parsed_or_throw(weft::SemVer::parse(kVersion));
  package.authors = "TALVO";
  package.description = "TALVO Windows Client";
  package.package_name = "talvo-windows";

  // A capability that names an unknown permission makes resolution fail, and that also throws.
  context.permissions =
      parsed_or_throw(weft::resolve_permissions(weft::builtin_manifests(), {main_capability()}));
  return context;
}

}  // namespace talvo_windows
